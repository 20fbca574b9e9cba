#!/usr/bin/env node
// Side-by-side figures for a work's downloads, same run, same machine:
//   in-process: rendering the composition (what every render task costs),
//   encoding its MP3 with the vendored lamejs, muxing the MP4 (with cover),
//   against native LAME (gst-launch-1.0 lamemp3enc, same bit rate) on the
//   same WAV;
//   through the service: the WAV download (a plain file, the baseline), the
//   MP3 download (share created + file fetched), the MP4 download unpaced and
//   at the default pacing, and the first MP4 download of a work whose media
//   must be made at that moment.
// Usage: node bench/service_downloads.mjs [ROUNDS]
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import { sandbox, startService, runHelper, request, callOk, waitUntil } from '../tests/service/harness.mjs';
import { ToneRenderer } from '../resources/service/synth.mjs';
import { wavHeader } from '../resources/service/wav.mjs';
import { encodeMp3, muxMp4 } from '../resources/service/media.mjs';
import { coverPng } from '../resources/service/cover.mjs';

const rounds = Number(process.argv[2] ?? 5);
const src = new URL('../resources/client/src/', import.meta.url);
const composition = JSON.parse(fs.readFileSync(new URL('compositions/morning-light.json', src), 'utf8'));
const model = JSON.parse(fs.readFileSync(new URL('models/lirano-tone-v1.json', src), 'utf8'));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function timed(fn) {
  const started = performance.now();
  await fn();
  return performance.now() - started;
}
async function figure(name, fn, note = '') {
  const times = [];
  for (let i = 0; i < rounds; i += 1) times.push(await timed(fn));
  console.log(`${name.padEnd(52)} median ${median(times).toFixed(1).padStart(7)} ms   (min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)})${note}`);
  return median(times);
}

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
try {
  const renderer = new ToneRenderer(model, composition);
  const seconds = renderer.durationSeconds;
  console.log(`work: ${seconds} s, ${renderer.frames} samples at ${renderer.sampleRate} Hz mono; ${rounds} rounds; load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  let pcm;
  await figure('render the composition (every render task)', () => {
    pcm = renderer.render(0, renderer.frames);
  });
  const samples = new Int16Array(pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + pcm.length));
  let mp3;
  const encode = await figure('encode MP3 128 kbit/s, vendored lamejs', async () => {
    mp3 = await encodeMp3(samples, { sampleRate: renderer.sampleRate, channels: 1 });
  }, `   ${(seconds * 1000 / 1).toFixed(0)} ms of audio`);
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'lirano-bench-media-'));
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  const wavFile = path.join(dir, 'work.wav');
  fs.writeFileSync(wavFile, Buffer.concat([wavHeader({ frames: renderer.frames, sampleRate: renderer.sampleRate }), pcm]));
  const native = await figure('baseline: native LAME (gst-launch-1.0 lamemp3enc)', () => {
    const run = spawnSync('gst-launch-1.0', ['-q', 'filesrc', `location=${wavFile}`, '!', 'wavparse', '!', 'audioconvert', '!',
      'lamemp3enc', 'target=bitrate', 'bitrate=128', 'cbr=true', '!', 'filesink', `location=${path.join(dir, 'native.mp3')}`]);
    if (run.status !== 0) throw new Error(`gst-launch-1.0 failed: ${run.stderr}`);
  });
  await figure('cover PNG of the waveform', () => coverPng(samples));
  const cover = coverPng(samples);
  await figure('mux MP4 with Mediabunny (title, lyrics, cover)', () => muxMp4(mp3, { title: 'Bench', artist: 'Lirano Music', lyrics: 'a', cover }));
  console.log(`lamejs / native LAME: ${(encode / native).toFixed(2)}x; lamejs encodes ${(seconds * 1000 / encode).toFixed(1)}x real time`);

  const box = await sandbox(t, { workspace: true, env: { LIRANO_SERVICE_RENDER_SECONDS: '0', LIRANO_SERVICE_MP4_CHUNK_DELAY_MS: '0' } });
  const { origin } = await startService(box).ready();
  const paced = await sandbox(t, { workspace: true, env: { LIRANO_SERVICE_RENDER_SECONDS: '0', LIRANO_SERVICE_MP4_CHUNK_DELAY_MS: '15' } });
  const pacedOrigin = (await startService(paced).ready()).origin;
  cleanups.push(() => runHelper(box, ['--quit']), () => runHelper(paced, ['--quit']));
  const renderWork = async (where, title, { withMedia = true } = {}) => {
    const task = await callOk(where, 'music.tasks.render', { title });
    await waitUntil(async () => (await callOk(where, 'music.runtime.tasks.list')).find((x) => x.id === task.id)?.status === 'complete', { timeoutMs: 60000, intervalMs: 10 });
    if (!withMedia) return null;
    return waitUntil(async () => (await callOk(where, 'music.works.list')).find((x) => x.title === title && x.media), { timeoutMs: 60000, intervalMs: 10 });
  };
  {
    // Timed to the task's completion only; its media are then awaited
    // untimed, so they do not slow the next round.
    const times = [];
    for (let i = 0; i < rounds; i += 1) {
      const title = `Bench ${crypto.randomUUID()}`;
      times.push(await timed(() => renderWork(origin, title, { withMedia: false })));
      await waitUntil(async () => (await callOk(origin, 'music.works.list')).find((x) => x.title === title && x.media), { timeoutMs: 60000 });
    }
    console.log(`${'render task through the service, until complete'.padEnd(52)} median ${median(times).toFixed(1).padStart(7)} ms   (min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)})`);
  }
  await figure('render task, until its MP3 and MP4 exist', () => renderWork(origin, `Bench ${crypto.randomUUID()}`));
  const work = await renderWork(origin, 'Bench');
  const pacedWork = await renderWork(pacedOrigin, 'Bench');
  const wavDownload = await figure('baseline: download the WAV', async () => {
    const answer = await request(origin, `/api/works/${work.id}/audio`);
    if (answer.status !== 200) throw new Error(`WAV: ${answer.status}`);
  }, `   ${work.bytes} bytes`);
  await figure('download song and lyrics: share + MP3 + LRC', async () => {
    const share = await callOk(origin, 'music.shares.create', { work_id: work.id });
    const song = await request(origin, share.file_url);
    const lyrics = await request(origin, share.lyrics_url);
    if (song.status !== 200 || lyrics.status !== 200) throw new Error(`share: ${song.status} ${lyrics.status}`);
  }, `   ${work.media.mp3.bytes} bytes`);
  await figure('download the MP4, unpaced', async () => {
    const video = await request(origin, `/api/works/${work.id}/video`);
    if (video.status !== 200) throw new Error(`MP4: ${video.status}`);
  }, `   ${work.media.mp4.bytes} bytes`);
  await figure('download the MP4, default pacing (15 ms a 16 KiB piece)', async () => {
    const video = await request(pacedOrigin, `/api/works/${pacedWork.id}/video?mp4_progress=${crypto.randomUUID()}`);
    if (video.status !== 200) throw new Error(`MP4: ${video.status}`);
  });
  const metaFile = path.join(box.workspaceDir, 'works', `${work.id}.json`);
  await figure('first MP4 download of a work without media (made then)', async () => {
    const { media, ...older } = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
    fs.writeFileSync(metaFile, JSON.stringify(older));
    const video = await request(origin, `/api/works/${work.id}/video`);
    if (video.status !== 200) throw new Error(`MP4: ${video.status}`);
  });
  console.log(`(the WAV baseline is ${wavDownload.toFixed(1)} ms for ${work.bytes} bytes)`);
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
