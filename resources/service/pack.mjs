// The client payload archive: the workspace page, its media masters, the
// composition and the tone model, in one file whose digest the signed release
// names. Layout: "LRNPACK1", a 32-bit big-endian index length, the JSON
// index, then the file bodies; each index entry gives offset, size and digest.
import crypto from 'node:crypto';

export const PACK_MAGIC = 'LRNPACK1';
export const PACK_SCHEMA = 'music.client-pack/v1';
const PATH_PATTERN = /^\/(?:[a-z0-9_-][a-z0-9._-]*\/)*[a-z0-9_-][a-z0-9._-]*$/;
const MAX_INDEX_BYTES = 1 << 20;

export function readPack(buffer) {
  if (buffer.length < 12 || buffer.toString('ascii', 0, 8) !== PACK_MAGIC) throw new Error('payload is not a client pack');
  const indexLength = buffer.readUInt32BE(8);
  if (indexLength > MAX_INDEX_BYTES || 12 + indexLength > buffer.length) throw new Error('payload index is malformed');
  let index;
  try {
    index = JSON.parse(buffer.toString('utf8', 12, 12 + indexLength));
  } catch {
    throw new Error('payload index is not JSON');
  }
  if (!index || index.schema !== PACK_SCHEMA || !Array.isArray(index.files)) throw new Error('payload index has an unexpected schema');
  const dataStart = 12 + indexLength;
  const files = new Map();
  for (const entry of index.files) {
    const { path, type, offset, bytes, sha256 } = entry ?? {};
    if (typeof path !== 'string' || !PATH_PATTERN.test(path) || path.includes('..')) throw new Error('payload entry has a bad path');
    if (typeof type !== 'string' || type.length > 100 || /[\r\n]/.test(type)) throw new Error(`payload entry ${path} has a bad type`);
    if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(bytes) || offset < 0 || bytes < 0 || dataStart + offset + bytes > buffer.length) {
      throw new Error(`payload entry ${path} lies outside the payload`);
    }
    if (files.has(path)) throw new Error(`payload entry ${path} appears twice`);
    const body = buffer.subarray(dataStart + offset, dataStart + offset + bytes);
    const digest = crypto.createHash('sha256').update(body).digest('hex');
    if (digest !== sha256) throw new Error(`payload entry ${path} does not match its digest`);
    files.set(path, { path, type, body, sha256 });
  }
  return files;
}

export function writePack(entries) {
  const files = [];
  const bodies = [];
  let offset = 0;
  for (const { path, type, body } of [...entries].sort((a, b) => a.path.localeCompare(b.path))) {
    if (!PATH_PATTERN.test(path)) throw new Error(`bad pack path ${path}`);
    files.push({ path, type, offset, bytes: body.length, sha256: crypto.createHash('sha256').update(body).digest('hex') });
    bodies.push(body);
    offset += body.length;
  }
  const index = Buffer.from(JSON.stringify({ schema: PACK_SCHEMA, files }));
  const head = Buffer.alloc(12);
  head.write(PACK_MAGIC, 0, 'ascii');
  head.writeUInt32BE(index.length, 8);
  return Buffer.concat([head, index, ...bodies]);
}
