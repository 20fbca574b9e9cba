#!/usr/bin/env node
// Builds resources/client/payload.pack from resources/client/src, renders and
// encodes the composition's media masters when asked (needs gst-launch-1.0
// with lame, openh264 and the audio visualisers), and signs release.json.
//
//   node resources/service/tools/pack-client.mjs [--encode-media] [--version X] [--key FILE]
//
// The signing key is read from FILE (default ~/.config/lirano-release/release-key.json)
// and created there when missing; its public half is added to public-keys.json,
// which keeps the earlier keys so workspaces set up by earlier releases stay trusted.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { readPack, writePack } from '../pack.mjs';
import { signedReleaseText, RELEASE_SCHEMA, KEYS_SCHEMA } from '../release.mjs';
import { ToneRenderer } from '../synth.mjs';
import { wavHeader } from '../wav.mjs';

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
  '.mp3': 'audio/mpeg',
  '.mp4': 'video/mp4',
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

function encodeMedia(composition, model) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lirano-pack-'));
  try {
    const renderer = new ToneRenderer(model, composition);
    const wav = path.join(work, 'master.wav');
    fs.writeFileSync(wav, Buffer.concat([wavHeader({ frames: renderer.frames, sampleRate: renderer.sampleRate }), renderer.render(0, renderer.frames)]));
    const mp3 = path.join(work, 'master.mp3');
    const mp4 = path.join(work, 'master.mp4');
    execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${wav}`, '!', 'wavparse', '!', 'audioconvert', '!', 'audioresample', '!',
      'lamemp3enc', 'target=bitrate', 'bitrate=64', 'cbr=true', '!', 'filesink', `location=${mp3}`], { stdio: 'inherit' });
    execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${wav}`, '!', 'wavparse', '!', 'audioconvert', '!', 'tee', 'name=t',
      't.', '!', 'queue', '!', 'audioconvert', '!', 'audioresample', '!', 'avenc_aac', 'bitrate=48000', '!', 'aacparse', '!', 'mp4mux', 'name=mux', 'faststart=true', '!', 'filesink', `location=${mp4}`,
      't.', '!', 'queue', '!', 'audioconvert', '!', 'spectrascope', 'shader=0', '!', 'video/x-raw,width=192,height=108,framerate=10/1', '!', 'videoconvert', '!', 'video/x-raw,format=I420', '!',
      'openh264enc', 'complexity=0', 'rate-control=bitrate', 'bitrate=64000', '!', 'h264parse', '!', 'mux.'], { stdio: ['ignore', 'inherit', 'ignore'] });
    return { mp3: fs.readFileSync(mp3), mp4: fs.readFileSync(mp4) };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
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
  const byPath = new Map(entries.map((entry) => [entry.path, entry]));
  const composition = JSON.parse(byPath.get('/compositions/morning-light.json').body);
  const model = JSON.parse(byPath.get('/models/lirano-tone-v1.json').body);
  let media = null;
  if (!process.argv.includes('--encode-media') && fs.existsSync(packFile)) {
    const previous = readPack(fs.readFileSync(packFile));
    const mp3 = previous.get(`/media/${composition.id}.mp3`);
    const mp4 = previous.get(`/media/${composition.id}.mp4`);
    if (mp3 && mp4) media = { mp3: mp3.body, mp4: mp4.body };
  }
  media ??= encodeMedia(composition, model);
  entries.push({ path: `/media/${composition.id}.mp3`, type: TYPES['.mp3'], body: media.mp3 });
  entries.push({ path: `/media/${composition.id}.mp4`, type: TYPES['.mp4'], body: media.mp4 });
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
