#!/usr/bin/env node
// Builds resources/client/payload.pack from resources/client/src and signs
// release.json. (A work's MP3 and MP4 are made by the service from the work
// itself, so the pack carries no media.)
//
//   node resources/service/tools/pack-client.mjs [--version X] [--key FILE]
//
// The signing key is read from FILE (default ~/.config/lirano-release/release-key.json)
// and created there when missing; its public half is added to public-keys.json,
// which keeps the earlier keys so workspaces set up by earlier releases stay trusted.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { writePack } from '../pack.mjs';
import { signedReleaseText, RELEASE_SCHEMA, KEYS_SCHEMA } from '../release.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const clientDir = path.resolve(here, '../../client');
const srcDir = path.join(clientDir, 'src');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'application/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function argument(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

export function sourceEntries(dir = srcDir) {
  const entries = [];
  const walk = (folder, prefix) => {
    for (const name of fs.readdirSync(folder).sort()) {
      const full = path.join(folder, name);
      if (fs.statSync(full).isDirectory()) walk(full, `${prefix}/${name}`);
      else entries.push({ path: `${prefix}/${name}`, type: TYPES[path.extname(name)] ?? 'application/octet-stream', body: fs.readFileSync(full) });
    }
  };
  walk(dir, '');
  return entries;
}

function signingKey(file) {
  if (fs.existsSync(file)) {
    const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
    return { id: stored.id, privateKey: crypto.createPrivateKey(stored.private_key), publicKey: crypto.createPublicKey(stored.private_key) };
  }
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const id = `lirano-release-${new Date().toISOString().slice(0, 10).replace(/-/g, '')}-${crypto.randomBytes(2).toString('hex')}`;
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, JSON.stringify({ id, private_key: privateKey.export({ type: 'pkcs8', format: 'pem' }) }), { mode: 0o600 });
  process.stderr.write(`created signing key ${id} in ${file}\n`);
  return { id, privateKey, publicKey };
}

function main() {
  const packFile = path.join(clientDir, 'payload.pack');
  const releaseFile = path.join(clientDir, 'release.json');
  const keysFile = path.join(clientDir, 'public-keys.json');
  const entries = sourceEntries();
  const pack = writePack(entries);
  fs.writeFileSync(packFile, pack);

  const keyFile = argument('--key') ?? path.join(process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config'), 'lirano-release', 'release-key.json');
  const key = signingKey(keyFile);
  const keys = fs.existsSync(keysFile) ? JSON.parse(fs.readFileSync(keysFile, 'utf8')) : { schema: KEYS_SCHEMA, keys: [] };
  if (!keys.keys.some((entry) => entry.id === key.id)) {
    keys.keys.push({ id: key.id, algorithm: 'ed25519', public_key: key.publicKey.export({ type: 'spki', format: 'der' }).toString('base64') });
    fs.writeFileSync(keysFile, JSON.stringify(keys, null, 2) + '\n');
  }
  const previousVersion = fs.existsSync(releaseFile) ? JSON.parse(fs.readFileSync(releaseFile, 'utf8')).version : undefined;
  const release = {
    schema: RELEASE_SCHEMA,
    version: argument('--version') ?? previousVersion ?? '0.1.0',
    channel: 'reference',
    payload: { file: 'payload.pack', bytes: pack.length, sha256: crypto.createHash('sha256').update(pack).digest('hex') },
  };
  const signature = crypto.sign(null, Buffer.from(signedReleaseText(release)), key.privateKey).toString('base64');
  fs.writeFileSync(releaseFile, JSON.stringify({ ...release, key_id: key.id, signature }, null, 2) + '\n');
  process.stderr.write(`payload.pack: ${entries.length} files, ${pack.length} bytes; release ${release.version} signed by ${key.id}\n`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
