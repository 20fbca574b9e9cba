// What the workspace does with the native channels, shared by the page's
// buttons and by the self-test.
import { api, native, channelTakesBytes, uuid, sha256Hex, bytesToBase64, base64ToBytes } from './bridge.js';

export const SAVE_CHUNK_BYTES = 256 * 1024;
// Chunks on their way before the first reply is awaited. The shell takes
// them strictly in order, so several in flight hide each round trip.
export const SAVE_CHUNKS_IN_FLIGHT = 6;

export function fileStem(title) {
  const cleaned = String(title).replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '-').replace(/\s+/g, ' ').trim().replace(/^\.+/, '');
  return [...cleaned].slice(0, 100).join('') || 'work';
}

// Exports a work through "liranoSave": the bytes go in chunks of at most
// 256 KiB (as they are where the shell takes bytes, else as base64 text),
// announced with their size and SHA-256, and the shell saves them only if
// both match. Resolves with the shell's finish reply.
export async function exportWork(work, onProgress = () => {}) {
  const response = await fetch(`/api/works/${work.id}/audio`);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  const digest = await sha256Hex(bytes);
  const finished = await saveBytes(bytes, `${fileStem(work.title)}.wav`, digest, onProgress);
  return { ...finished, digest, chunks: Math.ceil(bytes.length / SAVE_CHUNK_BYTES) };
}

// The transfer itself: "start", the chunks in offset order with up to
// `inFlight` unanswered, their replies awaited in order, then "finish". A
// failure stops sending, lets the chunks on their way settle and cancels.
export async function saveBytes(bytes, name, digest, onProgress = () => {},
  { inFlight = SAVE_CHUNKS_IN_FLIGHT, asBytes = channelTakesBytes('liranoSave') } = {}) {
  const { id } = await native('liranoSave', { op: 'start', name, bytes: bytes.length, sha256: digest });
  const pending = [];
  try {
    let offset = 0;
    while (offset < bytes.length || pending.length > 0) {
      while (offset < bytes.length && pending.length < inFlight) {
        const piece = bytes.subarray(offset, offset + SAVE_CHUNK_BYTES);
        const reply = native('liranoSave', { op: 'chunk', id, offset, data: asBytes ? piece : bytesToBase64(piece) });
        // Awaited below, in order; this keeps a later refusal from going unhandled meanwhile.
        reply.catch(() => {});
        offset += piece.length;
        pending.push({ reply, expected: offset });
      }
      const { reply, expected } = pending.shift();
      const answer = await reply;
      if (answer?.received !== expected) throw new Error('the shell acknowledged an unexpected size');
      onProgress(expected, bytes.length);
    }
    return await native('liranoSave', { op: 'finish', id });
  } catch (error) {
    await Promise.allSettled(pending.map((entry) => entry.reply));
    await native('liranoSave', { op: 'cancel', id }).catch(() => {});
    throw error;
  }
}

export function clickDownload(url, name) {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

const videoListeners = new Map();
window.addEventListener('lirano:mp4-download', (event) => {
  const detail = event.detail ?? {};
  if (typeof detail.id === 'string') videoListeners.get(detail.id)?.(detail);
});

// Starts the MP4 download of a work. With the shell's progress support the
// URL carries an "mp4_progress" id and `onEvent` receives its events.
export function downloadVideo(work, onEvent = () => {}) {
  const progressId = window.__liranoMP4Progress === true ? uuid() : null;
  let settle;
  const finished = new Promise((resolve) => {
    settle = resolve;
  });
  const events = [];
  if (progressId) {
    videoListeners.set(progressId, (detail) => {
      events.push(detail);
      onEvent(detail);
      if (['complete', 'failed', 'cancelled'].includes(detail.state)) {
        videoListeners.delete(progressId);
        settle({ state: detail.state, bytes: detail.bytes, events });
      }
    });
  }
  const query = progressId ? `?mp4_progress=${progressId}` : '';
  clickDownload(`/api/works/${work.id}/video${query}`, `${fileStem(work.title)}.mp4`);
  if (!progressId) settle({ state: 'untracked', bytes: null, events });
  return { progressId, finished };
}

// Downloads the song of a work as a share-export MP3. With the shell's
// paired-lyrics support it asks for the lyrics too; otherwise the lyrics are
// a second download.
export async function downloadSong(work) {
  const share = await api('music.shares.create', { work_id: work.id });
  const paired = window.__liranoPairedLyrics === true;
  clickDownload(`${share.file_url}${paired ? '?include_lyrics=1' : ''}`, `${fileStem(work.title)}.mp3`);
  if (!paired) clickDownload(share.lyrics_url, `${fileStem(work.title)}.lrc`);
  return { share, paired };
}

export async function shareSongbook(work) {
  const item = await api('music.songbook.prepare', { work_id: work.id });
  const reply = await native('liranoSongbook', { op: 'share', url: item.url, name: item.name, bytes: item.bytes, sha256: item.sha256, notice: item.notice });
  return { item, reply };
}

// One voice capture session through "liranoCapture".
export class VoiceCapture {
  constructor() {
    this.id = uuid();
  }

  start() {
    return native('liranoCapture', { op: 'start', id: this.id });
  }

  state() {
    return native('liranoCapture', { op: 'state', id: this.id });
  }

  stop() {
    return native('liranoCapture', { op: 'stop', id: this.id });
  }

  cancel() {
    return native('liranoCapture', { op: 'cancel', id: this.id });
  }

  discard() {
    return native('liranoCapture', { op: 'discard', id: this.id });
  }

  // Reads the stopped recording back window by window.
  async read(total) {
    const parts = [];
    let offset = 0;
    while (offset < total) {
      const reply = await native('liranoCapture', { op: 'read', id: this.id, offset });
      const bytes = base64ToBytes(reply?.base64 ?? '');
      if (bytes.length === 0) throw new Error('the recording ended before its announced size');
      parts.push(bytes);
      offset += bytes.length;
    }
    const all = new Uint8Array(offset);
    let position = 0;
    for (const part of parts) {
      all.set(part, position);
      position += part.length;
    }
    return all;
  }
}

// Checks the read-back file the way a player would: RIFF/WAVE with a format
// chunk and a complete data chunk.
export function describeWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error('not a RIFF/WAVE file');
  let position = 12;
  let format = null;
  while (position + 8 <= bytes.length) {
    const id = tag(position);
    const size = view.getUint32(position + 4, true);
    if (id === 'fmt ') format = { format: view.getUint16(position + 8, true), channels: view.getUint16(position + 10, true), sampleRate: view.getUint32(position + 12, true), bits: view.getUint16(position + 22, true) };
    if (id === 'data') {
      if (!format || position + 8 + size > bytes.length || size === 0) throw new Error('the data chunk is incomplete');
      return { ...format, dataBytes: size, seconds: size / (format.sampleRate * format.channels * (format.bits / 8)) };
    }
    position += 8 + size + (size % 2);
  }
  throw new Error('no data chunk');
}

// Linear amplitude to a 0..1 bar length on a 60 dB scale.
export function meterLength(amplitude) {
  if (!(amplitude > 0)) return 0;
  return Math.max(0, Math.min(1, (20 * Math.log10(amplitude) + 60) / 60));
}
