// Pure pieces, tested in-process: argument parsing, status lines, paths,
// options, the payload format, WAV and synthesis, and the page's helpers that
// run without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PassThrough } from 'node:stream';
import { parseRunArguments } from '../../resources/service/args.mjs';
import { StatusWriter } from '../../resources/service/status.mjs';
import { checkStoragePath, containerDirectory } from '../../resources/service/paths.mjs';
import { loadOptions } from '../../resources/service/options.mjs';
import { readPack, writePack } from '../../resources/service/pack.mjs';
import { wavHeader, parseWav } from '../../resources/service/wav.mjs';
import { ToneRenderer, checkModel, lyricsLrc, lyricsText } from '../../resources/service/synth.mjs';
import { checkUninstallFlags } from '../../resources/service/uninstall.mjs';
import { disposition } from '../../resources/service/http.mjs';
import { fileStem } from '../../resources/service/works.mjs';
import { parseStatusLine, LIMIT } from './harness.mjs';

// The page's modules are plain .js files (browsers do not care); copied with
// an .mjs name they load as modules on every Node version.
async function pageModule(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lirano-page-'));
  const copy = path.join(dir, name.replace(/\.js$/, '.mjs'));
  fs.copyFileSync(new URL(`../../resources/client/src/${name}`, import.meta.url), copy);
  try {
    return await import(copy);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
const { sha256Fallback, bytesToBase64, base64ToBytes, toHex } = await pageModule('bridge.js');
const { TEXTS, NATIVE_LABELS, shellText } = await pageModule('i18n.js');

const src = new URL('../../resources/client/src/', import.meta.url);
const model = JSON.parse(fs.readFileSync(new URL('models/lirano-tone-v1.json', src), 'utf8'));
const composition = JSON.parse(fs.readFileSync(new URL('compositions/morning-light.json', src), 'utf8'));

test('run arguments map to modes; anything else is refused', LIMIT, () => {
  const cases = [
    [[], { mode: 'run', startup: true }],
    [['--run'], { mode: 'run', startup: false }],
    [['--query'], { mode: 'query' }],
    [['--quit'], { mode: 'quit' }],
    [['--stop-tasks'], { mode: 'stop-tasks' }],
    [['--stop-local-tasks'], { mode: 'stop-local-tasks' }],
    [['--storage-directory', '/a b'], { mode: 'storage-directory', path: '/a b' }],
    [['--set-model-directory', '/m', '--confirmed'], { mode: 'set-model-directory', path: '/m', confirmed: true }],
    [['--set-model-directory', '/m'], { mode: 'set-model-directory', path: '/m', confirmed: false }],
    [['--remove-program', '--confirmed'], { mode: 'uninstall', confirmed: true, removeModels: false, removePersonalData: false, deleteConfirmation: null }],
    [['--remove-program', '--confirmed', '--remove-models', '--remove-personal-data', '--delete-confirmation', 'DELETE'],
      { mode: 'uninstall', confirmed: true, removeModels: true, removePersonalData: true, deleteConfirmation: 'DELETE' }],
  ];
  for (const [args, expected] of cases) assert.deepEqual(parseRunArguments(args), expected, args.join(' '));
  for (const args of [['--run', '--query'], ['--storage-directory'], ['--storage-directory', '/a', '/b'], ['run'], ['--set-model-directory', '/m', '--confirmed', 'x'],
    ['--remove-program', '--remove-program'], ['--remove-program', '--delete-confirmation'], ['--remove-program', '--nuke']]) {
    assert.equal(parseRunArguments(args).mode, 'invalid', args.join(' '));
  }
});

test('uninstall flags must form a confirmed, consistent choice', LIMIT, () => {
  const base = { confirmed: true, removeModels: false, removePersonalData: false, deleteConfirmation: null };
  assert.equal(checkUninstallFlags(base), true);
  assert.equal(checkUninstallFlags({ ...base, removePersonalData: true, deleteConfirmation: 'DELETE' }), true);
  assert.equal(checkUninstallFlags({ ...base, confirmed: false }), false);
  assert.equal(checkUninstallFlags({ ...base, removePersonalData: true }), false);
  assert.equal(checkUninstallFlags({ ...base, removePersonalData: true, deleteConfirmation: 'DELETE ' }), false);
  assert.equal(checkUninstallFlags({ ...base, deleteConfirmation: 'DELETE' }), false);
});

test('status lines are one compact JSON object per line whatever the text holds', LIMIT, async () => {
  const stream = new PassThrough();
  let out = '';
  stream.on('data', (chunk) => {
    out += chunk;
  });
  const writer = new StatusWriter(stream);
  writer.send('progress', { message: 'line\nbreak\r\u2028 "quoted" \ud800 中文' });
  writer.send('ready', { type: 'spoofed', origin: 'http://127.0.0.1:1' });
  await writer.flush();
  const lines = out.split('\n');
  assert.equal(lines.length, 3);
  assert.equal(lines[2], '');
  const first = parseStatusLine(lines[0]);
  assert.equal(first.message, 'line\nbreak\r\u2028 "quoted" \ud800 中文');
  assert.ok(Buffer.from(lines[0]).toString('utf8') === lines[0], 'valid UTF-8 even for a lone surrogate');
  assert.equal(parseStatusLine(lines[1]).type, 'ready', 'a field cannot replace the type');
});

test('a closed standard output does not crash the writer', LIMIT, () => {
  const stream = new PassThrough();
  const writer = new StatusWriter(stream);
  stream.emit('error', Object.assign(new Error('EPIPE'), { code: 'EPIPE' }));
  writer.send('progress', { message: 'lost' });
  assert.equal(writer.closed, true);
});

test('storage paths must be absolute and normalised', LIMIT, () => {
  for (const ok of ['/Volumes/Data/Lirano Music Models', '/home/u/Music/Lirano Music', '/a/']) assert.equal(checkStoragePath(ok), null, ok);
  for (const bad of ['', 'relative', './x', '/a/../b', '/a//b', '/a/./b', '/', '//', '/a\u0000b', '/a\nb', 42, null, `/${'x'.repeat(5000)}`]) {
    assert.notEqual(checkStoragePath(bad), null, JSON.stringify(bad));
  }
});

test('the container comes from the shell, else from the per-user data folder', LIMIT, () => {
  assert.equal(containerDirectory({ LIRANO_DESKTOP_CONTAINER: '/c/', HOME: '/h' }), '/c');
  assert.equal(containerDirectory({ LIRANO_DESKTOP_CONTAINER: 'relative', XDG_DATA_HOME: '/x', HOME: '/h' }), '/x');
  assert.equal(containerDirectory({ HOME: '/h' }), process.platform === 'darwin' ? '/h/Library/Application Support' : '/h/.local/share');
});

test('options come from the environment over the data root file, within their ranges', LIMIT, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lirano-options-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const layout = { devOptions: path.join(dir, 'dev-options.json') };
  const warnings = [];
  const warn = (message) => warnings.push(message);
  assert.equal((await loadOptions(layout, {}, warn)).render_seconds, 8);
  fs.writeFileSync(layout.devOptions, JSON.stringify({ render_seconds: 2, cleanup_delay_ms: 999999, selftest: 'all', selftest_uninstall: true }));
  const fromFile = await loadOptions(layout, {}, warn);
  assert.equal(fromFile.render_seconds, 2);
  assert.equal(fromFile.cleanup_delay_ms, 0, 'out of range falls back');
  assert.equal(fromFile.selftest, 'all');
  assert.equal(fromFile.selftest_uninstall, true);
  const fromEnv = await loadOptions(layout, { LIRANO_SERVICE_RENDER_SECONDS: '0.5', LIRANO_SERVICE_SELFTEST: 'bad value!' }, warn);
  assert.equal(fromEnv.render_seconds, 0.5);
  assert.equal(fromEnv.selftest, null);
  fs.writeFileSync(layout.devOptions, '{not json');
  assert.equal((await loadOptions(layout, {}, warn)).render_seconds, 8);
  assert.ok(warnings.length >= 2);
});

test('the payload format round-trips and refuses damaged or hostile archives', LIMIT, () => {
  const entries = [
    { path: '/index.html', type: 'text/html; charset=utf-8', body: Buffer.from('<p>hi</p>') },
    { path: '/media/a.mp3', type: 'audio/mpeg', body: crypto.randomBytes(1000) },
  ];
  const pack = writePack(entries);
  const files = readPack(pack);
  assert.deepEqual(files.get('/media/a.mp3').body, entries[1].body);
  const index = (mutate) => {
    const length = pack.readUInt32BE(8);
    const doc = JSON.parse(pack.toString('utf8', 12, 12 + length));
    mutate(doc);
    const json = Buffer.from(JSON.stringify(doc));
    const head = Buffer.alloc(12);
    head.write('LRNPACK1');
    head.writeUInt32BE(json.length, 8);
    return Buffer.concat([head, json, pack.subarray(12 + length)]);
  };
  const flipped = Buffer.from(pack);
  flipped[flipped.length - 1] ^= 1;
  const bad = {
    'wrong magic': Buffer.concat([Buffer.from('LRNPACK2'), pack.subarray(8)]),
    'truncated': pack.subarray(0, pack.length - 10),
    'flipped byte': flipped,
    'path escape': index((doc) => { doc.files[0].path = '/../etc/passwd'; }),
    'relative path': index((doc) => { doc.files[0].path = 'index.html'; }),
    'offset outside': index((doc) => { doc.files[0].offset = 1e9; }),
    'negative size': index((doc) => { doc.files[0].bytes = -1; }),
    'duplicate': index((doc) => { doc.files.push(doc.files[0]); }),
    'header injection in type': index((doc) => { doc.files[0].type = 'text/html\r\nX: y'; }),
    'index length beyond the file': Buffer.concat([pack.subarray(0, 8), Buffer.from([0x7f, 0, 0, 0]), pack.subarray(12)]),
  };
  for (const [name, buffer] of Object.entries(bad)) assert.throws(() => readPack(buffer), undefined, name);
});

test('WAV headers describe the samples and torn files are detected', LIMIT, () => {
  const samples = Buffer.alloc(200);
  const file = Buffer.concat([wavHeader({ frames: 100, sampleRate: 44100 }), samples]);
  const info = parseWav(file);
  assert.deepEqual([info.audioFormat, info.channels, info.sampleRate, info.bitsPerSample, info.frames, info.dataOffset], [1, 1, 44100, 16, 100, 44]);
  assert.equal(parseWav(file.subarray(0, 44), file.length).frames, 100, 'a header alone is checked against the file length');
  assert.throws(() => parseWav(file.subarray(0, file.length - 1)));
  assert.throws(() => parseWav(Buffer.from('RIFX0000WAVE')));
});

test('rendering in blocks yields the same samples as rendering at once', LIMIT, () => {
  const renderer = new ToneRenderer(model, composition);
  assert.ok(renderer.durationSeconds > 8 && renderer.durationSeconds < 10);
  const whole = renderer.render(0, 20000);
  const parts = Buffer.concat([renderer.render(0, 7), renderer.render(7, 4410), renderer.render(4417, 20000 - 4417)]);
  assert.ok(whole.equals(parts));
  let peak = 0;
  for (let i = 0; i < whole.length; i += 2) peak = Math.max(peak, Math.abs(whole.readInt16LE(i)));
  assert.ok(peak > 1000, 'the tune is audible');
});

test('malformed tone models and compositions are refused', LIMIT, () => {
  assert.throws(() => checkModel({ schema: 'music.tone-model/v1', voices: { lead: { ...model.voices.lead, gain: 5 } } }));
  assert.throws(() => new ToneRenderer(model, { ...composition, notes: [[0, 1, 60, 'missing-voice', 1]] }));
  assert.throws(() => new ToneRenderer(model, { ...composition, notes: [] }));
  assert.throws(() => new ToneRenderer(model, { ...composition, sample_rate: 12345 }));
});

test('lyrics are LRC with centisecond timestamps', LIMIT, () => {
  const lrc = lyricsLrc({ id: 'x', title: { 'zh-CN': '标题', en: 'Title' }, lyrics: [[0, 'a'], [65.5, 'b']] }, 'en');
  assert.equal(lrc, '[ti:Title]\n[ar:Lirano Music]\n[00:00.00]a\n[01:05.50]b\n');
});

test('lyrics of a work name its length and keep only the lines inside it', LIMIT, () => {
  const song = { id: 'x', title: { 'zh-CN': '标题' }, lyrics: [[0, 'a'], [8.5, 'b'], [8.9, 'c'], [12, 'd']] };
  assert.equal(lyricsLrc(song, 'zh-CN', { durationSeconds: 8.9 }), '[ti:标题]\n[ar:Lirano Music]\n[length:00:08.90]\n[00:00.00]a\n[00:08.50]b\n');
  assert.equal(lyricsText(song, { durationSeconds: 8.9 }), 'a\nb');
});

test('download names are one safe path component', LIMIT, () => {
  for (const [title, stem] of [['A/B', 'A-B'], ['..hidden', 'hidden'], ['a\u0000b\nc', 'a-b-c'], ['', 'work'], ['中文 标题', '中文 标题']]) assert.equal(fileStem(title), stem, title);
  assert.ok([...fileStem('长'.repeat(300))].length <= 100);
  const header = disposition('夜曲 "A".mp3');
  assert.match(header, /^attachment; filename="[\x20-\x7e]*"; filename\*=UTF-8''[A-Za-z0-9%._~!$&+,-]*$/);
  assert.equal(decodeURIComponent(header.split("UTF-8''")[1]), '夜曲 "A".mp3');
});

test('the page\'s fallback SHA-256 and base64 match Node\'s', LIMIT, () => {
  for (const size of [0, 1, 55, 56, 64, 1000, 262144]) {
    const bytes = crypto.randomBytes(size);
    assert.equal(toHex(sha256Fallback(new Uint8Array(bytes))), crypto.createHash('sha256').update(bytes).digest('hex'), String(size));
    const encoded = bytesToBase64(new Uint8Array(bytes));
    assert.equal(encoded, bytes.toString('base64'));
    assert.deepEqual(Buffer.from(base64ToBytes(encoded)), bytes);
  }
});

test('every page text and native label exists in both languages', LIMIT, () => {
  assert.deepEqual(Object.keys(TEXTS.en).sort(), Object.keys(TEXTS['zh-CN']).sort());
  assert.deepEqual(Object.keys(NATIVE_LABELS.en).sort(), Object.keys(NATIVE_LABELS['zh-CN']).sort());
  for (const labels of Object.values(NATIVE_LABELS)) {
    for (const value of Object.values(labels)) assert.ok(value.trim() && value.length <= 256 && !/[\u0000-\u001f]/.test(value));
  }
  const html = fs.readFileSync(new URL('index.html', src), 'utf8');
  for (const [name, value] of Object.entries(NATIVE_LABELS['zh-CN'])) assert.ok(html.includes(`${name}="${value}"`), `${name} is set before any script runs`);
  for (const key of html.matchAll(/data-i18n="(\w+)"/g)) assert.ok(TEXTS['zh-CN'][key[1]], key[1]);
});

// The shell's own fixed replies to page requests, read from its sources, so a
// text changed there cannot slip past the page's mapping.
test('the page shows the shell\'s fixed Chinese replies in its own language', LIMIT, () => {
  const shell = new URL('../../src/', import.meta.url);
  const replies = new Set();
  for (const file of ['capture/LocalVoiceRecorder.cpp', 'share/SongbookShareRequest.h', 'web/ExportTransfer.h',
    'web/ScriptMessageBridge.cpp', 'uninstall/UninstallRequest.h', 'app/BrowserDelegate.cpp']) {
    const code = fs.readFileSync(new URL(file, shell), 'utf8');
    for (const [, text] of code.matchAll(/"([^"\n]*[\u4e00-\u9fff][^"\n]*。)"/g)) replies.add(text);
  }
  // Texts of the interface copy reach the page in the interface language
  // already; the explanatory alert's fallback is no reply at all.
  const table = fs.readFileSync(new URL('../../resources/native-interface-languages.txt', import.meta.url), 'utf8');
  for (const row of table.split('\n').slice(1)) replies.delete(row.split('|')[1]);
  replies.delete('请在系统设置中允许Lirano Music 使用麦克风，然后重试。');
  assert.ok(replies.size >= 20, `only ${replies.size} replies found`);
  for (const reply of replies) {
    const english = shellText(reply, 'en');
    assert.notEqual(english, reply, `the page has no English words for ${reply}`);
    assert.ok(!/[\u3000-\u9fff\uff00-\uffef]/.test(english), english);
    assert.equal(shellText(reply, 'zh-CN'), reply);
  }
  assert.equal(shellText('HTTP 500', 'en'), 'HTTP 500');
});
