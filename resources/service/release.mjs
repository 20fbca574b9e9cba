// Verifies the installed client release: release.json must be signed by a key
// listed in public-keys.json and must name the exact size and digest of
// payload.pack, whose entries are then checked one by one.
import fsp from 'node:fs/promises';
import path from 'node:path';
import crypto from 'node:crypto';
import { readPack } from './pack.mjs';

export const RELEASE_SCHEMA = 'music.client-release/v1';
export const KEYS_SCHEMA = 'music.release-keys/v1';
const KEY_ID = /^[a-z0-9][a-z0-9-]{0,63}$/;
const SMALL_FILE = 256 * 1024;
const MAX_PAYLOAD = 64 * 1024 * 1024;

// The signed text: the release members in a fixed order, so signing and
// checking never depend on how a JSON writer orders keys.
export function signedReleaseText(release) {
  return JSON.stringify({
    schema: release.schema,
    version: release.version,
    channel: release.channel,
    payload: { file: release.payload.file, bytes: release.payload.bytes, sha256: release.payload.sha256 },
  });
}

async function readSmallJson(file) {
  const info = await fsp.lstat(file);
  if (!info.isFile() || info.size > SMALL_FILE) throw new Error(`${path.basename(file)} is not a small regular file`);
  return JSON.parse(await fsp.readFile(file, 'utf8'));
}

export async function loadRelease(resourcesDir) {
  const clientDir = path.join(resourcesDir, 'client');
  const keysDoc = await readSmallJson(path.join(clientDir, 'public-keys.json'));
  if (keysDoc?.schema !== KEYS_SCHEMA || !Array.isArray(keysDoc.keys)) throw new Error('public-keys.json is malformed');
  const keys = new Map();
  for (const key of keysDoc.keys) {
    if (!KEY_ID.test(key?.id ?? '') || key.algorithm !== 'ed25519' || typeof key.public_key !== 'string') throw new Error('public-keys.json holds a malformed key');
    keys.set(key.id, crypto.createPublicKey({ key: Buffer.from(key.public_key, 'base64'), format: 'der', type: 'spki' }));
  }
  const release = await readSmallJson(path.join(clientDir, 'release.json'));
  const payload = release?.payload;
  if (release?.schema !== RELEASE_SCHEMA || typeof release.version !== 'string' || !/^[0-9A-Za-z.+-]{1,40}$/.test(release.version)
    || typeof release.channel !== 'string' || !payload || payload.file !== 'payload.pack'
    || !Number.isSafeInteger(payload.bytes) || payload.bytes <= 0 || payload.bytes > MAX_PAYLOAD
    || !/^[a-f0-9]{64}$/.test(payload.sha256 ?? '') || typeof release.key_id !== 'string' || typeof release.signature !== 'string') {
    throw new Error('release.json is malformed');
  }
  const key = keys.get(release.key_id);
  if (!key) throw new Error('release.json is signed by an unknown key');
  const signatureOk = crypto.verify(null, Buffer.from(signedReleaseText(release)), key, Buffer.from(release.signature, 'base64'));
  if (!signatureOk) throw new Error('release.json signature does not verify');
  const payloadPath = path.join(clientDir, 'payload.pack');
  const info = await fsp.lstat(payloadPath);
  if (!info.isFile() || info.size !== payload.bytes) throw new Error('payload.pack has the wrong size');
  const body = await fsp.readFile(payloadPath);
  if (crypto.createHash('sha256').update(body).digest('hex') !== payload.sha256) throw new Error('payload.pack does not match the release digest');
  return { version: release.version, channel: release.channel, keyId: release.key_id, trustedKeys: new Set(keys.keys()), files: readPack(body) };
}

export function packJson(files, name) {
  const entry = files.get(name);
  if (!entry) throw new Error(`payload lacks ${name}`);
  return JSON.parse(entry.body.toString('utf8'));
}
