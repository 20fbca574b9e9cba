// The control file tells helper runs where the running service listens and
// which token it expects. It is private to the user (0600 in a 0700 folder);
// helpers refuse a file that others could have written or read.
import fs from 'node:fs';
import http from 'node:http';
import { readJsonGuarded, writeJsonAtomic } from './fsutil.mjs';
import { processAlive } from './lock.mjs';

export const CONTROL_SCHEMA = 'music.service-control/v1';
const ORIGIN = /^http:\/\/127\.0\.0\.1:([1-9][0-9]{0,4})$/;
const TOKEN = /^[A-Za-z0-9_-]{43}$/;

export function writeControl(layout, record) {
  return writeJsonAtomic(layout.control, { schema: CONTROL_SCHEMA, ...record });
}

export function removeControl(layout, instance) {
  try {
    const current = JSON.parse(fs.readFileSync(layout.control, 'utf8'));
    if (current?.instance === instance) fs.unlinkSync(layout.control);
  } catch {}
}

// The record of a service that is still alive, or null when none runs.
// Throws when a control file exists but cannot be trusted.
export async function readLiveControl(layout) {
  const record = await readJsonGuarded(layout.control, { schema: CONTROL_SCHEMA, sizeLimit: 8192, privateOnly: true });
  if (!record) return null;
  const match = typeof record.origin === 'string' ? ORIGIN.exec(record.origin) : null;
  if (!match || Number(match[1]) > 65535 || !TOKEN.test(record.token ?? '') || !Number.isSafeInteger(record.pid)) {
    throw new Error('the control file is malformed');
  }
  if (!processAlive(record.pid)) return null;
  return { ...record, port: Number(match[1]) };
}

// One request to the running service's control API on the loopback address.
export function controlRequest(control, method, path, body = undefined, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const request = http.request({
      host: '127.0.0.1',
      port: control.port,
      method,
      path,
      headers: {
        host: `127.0.0.1:${control.port}`,
        authorization: `Bearer ${control.token}`,
        ...(payload ? { 'content-type': 'application/json', 'content-length': payload.length } : {}),
      },
      timeout: timeoutMs,
    }, (response) => {
      const chunks = [];
      let size = 0;
      response.on('data', (chunk) => {
        size += chunk.length;
        if (size > 1 << 20) request.destroy(new Error('control answer too large'));
        else chunks.push(chunk);
      });
      response.on('end', () => {
        let json = null;
        try {
          json = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {}
        resolve({ status: response.statusCode, json });
      });
      response.on('error', reject);
    });
    request.on('timeout', () => request.destroy(new Error('the service did not answer in time')));
    request.on('error', reject);
    request.end(payload ?? undefined);
  });
}
