// The self-test log: one JSON object per line, appended as the page reports
// each step of its channel self-test, so end-to-end tests can read what the
// page saw.
import fsp from 'node:fs/promises';
import fs from 'node:fs';
import { HttpError } from './http.mjs';

const RUN = /^[A-Za-z0-9_-]{1,64}$/;
const CHANNELS = new Set(['selftest', 'page', 'liranoSave', 'liranoCapture', 'liranoSongbook', 'liranoInterfaceLocale', 'liranoUninstall', 'download-mp4', 'download-share', 'labels', 'connection']);
const MAX_ENTRY_BYTES = 16 * 1024;
const MAX_LOG_BYTES = 8 * 1024 * 1024;

export function checkEntry(entry) {
  if (!entry || typeof entry !== 'object' || Array.isArray(entry)) throw new HttpError(400, 'entry must be an object');
  const { run, seq, channel, step, ok, result, error } = entry;
  if (typeof run !== 'string' || !RUN.test(run)) throw new HttpError(400, 'entry.run must be a short identifier');
  if (!Number.isSafeInteger(seq) || seq < 0 || seq > 100000) throw new HttpError(400, 'entry.seq must be a small integer');
  if (typeof channel !== 'string' || !CHANNELS.has(channel)) throw new HttpError(400, 'entry.channel is not a known channel');
  if (typeof step !== 'string' || step.length === 0 || step.length > 60 || /[\u0000-\u001f]/.test(step)) throw new HttpError(400, 'entry.step must be a short text');
  if (typeof ok !== 'boolean') throw new HttpError(400, 'entry.ok must be a boolean');
  if (error !== undefined && (typeof error !== 'string' || error.length > 2000)) throw new HttpError(400, 'entry.error must be a text');
  const clean = { run, seq, channel, step, ok };
  if (result !== undefined) clean.result = result;
  if (error !== undefined) clean.error = error;
  if (entry.detail !== undefined) clean.detail = entry.detail;
  return clean;
}

export async function appendSelftest(file, entry, { instance }) {
  const clean = checkEntry(entry);
  const line = JSON.stringify({ at: new Date().toISOString(), instance, ...clean }) + '\n';
  if (Buffer.byteLength(line) > MAX_ENTRY_BYTES) throw new HttpError(413, 'entry is too large');
  const size = await fsp.stat(file).then((info) => info.size, () => 0);
  if (size + Buffer.byteLength(line) > MAX_LOG_BYTES) throw new HttpError(507, 'the self-test log is full');
  const handle = await fsp.open(file, fs.constants.O_WRONLY | fs.constants.O_APPEND | fs.constants.O_CREAT | fs.constants.O_NOFOLLOW, 0o600);
  try {
    await handle.write(line);
  } finally {
    await handle.close();
  }
  return { logged: true, seq: clean.seq };
}
