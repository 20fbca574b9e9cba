// The HTTP API on the origin: the page, health, the capability call with its
// Origin check, downloads, and the refusal of malformed or hostile requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { sandbox, startService, runHelper, request, call, callOk, waitUntil, readControl, LIMIT } from './harness.mjs';

let box;
let origin;
let work;
// The sandbox's clean-up runs once, after the last test of this file.
const cleanups = [];
const t0 = { after: (fn) => cleanups.push(fn) };

before(async () => {
  box = await sandbox(t0, { workspace: true, env: { LIRANO_SERVICE_RENDER_SECONDS: '0' } });
  const service = startService(box);
  origin = (await service.ready()).origin;
  const task = await callOk(origin, 'music.tasks.render', { title: '夜曲 "A/B"' });
  await waitUntil(async () => (await callOk(origin, 'music.runtime.tasks.list')).find((x) => x.id === task.id)?.status === 'complete', { what: 'render' });
  [work] = await callOk(origin, 'music.works.list');
});

after(async () => {
  await runHelper(box, ['--quit']);
  for (const fn of cleanups.reverse()) await fn();
});

const sha256 = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');

test('the page and its files come from the payload with a restrictive policy', LIMIT, async () => {
  const page = await request(origin, '/');
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.headers['content-security-policy'], /default-src 'self'/);
  assert.match(page.body.toString(), /id="uninstall-local"/);
  assert.match(page.body.toString(), /data-native-save-file=/);
  for (const file of ['/app.js', '/styles.css', '/selftest.js', '/icon.svg']) assert.equal((await request(origin, file)).status, 200, file);
  // Payload entries that are data, not page files, are not served as pages.
  for (const file of ['/models/lirano-tone-v1.json', '/compositions/morning-light.json', '/nothing.html', '/../release.json']) {
    assert.equal((await request(origin, file)).status, 404, file);
  }
});

test('health answers GET and HEAD only', LIMIT, async () => {
  assert.equal((await request(origin, '/api/health')).status, 200);
  assert.equal((await request(origin, '/api/health', { method: 'HEAD' })).status, 200);
  const post = await request(origin, '/api/health', { method: 'POST' });
  assert.equal(post.status, 405);
  assert.equal(post.headers.allow, 'GET, HEAD');
});

test('a request for another host name is refused', LIMIT, async () => {
  for (const host of ['localhost:' + new URL(origin).port, 'evil.example', '127.0.0.1']) {
    assert.equal((await request(origin, '/api/health', { host })).status, 421, host);
  }
});

test('capability calls are refused unless they carry the origin itself', LIMIT, async () => {
  const port = Number(new URL(origin).port);
  const cases = [
    ['no Origin', null],
    ['another site', 'http://evil.example'],
    ['another port', `http://127.0.0.1:${port + 1}`],
    ['localhost by name', `http://localhost:${port}`],
    ['https scheme', `https://127.0.0.1:${port}`],
    ['opaque origin', 'null'],
    ['trailing slash', `${origin}/`],
  ];
  for (const [name, originHeader] of cases) {
    const answer = await call(origin, 'music.runtime.tasks.list', {}, { originHeader });
    assert.equal(answer.status, 403, name);
    assert.equal(answer.json.error.code, 'origin_refused', name);
  }
  assert.equal((await call(origin, 'music.runtime.tasks.list')).status, 200);
});

test('malformed capability calls get a clear 4xx', LIMIT, async () => {
  const post = (body, headers = { 'content-type': 'application/json' }) => request(origin, '/api/call', { method: 'POST', headers: { origin, ...headers }, body });
  const cases = [
    ['wrong content type', await post('{}', { 'content-type': 'text/plain' }), 415],
    ['not JSON', await post('{capability:'), 400],
    ['invalid UTF-8', await post(Buffer.from([0x7b, 0xff, 0x7d])), 400],
    ['an array', await post('[1]'), 400],
    ['no capability', await post({ arguments: {} }), 400],
    ['arguments not an object', await post({ capability: 'music.runtime.tasks.list', arguments: [1] }), 400],
    ['unknown capability', await post({ capability: 'music.nothing', arguments: {} }), 404],
    ['prototype name', await post({ capability: '__proto__', arguments: {} }), 404],
    ['too large', await post(JSON.stringify({ capability: 'x', pad: 'a'.repeat(300 * 1024) })), 413],
    ['unexpected argument', await post({ capability: 'music.runtime.tasks.list', arguments: { x: 1 } }), 400],
    ['GET', await request(origin, '/api/call', { headers: { origin } }), 405],
  ];
  for (const [name, answer, status] of cases) {
    assert.equal(answer.status, status, name);
    assert.equal(typeof answer.json?.error?.message, 'string', name);
  }
});

test('lifecycle attach records a live owner and refuses anything else', LIMIT, async () => {
  const ok = await call(origin, 'music.runtime.lifecycle.attach', { pid: process.pid });
  assert.equal(ok.status, 200);
  assert.equal(ok.json.attached, true);
  for (const pid of [0, 1, -5, 1.5, '123', null, 2 ** 31 - 2]) {
    assert.equal((await call(origin, 'music.runtime.lifecycle.attach', { pid })).status, 400, String(pid));
  }
  assert.equal((await call(origin, 'music.runtime.lifecycle.attach', {})).status, 400);
});

test('the task list is an array of tasks with status and resume_required', LIMIT, async () => {
  const list = await callOk(origin, 'music.runtime.tasks.list');
  assert.ok(Array.isArray(list));
  const [task] = list;
  assert.equal(task.status, 'complete');
  assert.equal(task.resume_required, false);
  assert.equal(task.work_id, work.id);
});

test('a work plays from its audio endpoint, whole or by range', LIMIT, async () => {
  const whole = await request(origin, `/api/works/${work.id}/audio`);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers['content-type'], 'audio/wav');
  assert.equal(whole.body.length, work.bytes);
  assert.equal(sha256(whole.body), work.sha256);
  assert.equal(whole.body.toString('ascii', 0, 4), 'RIFF');
  const part = await request(origin, `/api/works/${work.id}/audio`, { headers: { range: 'bytes=10-19' } });
  assert.equal(part.status, 206);
  assert.equal(part.headers['content-range'], `bytes 10-19/${work.bytes}`);
  assert.deepEqual(part.body, whole.body.subarray(10, 20));
  const tail = await request(origin, `/api/works/${work.id}/audio`, { headers: { range: 'bytes=-4' } });
  assert.deepEqual(tail.body, whole.body.subarray(-4));
  assert.equal((await request(origin, `/api/works/${work.id}/audio`, { headers: { range: `bytes=${work.bytes}-` } })).status, 416);
  assert.equal((await request(origin, `/api/works/${work.id}/audio`, { headers: { range: 'bytes=1-2,4-5' } })).status, 416);
});

test('the MP4 of a work downloads as an attachment whatever the progress marker', LIMIT, async () => {
  const video = await request(origin, `/api/works/${work.id}/video?mp4_progress=${crypto.randomUUID()}`);
  assert.equal(video.status, 200);
  assert.equal(video.headers['content-type'], 'video/mp4');
  assert.equal(Number(video.headers['content-length']), video.body.length);
  assert.equal(video.body.toString('ascii', 4, 8), 'ftyp');
  assert.match(video.headers['content-disposition'], /^attachment; filename="[^"]*\.mp4"; filename\*=UTF-8''%E5%A4%9C%E6%9B%B2%20-A-B-\.mp4$/, 'one path component, no quotes');
});

test('share exports serve the song as MP3 and its lyrics as LRC', LIMIT, async () => {
  const share = await callOk(origin, 'music.shares.create', { work_id: work.id });
  assert.match(share.id, /^[0-9a-f-]{36}$/);
  const file = await request(origin, `${share.file_url}?include_lyrics=1`);
  assert.equal(file.status, 200);
  assert.equal(file.headers['content-type'], 'audio/mpeg');
  assert.match(file.headers['content-disposition'], /^attachment;/);
  assert.equal(Number(file.headers['content-length']), file.body.length);
  assert.ok(file.body[0] === 0xff && (file.body[1] & 0xe0) === 0xe0, 'begins with an MPEG audio frame');
  const lyrics = await request(origin, share.lyrics_url, { headers: { accept: 'application/x-lrc' } });
  assert.equal(lyrics.status, 200);
  assert.equal(lyrics.headers['content-type'], 'application/x-lrc');
  assert.ok(lyrics.body.length > 0 && lyrics.body.length <= 4 * 1024 * 1024);
  assert.match(lyrics.body.toString('utf8'), /^\[ti:.+\]\n\[ar:.+\]\n\[length:00:08\.90\]\n\[00:00\.00\]/);
  assert.equal((await callOk(origin, 'music.shares.list')).some((item) => item.id === share.id), true);
});

test('songbook audio is served with exactly the announced length and digest', LIMIT, async () => {
  const item = await callOk(origin, 'music.songbook.prepare', { work_id: work.id });
  assert.equal(item.url, `/api/songbook/exports/${item.id}/audio`);
  assert.match(item.name, /^[^/]+\.wav$/);
  assert.ok(item.name.length <= 160);
  assert.ok(Buffer.byteLength(item.notice) <= 32768 && item.notice.length > 0);
  const audio = await request(origin, item.url);
  assert.equal(audio.status, 200);
  assert.equal(audio.body.length, item.bytes);
  assert.equal(Number(audio.headers['content-length']), item.bytes);
  assert.equal(sha256(audio.body), item.sha256);
  assert.equal(audio.headers['x-content-sha256'], item.sha256);
});

test('preparing songbook exports keeps only the latest few copies', LIMIT, async () => {
  const folder = path.join(box.workspaceDir, 'songbook-exports');
  const prepared = [];
  for (let i = 0; i < 6; i++) prepared.push(await callOk(origin, 'music.songbook.prepare', { work_id: work.id }));
  const left = fs.readdirSync(folder).sort();
  assert.deepEqual(left, prepared.slice(-4).map((item) => item.id).sort());
  // The newest is served; an older, removed one is gone for good.
  assert.equal((await request(origin, prepared.at(-1).url)).status, 200);
  assert.equal((await request(origin, prepared[0].url)).status, 404);
});

test('download endpoints accept only identifiers of the expected form', LIMIT, async () => {
  const id = work.id;
  const paths = [
    `/api/works/${id.toUpperCase()}/audio`,
    `/api/works/${id}x/audio`,
    `/api/works/..%2F..%2Fconfig.json/audio`,
    `/api/works/${'a'.repeat(36)}/audio`,
    `/api/share-exports/${id.toUpperCase()}/file`,
    `/api/share-exports/${crypto.randomUUID()}/file`,
    `/api/share-exports/${crypto.randomUUID()}/lyrics`,
    `/api/songbook/exports/${crypto.randomUUID()}/audio`,
    `/api/songbook/exports/../../x/audio`,
    `/api/works/${crypto.randomUUID()}/video`,
  ];
  for (const target of paths) assert.equal((await request(origin, target)).status, 404, target);
  for (const [capability, args] of [
    ['music.shares.create', { work_id: '../../etc' }],
    ['music.shares.create', { work_id: crypto.randomUUID() }],
    ['music.songbook.prepare', { work_id: id.toUpperCase() }],
    ['music.works.delete', { id: 'x' }],
    ['music.tasks.stop', { id: crypto.randomUUID() }],
  ]) {
    const answer = await call(origin, capability, args);
    assert.ok(answer.status === 400 || answer.status === 404, `${capability} ${JSON.stringify(args)}: ${answer.status}`);
  }
  assert.equal((await request(origin, `/api/share-exports/${id}/file`, { method: 'DELETE' })).status, 405);
});

test('self-test reports are appended to the log in the data root, bad ones refused', LIMIT, async () => {
  const log = path.join(box.root, 'selftest.jsonl');
  const good = { run: 'run-1', seq: 0, channel: 'liranoSave', step: 'export', ok: true, result: { saved: true } };
  assert.equal((await call(origin, 'music.selftest.report', { entry: good })).status, 200);
  assert.equal((await call(origin, 'music.selftest.report', { entry: { ...good, seq: 1, ok: false, error: 'refused' } })).status, 200);
  const bad = [
    { ...good, run: 'bad run!' },
    { ...good, channel: 'liranoNothing' },
    { ...good, ok: 'yes' },
    { ...good, seq: -1 },
    { ...good, step: '' },
    { ...good, result: 'x'.repeat(20000) },
    'text',
  ];
  for (const entry of bad) assert.ok([400, 413].includes((await call(origin, 'music.selftest.report', { entry })).status), JSON.stringify(entry).slice(0, 60));
  const lines = fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(lines.length, 2);
  assert.equal(lines[0].channel, 'liranoSave');
  assert.equal(lines[1].error, 'refused');
  assert.match(lines[0].at, /^\d{4}-\d\d-\d\dT/);
  assert.equal(fs.statSync(log).mode & 0o777, 0o600);
});

test('the language choice is saved where the shell looks for it', LIMIT, async () => {
  assert.equal((await call(origin, 'music.locale.set', { locale: 'en' })).status, 200);
  const selection = JSON.parse(fs.readFileSync(path.join(box.root, 'data/runtime/language-packs/selection.json'), 'utf8'));
  assert.equal(selection.schema, 'music.language-selection/v1');
  assert.equal(selection.interface_locale, 'en');
  for (const locale of ['', 'e', 'en_US', 'en-US-x-very-long-tag', '../x']) assert.equal((await call(origin, 'music.locale.set', { locale })).status, 400, locale);
  assert.equal((await callOk(origin, 'music.workspace.info')).locale, 'en');
  await callOk(origin, 'music.locale.set', { locale: 'zh-CN' });
});

test('the control API needs the token and refuses page requests', LIMIT, async () => {
  const { token } = readControl(box);
  const status = (headers) => request(origin, '/api/control/status', { headers });
  assert.equal((await status({})).status, 401);
  assert.equal((await status({ authorization: `Bearer ${'A'.repeat(43)}` })).status, 401);
  assert.equal((await status({ authorization: `Bearer ${token}`, origin })).status, 403);
  const ok = await status({ authorization: `Bearer ${token}` });
  assert.equal(ok.status, 200);
  assert.equal(ok.json.state, 'ready');
  const quit = await request(origin, '/api/control/quit', { method: 'POST', headers: { 'content-type': 'application/json', origin }, body: {} });
  assert.equal(quit.status, 403);
});
