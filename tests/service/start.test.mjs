// Connection runs: start-up lines, the first-start storage handshake, the
// ready origin, the data root and the control file, and a second run that
// finds the service already running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { sandbox, startService, runHelper, request, readControl, processAlive, LIMIT } from './harness.mjs';

const release = JSON.parse(fs.readFileSync(new URL('../../resources/client/release.json', import.meta.url), 'utf8'));
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

test('first start asks for storage, a storage run sets it, then the same run reports ready', LIMIT, async (t) => {
  const box = await sandbox(t);
  const service = startService(box);
  const required = await service.waitFor((m) => m.type === 'storage_required');
  assert.equal(required.suggested_directory, path.join(box.home, 'Music', 'Lirano Music'));
  assert.ok(service.messages.slice(0, -1).every((m) => m.type === 'progress' && typeof m.message === 'string'), 'only progress lines come first');
  assert.equal(service.messages.some((m) => m.type === 'ready'), false);

  const helper = await runHelper(box, ['--storage-directory', box.workspaceDir]);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  assert.ok(helper.types.every((type) => type === 'progress'));

  const ready = await service.ready();
  assert.match(ready.origin, /^http:\/\/127\.0\.0\.1:[1-9][0-9]*$/);
  assert.match(ready.instance, UUID);
  assert.equal(ready.version, release.version);
  const health = await request(ready.origin, '/api/health');
  assert.equal(health.status, 200);
  assert.equal(health.json.instance, ready.instance);

  const workspace = JSON.parse(await fsp.readFile(path.join(box.workspaceDir, 'workspace.json'), 'utf8'));
  assert.equal(workspace.release.key_id, release.key_id);
  const config = JSON.parse(await fsp.readFile(path.join(box.root, 'config.json'), 'utf8'));
  assert.equal(config.workspace_directory, box.workspaceDir);

  // The next start goes straight to ready with the remembered workspace.
  assert.equal((await runHelper(box, ['--quit'])).code, 0);
  await service.exited;
  const again = startService(box);
  await again.ready();
  assert.equal(again.messages.some((m) => m.type === 'storage_required'), false);
  await runHelper(box, ['--quit']);
});

test('the data root, the control file and the installation record are private and well formed', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  const service = startService(box);
  const ready = await service.ready();
  const mode = (p) => fs.statSync(p).mode & 0o777;
  assert.equal(mode(box.root), 0o700);
  assert.equal(mode(path.join(box.root, 'control.json')), 0o600);
  const control = readControl(box);
  assert.equal(control.origin, ready.origin);
  assert.equal(control.pid, service.child.pid);
  assert.equal(control.state, 'ready');
  assert.match(control.token, /^[A-Za-z0-9_-]{43}$/);
  const record = JSON.parse(fs.readFileSync(path.join(box.container, 'Lirano Music Overseas Desktop', 'installation.json'), 'utf8'));
  assert.deepEqual(record, { schema: 'music.desktop-installation/v1', root: box.root });
  assert.equal(fs.existsSync(path.join(box.root, 'models', 'lirano-tone-v1', 'model.json')), true);
  await runHelper(box, ['--quit']);
  await service.exited;
  assert.equal(fs.existsSync(path.join(box.root, 'control.json')), false, 'the control file goes with the service');
  assert.equal(fs.existsSync(path.join(box.root, 'service.lock')), false);
});

test('an unusable workspace storage path is refused and the service keeps waiting', LIMIT, async (t) => {
  const box = await sandbox(t);
  const service = startService(box);
  await service.waitFor((m) => m.type === 'storage_required');
  const file = path.join(box.home, 'a-file');
  await fsp.writeFile(file, 'x');
  await fsp.symlink(box.home, path.join(box.home, 'link'));
  const cases = [
    ['relative path', 'Music/Lirano Music'],
    ['dot components', `${box.home}/Music/../Music/Lirano Music`],
    ['missing parent', path.join(box.home, 'nowhere', 'Lirano Music')],
    ['a regular file', file],
    ['a symbolic link', path.join(box.home, 'link')],
    ['the root folder', '/'],
  ];
  for (const [name, target] of cases) {
    const helper = await runHelper(box, ['--storage-directory', target]);
    assert.equal(helper.code, 1, name);
    assert.equal(helper.types.at(-1), 'error', name);
    assert.equal(typeof helper.messages.at(-1).message, 'string', name);
  }
  assert.equal(service.messages.some((m) => m.type === 'ready'), false);
  assert.equal(fs.existsSync(path.join(box.root, 'config.json')), false, 'nothing was remembered');
  assert.equal((await runHelper(box, ['--storage-directory', box.workspaceDir])).code, 0);
  await service.ready();
  await runHelper(box, ['--quit']);
});

test('a storage run without a running service remembers the folder and says the service must reconnect', LIMIT, async (t) => {
  const box = await sandbox(t);
  const helper = await runHelper(box, ['--storage-directory', box.workspaceDir]);
  assert.equal(helper.code, 1);
  assert.deepEqual(helper.types, ['progress', 'error']);
  assert.equal(helper.messages[1].storage_saved, true);
  const service = startService(box);
  await service.ready();
  await runHelper(box, ['--quit']);
});

test('the suggested workspace lies in the music folder the desktop names, else in ~/Music', LIMIT, async (t) => {
  const box = await sandbox(t);
  const music = path.join(box.home, '音乐');
  const cases = [
    [{ LIRANO_DESKTOP_MUSIC_DIRECTORY: music }, path.join(music, 'Lirano Music')],
    [{ LIRANO_DESKTOP_MUSIC_DIRECTORY: 'relative/音乐' }, path.join(box.home, 'Music', 'Lirano Music')],
    [{ LIRANO_DESKTOP_MUSIC_DIRECTORY: `${music}/../x` }, path.join(box.home, 'Music', 'Lirano Music')],
  ];
  for (const [env, expected] of cases) {
    const service = startService(box, [], { env });
    const required = await service.waitFor((m) => m.type === 'storage_required');
    assert.equal(required.suggested_directory, expected, JSON.stringify(env));
    service.child.kill('SIGTERM');
    await service.exited;
  }
});

test('a workspace folder that disappeared is asked for again with the old path suggested', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  await fsp.rm(box.workspaceDir, { recursive: true });
  const service = startService(box);
  const required = await service.waitFor((m) => m.type === 'storage_required' || m.type === 'ready');
  // Opening a remembered workspace never creates it silently (a removable
  // disk may simply be absent).
  assert.equal(required.type, 'storage_required');
  assert.equal(required.suggested_directory, box.workspaceDir);
  await runHelper(box, ['--quit']);
  await service.exited;
});

test('a second connection run follows the running service and ends with it', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  const first = startService(box);
  const ready = await first.ready();
  const second = startService(box, ['--run']);
  const followed = await second.ready();
  assert.equal(followed.origin, ready.origin);
  assert.equal(followed.instance, ready.instance);
  assert.ok(processAlive(second.child.pid));
  await runHelper(box, ['--quit']);
  assert.equal((await first.exited).code, 0);
  assert.equal((await second.exited).code, 0);
});

test('unknown run arguments are refused with an error line and status 2', LIMIT, async (t) => {
  const box = await sandbox(t);
  for (const args of [['--bogus'], ['--query', 'extra'], ['--storage-directory'], ['--set-model-directory', '/x', '--yes']]) {
    const helper = await runHelper(box, args);
    assert.equal(helper.code, 2, args.join(' '));
    assert.deepEqual(helper.types, ['error']);
  }
  assert.equal(fs.existsSync(box.root), false, 'a refused run touches nothing');
});

test('damaged settings are set aside and the workspace is asked for again', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  fs.writeFileSync(path.join(box.root, 'config.json'), '{"schema":"music.service-config/v1",');
  const service = startService(box);
  const required = await service.waitFor((m) => m.type === 'storage_required');
  assert.equal(required.suggested_directory, box.workspaceDir);
  assert.ok(fs.readdirSync(box.root).some((name) => name.startsWith('config.json.damaged-')));
  await runHelper(box, ['--quit']);
  await service.exited;
});
