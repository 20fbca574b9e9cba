// Moving the model storage: with and without a running service, verified
// copies, kept originals, and the refusals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { sandbox, startService, runHelper, callOk, waitUntil, readyService, LIMIT } from './harness.mjs';

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const MODEL = path.join('lirano-tone-v1', 'model.json');

test('the running service copies and verifies the models, keeps the originals and renders from the new place', LIMIT, async (t) => {
  const { box, origin } = await readyService(t, { env: { LIRANO_SERVICE_RENDER_SECONDS: '0' } });
  const original = path.join(box.root, 'models', MODEL);
  const target = path.join(box.dir, 'Disk', 'Lirano Music Models');
  fs.mkdirSync(path.dirname(target));
  const helper = await runHelper(box, ['--set-model-directory', target, '--confirmed']);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  assert.deepEqual(helper.types, ['progress', 'storage_updated']);
  assert.equal(helper.messages[1].models_directory, target);
  assert.equal(digest(path.join(target, MODEL)), digest(original));
  assert.equal(fs.existsSync(original), true, 'the original stays');
  assert.equal((await callOk(origin, 'music.workspace.info')).models_directory, target);
  // The old copy is no longer used: a render works with only the new one.
  fs.rmSync(path.join(box.root, 'models'), { recursive: true });
  const task = await callOk(origin, 'music.tasks.render', {});
  await waitUntil(async () => (await callOk(origin, 'music.runtime.tasks.list')).find((x) => x.id === task.id)?.status === 'complete', { what: 'render' });
  await runHelper(box, ['--quit']);
});

test('without a running service the helper moves the models itself', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  const target = path.join(box.dir, 'Lirano Music Models');
  const helper = await runHelper(box, ['--set-model-directory', target, '--confirmed']);
  assert.equal(helper.code, 0);
  assert.equal(helper.types.at(-1), 'storage_updated');
  assert.equal(fs.existsSync(path.join(target, MODEL)), true);
  const config = JSON.parse(fs.readFileSync(path.join(box.root, 'config.json'), 'utf8'));
  assert.equal(config.models_directory, target);
  assert.equal(config.workspace_directory, box.workspaceDir, 'the workspace setting is kept');
});

test('a damaged model is replaced by a verified copy when the service starts', LIMIT, async (t) => {
  const { box, service } = await readyService(t);
  await runHelper(box, ['--quit']);
  await service.exited;
  const file = path.join(box.root, 'models', MODEL);
  const good = digest(file);
  fs.writeFileSync(file, '{"schema":"music.tone-model/v1","voices":{}}');
  const again = startService(box);
  await again.ready();
  assert.equal(digest(file), good);
  await runHelper(box, ['--quit']);
});

test('model moves that cannot be done safely are refused and change nothing', LIMIT, async (t) => {
  const { box, origin } = await readyService(t, { env: { LIRANO_SERVICE_RENDER_SECONDS: '20' } });
  const file = path.join(box.dir, 'plain-file');
  fs.writeFileSync(file, 'x');
  const cases = [
    ['unconfirmed', ['--set-model-directory', path.join(box.dir, 'M')]],
    ['relative', ['--set-model-directory', 'M', '--confirmed']],
    ['missing parent', ['--set-model-directory', path.join(box.dir, 'no', 'M'), '--confirmed']],
    ['a file', ['--set-model-directory', file, '--confirmed']],
    ['inside the current models', ['--set-model-directory', path.join(box.root, 'models', 'sub'), '--confirmed']],
  ];
  for (const [name, args] of cases) {
    const helper = await runHelper(box, args);
    assert.equal(helper.code, 1, name);
    assert.equal(helper.types.at(-1), 'error', name);
  }
  await callOk(origin, 'music.tasks.render', {});
  const busy = await runHelper(box, ['--set-model-directory', path.join(box.dir, 'M'), '--confirmed']);
  assert.equal(busy.code, 1, 'refused while a task runs');
  assert.match(busy.messages.at(-1).message, /停止创作任务/);
  assert.equal((await callOk(origin, 'music.workspace.info')).models_directory, path.join(box.root, 'models'));
  assert.equal(fs.existsSync(path.join(box.dir, 'M')), false);
  await runHelper(box, ['--quit']);
});
