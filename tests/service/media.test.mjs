// A work's MP3 and MP4 are made from the work itself: decoded back with
// GStreamer's own tools (plugins-good: mpegaudioparse, mpg123audiodec,
// qtdemux) they last as long as the work and carry its samples.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { sandbox, startService, runHelper, request, callOk, waitUntil, LIMIT } from './harness.mjs';
import { parseWav, wavHeader } from '../../resources/service/wav.mjs';
import { vendoredFiles } from '../../resources/service/tools/vendor-packages.mjs';
import { workMedia } from '../../resources/service/media.mjs';

const DECODE_LIMIT = { timeout: 120000 };
let box;
let origin;
let work;
let chirp;
const wavs = new Map();
const cleanups = [];
const t0 = { after: (fn) => cleanups.push(fn) };

before(async () => {
  box = await sandbox(t0, { workspace: true, env: { LIRANO_SERVICE_RENDER_SECONDS: '0' } });
  origin = (await startService(box).ready()).origin;
  const task = await callOk(origin, 'music.tasks.render', { title: 'Morning take' });
  await waitUntil(async () => (await callOk(origin, 'music.runtime.tasks.list')).find((x) => x.id === task.id)?.status === 'complete', { what: 'render', timeoutMs: 30000 });
  [work] = await callOk(origin, 'music.works.list');
  chirp = await addChirpWork();
  for (const item of [work, chirp]) wavs.set(item.id, (await request(origin, `/api/works/${item.id}/audio`)).body);
});

// A work of other audio than any render: 3.3 s of a rising tone, put in the
// workspace as a finished work (its record and WAV), so a download can only
// match it when it is made from this work's own samples.
async function addChirpWork() {
  const rate = 44100;
  const frames = Math.round(3.3 * rate);
  const pcm = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i += 1) {
    const t = i / rate;
    pcm.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * (220 * t + 180 * t * t))), i * 2);
  }
  const bytes = Buffer.concat([wavHeader({ frames, sampleRate: rate }), pcm]);
  const id = crypto.randomUUID();
  const works = path.join(box.workspaceDir, 'works');
  await fsp.writeFile(path.join(works, `${id}.wav`), bytes);
  const record = {
    schema: 'music.work/v1', id, title: 'Chirp', composition: 'morning-light', created_at: new Date(Date.now() - 60000).toISOString(),
    duration_seconds: 3.3, sample_rate: rate, bytes: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
  };
  await fsp.writeFile(path.join(works, `${id}.json`), JSON.stringify(record));
  return record;
}

async function record(id) {
  return (await callOk(origin, 'music.works.list')).find((item) => item.id === id);
}

after(async () => {
  await runHelper(box, ['--quit']);
  for (const fn of cleanups.reverse()) await fn();
});

function tool(name, args) {
  const run = spawnSync(name, args, { encoding: 'utf8', timeout: 60000 });
  if (run.error?.code === 'ENOENT') assert.fail(`${name} is missing; scripts/setup installs it`);
  assert.equal(run.status, 0, `${name} ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

function discover(file) {
  const out = tool('gst-discoverer-1.0', ['-v', file]);
  const [, h, m, s] = /Duration: (\d+):(\d+):(\d+\.\d+)/.exec(out);
  return { seconds: Number(h) * 3600 + Number(m) * 60 + Number(s), out };
}

// Decoded with named elements, so the test shows which packages do it.
function decode(file, elements, rate) {
  const raw = `${file}.raw`;
  tool('gst-launch-1.0', ['-q', 'filesrc', `location=${file}`, '!', ...elements.flatMap((e) => [e, '!']),
    'audioconvert', '!', `audio/x-raw,format=S16LE,channels=1,rate=${rate}`, '!', 'filesink', `location=${raw}`]);
  const bytes = fs.readFileSync(raw);
  return new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length - (bytes.length % 2)));
}

function correlation(a, b, lag, from = 0, to = a.length) {
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let i = from; i < to; i += 1) {
    const j = i + lag;
    if (j < 0 || j >= b.length) continue;
    ab += a[i] * b[j];
    aa += a[i] * a[i];
    bb += b[j] * b[j];
  }
  return ab / Math.sqrt(aa * bb);
}

// The decoded audio's offset against the work (searched on one loud second)
// and the correlation of the whole work at that offset.
function alignment(original, decoded, rate) {
  const from = rate;
  const to = 2 * rate;
  let best = { lag: 0, value: -Infinity };
  for (let lag = -2048; lag <= 2048; lag += 1) {
    const value = correlation(original, decoded, lag, from, to);
    if (value > best.value) best = { lag, value };
  }
  return { lag: best.lag, whole: correlation(original, decoded, best.lag) };
}

function workSamples(item = work) {
  const wav = wavs.get(item.id);
  const format = parseWav(wav);
  const data = wav.buffer.slice(wav.byteOffset + format.dataOffset, wav.byteOffset + format.dataOffset + format.dataBytes);
  return { samples: new Int16Array(data), rate: format.sampleRate, channels: format.channels, seconds: format.frames / format.sampleRate };
}

for (const which of ['rendered', 'chirp']) {
  test(`the MP3 download of the ${which} work decodes back to it: same length within 50 ms, same samples`, DECODE_LIMIT, async (t) => {
    const item = which === 'rendered' ? work : chirp;
    const { samples, rate, channels, seconds } = workSamples(item);
    assert.equal(channels, 1);
    const share = await callOk(origin, 'music.shares.create', { work_id: item.id });
    const mp3 = await request(origin, share.file_url);
    assert.equal(mp3.status, 200);
    assert.equal(mp3.headers['content-type'], 'audio/mpeg');
    assert.equal(mp3.body.length, (await record(item.id)).media.mp3.bytes);
    const file = path.join(box.dir, `${which}.mp3`);
    await fsp.writeFile(file, mp3.body);
    const { seconds: length, out } = discover(file);
    assert.match(out, /MPEG-1 Layer 3/);
    assert.ok(Math.abs(length - seconds) <= 0.05, `MP3 lasts ${length} s, the work ${seconds} s`);
    const decoded = decode(file, ['mpegaudioparse', 'mpg123audiodec'], rate);
    assert.ok(Math.abs(decoded.length - samples.length) / rate <= 0.05, `decoded ${decoded.length} samples of ${samples.length}`);
    const { lag, whole } = alignment(samples, decoded, rate);
    t.diagnostic(`MP3: ${length} s for ${seconds} s, ${decoded.length} of ${samples.length} samples, offset ${lag}, correlation ${whole.toFixed(6)}`);
    assert.ok(Math.abs(lag) <= 2, `the encoder's delay is not trimmed: offset ${lag} samples`);
    assert.ok(whole > 0.99, `the MP3 does not carry the work's samples: correlation ${whole}`);
    // The songbook's audio stays the work's WAV itself.
    const songbook = await callOk(origin, 'music.songbook.prepare', { work_id: item.id });
    assert.equal(songbook.sha256, item.sha256);
  });

  test(`the MP4 download of the ${which} work is an ISO media file with its audio, title and cover`, DECODE_LIMIT, async (t) => {
    const item = which === 'rendered' ? work : chirp;
    const { samples, rate, seconds } = workSamples(item);
    const video = await request(origin, `/api/works/${item.id}/video?mp4_progress=${crypto.randomUUID()}`);
    assert.equal(video.status, 200);
    assert.equal(video.headers['content-type'], 'video/mp4');
    assert.equal(video.body.length, (await record(item.id)).media.mp4.bytes);
    assert.equal(video.body.toString('ascii', 4, 8), 'ftyp');
    const file = path.join(box.dir, `${which}.mp4`);
    await fsp.writeFile(file, video.body);
    const { seconds: length, out } = discover(file);
    assert.match(out, /container format: ISO MP4\/M4A/);
    assert.match(out, /audio\/mpeg, mpegversion=\(int\)1.*layer=\(int\)3/, 'MP3 in MP4 (object type 0x6B)');
    assert.ok(out.includes(`title: ${item.title}`), out);
    assert.match(out, /image: buffer of \d+ bytes, type: image\/png/);
    assert.ok(Math.abs(length - seconds) <= 0.05, `MP4 lasts ${length} s, the work ${seconds} s`);
    const decoded = decode(file, ['qtdemux', 'mpegaudioparse', 'mpg123audiodec'], rate);
    assert.ok(Math.abs(decoded.length - samples.length) / rate <= 0.05, `decoded ${decoded.length} samples of ${samples.length}`);
    const { lag, whole } = alignment(samples, decoded, rate);
    t.diagnostic(`MP4: ${length} s for ${seconds} s, ${decoded.length} of ${samples.length} samples, offset ${lag}, correlation ${whole.toFixed(6)}`);
    assert.ok(Math.abs(lag) <= 2, `the edit list does not trim the delay: offset ${lag} samples`);
    assert.ok(whole > 0.99, `the MP4 does not carry the work's samples: correlation ${whole}`);
  });
}

// Every sample rate a composition may use (22.05 kHz is MPEG-2, with
// 576-sample frames), and a stereo work.
for (const { rate, channels } of [{ rate: 22050, channels: 1 }, { rate: 48000, channels: 1 }, { rate: 44100, channels: 2 }]) {
  test(`MP3 and MP4 of a ${rate} Hz ${channels === 1 ? 'mono' : 'stereo'} work keep its length and samples`, DECODE_LIMIT, async () => {
    const frames = Math.round(1.7 * rate);
    const pcm = new Int16Array(frames * channels);
    for (let i = 0; i < frames; i += 1) {
      for (let c = 0; c < channels; c += 1) pcm[i * channels + c] = Math.round(9000 * Math.sin(2 * Math.PI * (330 + 110 * c) * (i / rate) * (1 + i / rate)));
    }
    const media = await workMedia(pcm, { sampleRate: rate, channels, title: 'Table', artist: 'Lirano Music', lyrics: '', createdAt: new Date().toISOString() });
    const left = pcm.filter((_, i) => i % channels === 0);
    for (const [kind, elements] of [['mp3', ['mpegaudioparse', 'mpg123audiodec']], ['mp4', ['qtdemux', 'mpegaudioparse', 'mpg123audiodec']]]) {
      const file = path.join(box.dir, `table-${rate}-${channels}.${kind}`);
      await fsp.writeFile(file, media[kind]);
      const { seconds } = discover(file);
      assert.ok(Math.abs(seconds - frames / rate) <= 0.05, `${kind} lasts ${seconds} s of ${frames / rate} s`);
      // Mixed down to one channel by audioconvert: compare with the mix.
      const mix = channels === 1 ? left : Int16Array.from(left, (value, i) => (value + pcm[i * 2 + 1]) / 2);
      const decoded = decode(file, elements, rate);
      const { lag, whole } = alignment(mix, decoded, Math.floor(rate / 2));
      assert.ok(Math.abs(lag) <= 2 && whole > 0.99, `${kind}: offset ${lag}, correlation ${whole}`);
    }
  });
}

test('the lyrics of a share name the work\'s real length', LIMIT, async () => {
  const share = await callOk(origin, 'music.shares.create', { work_id: work.id });
  const lrc = (await request(origin, share.lyrics_url)).body.toString('utf8');
  const [, minutes, rest] = /\[length:(\d\d):(\d\d\.\d\d)\]/.exec(lrc);
  assert.ok(Math.abs(Number(minutes) * 60 + Number(rest) - workSamples().seconds) < 0.01, lrc);
  for (const [, mm, ss] of lrc.matchAll(/^\[(\d\d):(\d\d\.\d\d)\]/gm)) assert.ok(Number(mm) * 60 + Number(ss) < workSamples().seconds);
});

test('a damaged or missing MP4 or MP3 is made again from the work', LIMIT, async () => {
  const works = path.join(box.workspaceDir, 'works');
  const mp4 = path.join(works, `${work.id}.mp4`);
  const original = await fsp.readFile(mp4);
  const damaged = Buffer.from(original);
  damaged[damaged.length - 100] ^= 0xff;
  await fsp.writeFile(mp4, damaged);
  const again = await request(origin, `/api/works/${work.id}/video`);
  assert.equal(again.status, 200);
  assert.ok(again.body.equals(original), 'the same file is made again');
  await fsp.rm(path.join(works, `${work.id}.mp3`));
  const share = await callOk(origin, 'music.shares.create', { work_id: work.id });
  const song = await request(origin, share.file_url);
  assert.equal(song.body.length, (await record(work.id)).media.mp3.bytes);
});

test('a work whose media record is gone gets them again at its next download', LIMIT, async () => {
  const metaFile = path.join(box.workspaceDir, 'works', `${work.id}.json`);
  const { media, ...older } = JSON.parse(await fsp.readFile(metaFile, 'utf8'));
  assert.ok(media);
  await fsp.writeFile(metaFile, JSON.stringify(older));
  await fsp.rm(path.join(box.workspaceDir, 'works', `${work.id}.mp4`));
  const [listed] = await callOk(origin, 'music.works.list');
  assert.equal(listed.media, undefined);
  const video = await request(origin, `/api/works/${work.id}/video`);
  assert.equal(video.status, 200);
  assert.equal(video.body.toString('ascii', 4, 8), 'ftyp');
  const [remade] = await callOk(origin, 'music.works.list');
  assert.equal(remade.media.mp4.bytes, video.body.length);
});

test('deleting a work removes its MP3 and MP4 too', LIMIT, async () => {
  const task = await callOk(origin, 'music.tasks.render', { title: 'Short-lived' });
  await waitUntil(async () => (await callOk(origin, 'music.runtime.tasks.list')).find((x) => x.id === task.id)?.status === 'complete', { what: 'render', timeoutMs: 30000 });
  // Made after the render without anyone asking for them.
  const doomed = await waitUntil(async () => (await callOk(origin, 'music.works.list')).find((x) => x.title === 'Short-lived' && x.media), { what: 'the media of a new work', timeoutMs: 30000 });
  assert.ok(doomed.media.mp3.bytes > 0 && doomed.media.mp4.bytes > 0);
  await callOk(origin, 'music.works.delete', { id: doomed.id });
  const left = (await fsp.readdir(path.join(box.workspaceDir, 'works'))).filter((name) => name.startsWith(doomed.id));
  assert.deepEqual(left, []);
});

test('the vendored encoder and muxer are the pinned, unmodified package files', LIMIT, () => {
  for (const entry of vendoredFiles()) assert.equal(entry.actual, entry.expected, `${entry.package}: ${entry.file}`);
});
