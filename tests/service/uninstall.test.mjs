// The uninstall run, started the way the shell starts it: the six
// passed-through variables and the container the normal runs get.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sandbox, startService, runHelper, callOk, waitUntil, processAlive, LIMIT } from './harness.mjs';

// A workspace with a work, a share export, a self-test log and the models,
// served by a running service whose container is the default data folder
// unless `container` names another (relative to the sandbox).
async function installed(t, { container: place = null } = {}) {
  const box = await sandbox(t);
  const container = place ? path.join(box.dir, place) : path.join(box.home, '.local', 'share');
  fs.mkdirSync(container, { recursive: true });
  Object.assign(box, { container, root: path.join(container, 'Lirano Music Service') });
  box.env.LIRANO_DESKTOP_CONTAINER = container;
  box.env.LIRANO_SERVICE_RENDER_SECONDS = '0';
  fs.mkdirSync(box.root, { recursive: true, mode: 0o700 });
  fs.mkdirSync(box.workspaceDir);
  fs.writeFileSync(path.join(box.root, 'config.json'), JSON.stringify({ schema: 'music.service-config/v1', workspace_directory: box.workspaceDir, models_directory: null }));
  const service = startService(box);
  const { origin } = await service.ready();
  const task = await callOk(origin, 'music.tasks.render', {});
  const done = await waitUntil(async () => (await callOk(origin, 'music.runtime.tasks.list')).find((x) => x.id === task.id && x.status === 'complete'), { what: 'render' });
  await callOk(origin, 'music.shares.create', { work_id: done.work_id });
  await callOk(origin, 'music.selftest.report', { entry: { run: 'r', seq: 0, channel: 'selftest', step: 'begin', ok: true } });
  await callOk(origin, 'music.locale.set', { locale: 'en' });
  return { box, service };
}

function shellEnvironment(box) {
  const { PATH, HOME, TMPDIR, LANG, LIRANO_DESKTOP_CONTAINER } = box.env;
  return { PATH, HOME, TMPDIR, LANG, LIRANO_DESKTOP_CONTAINER };
}

function uninstall(box, flags) {
  const env = shellEnvironment(box);
  return runHelper({ ...box, env }, ['--remove-program', '--confirmed', ...flags]);
}

const exists = (p) => fs.existsSync(p);

const outcomes = [
  { name: 'program only', flags: [], models: true, personal: true },
  { name: 'models', flags: ['--remove-models'], models: false, personal: true },
  { name: 'personal data', flags: ['--remove-personal-data', '--delete-confirmation', 'DELETE'], models: true, personal: false },
  { name: 'everything', flags: ['--remove-models', '--remove-personal-data', '--delete-confirmation', 'DELETE'], models: false, personal: false },
];

for (const outcome of outcomes) {
  test(`uninstall removing ${outcome.name} stops the service, reports progress and removes exactly that`, LIMIT, async (t) => {
    const { box, service } = await installed(t);
    const helper = await uninstall(box, outcome.flags);
    assert.equal(helper.code, 0, JSON.stringify(helper.messages));
    assert.equal(processAlive(service.child.pid), false, 'the running service was stopped first');
    const progress = helper.messages.filter((m) => m.type === 'uninstall_progress');
    assert.ok(progress.length >= 3);
    for (const line of progress) {
      assert.equal(typeof line.phase, 'string');
      assert.equal(typeof line.message, 'string');
      assert.ok(Number.isSafeInteger(line.removed_bytes) && Number.isSafeInteger(line.removed_files));
    }
    assert.deepEqual([progress[0].phase, progress[1].phase, progress.at(-1).phase], ['checking', 'stopping', 'finishing']);
    const last = helper.messages.at(-1);
    assert.equal(last.type, 'uninstalled');
    assert.equal(last.models_preserved, outcome.models);
    assert.equal(last.personal_data_preserved, outcome.personal);
    assert.ok(last.removed_files > 0);
    assert.equal(last.container, box.container);
    assert.equal(last.data_root_found, true);
    assert.equal(last.removed.models > 0, !outcome.models);
    assert.equal(last.removed.personal_data > 0, !outcome.personal);
    assert.ok(last.removed.program_data > 0);
    assert.equal(last.removed.models + last.removed.personal_data + last.removed.program_data, last.removed_files);

    assert.equal(exists(path.join(box.root, 'models', 'lirano-tone-v1', 'model.json')), outcome.models);
    assert.equal(exists(path.join(box.workspaceDir, 'works')), outcome.personal);
    assert.equal(exists(path.join(box.workspaceDir, 'share-exports')), outcome.personal);
    assert.equal(exists(path.join(box.root, 'logs')), false, 'program data always goes');
    assert.equal(exists(path.join(box.root, 'selftest.jsonl')), false);
    const record = path.join(box.container, 'Lirano Music Overseas Desktop', 'installation.json');
    if (outcome.models || outcome.personal) {
      const config = JSON.parse(fs.readFileSync(path.join(box.root, 'config.json'), 'utf8'));
      assert.equal(config.workspace_directory, outcome.personal ? box.workspaceDir : null);
      assert.equal(exists(record), true, 'what is kept can be found again after reinstalling');
    } else {
      assert.equal(exists(box.root), false);
      assert.equal(exists(box.workspaceDir), false);
      assert.equal(exists(record), false);
    }
  });
}

test('personal data removal keeps files of the user in the chosen folder', LIMIT, async (t) => {
  const { box } = await installed(t);
  fs.writeFileSync(path.join(box.workspaceDir, 'my notes.txt'), 'mine');
  const helper = await uninstall(box, ['--remove-personal-data', '--delete-confirmation', 'DELETE']);
  assert.equal(helper.code, 0);
  assert.equal(fs.readFileSync(path.join(box.workspaceDir, 'my notes.txt'), 'utf8'), 'mine');
  assert.equal(exists(path.join(box.workspaceDir, 'workspace.json')), false);
});

test('uninstall flags that do not form a confirmed choice are refused and remove nothing', LIMIT, async (t) => {
  const { box, service } = await installed(t);
  const cases = [
    ['not confirmed', ['--remove-program', '--remove-models']],
    ['personal data without confirmation text', ['--remove-program', '--confirmed', '--remove-personal-data']],
    ['confirmation in lower case', ['--remove-program', '--confirmed', '--remove-personal-data', '--delete-confirmation', 'delete']],
    ['confirmation without personal data', ['--remove-program', '--confirmed', '--delete-confirmation', 'DELETE']],
    ['a flag twice', ['--remove-program', '--confirmed', '--remove-models', '--remove-models']],
    ['an unknown flag', ['--remove-program', '--confirmed', '--remove-everything']],
    ['confirmation value missing', ['--remove-program', '--confirmed', '--remove-personal-data', '--delete-confirmation']],
  ];
  for (const [name, args] of cases) {
    const helper = await runHelper({ ...box, env: shellEnvironment(box) }, args);
    assert.notEqual(helper.code, 0, name);
    assert.deepEqual(helper.types, ['error'], name);
    assert.equal(typeof helper.messages[0].message, 'string', name);
  }
  assert.ok(processAlive(service.child.pid), 'a refused uninstall leaves the service running');
  assert.equal(exists(path.join(box.workspaceDir, 'works')), true);
  assert.equal(exists(path.join(box.root, 'models')), true);
  await runHelper(box, ['--quit']);
});

test('uninstall fails with an error line when the service cannot be stopped', LIMIT, async (t) => {
  const { box, service } = await installed(t);
  await runHelper(box, ['--quit']);
  await service.exited;
  // A live process holds the service lock without a control file to reach it.
  fs.writeFileSync(path.join(box.root, 'service.lock'), JSON.stringify({ pid: process.pid }));
  const helper = await uninstall(box, ['--remove-models']);
  assert.equal(helper.code, 1);
  assert.equal(helper.messages.at(-1).type, 'error');
  assert.match(helper.messages.at(-1).message, /仍在运行/);
  assert.equal(exists(path.join(box.root, 'models', 'lirano-tone-v1', 'model.json')), true);
});

test('the uninstall acts on the container it is given, wherever the user keeps their data', LIMIT, async (t) => {
  const { box } = await installed(t, { container: 'data 数据/share' });
  const helper = await uninstall(box, ['--remove-models', '--remove-personal-data', '--delete-confirmation', 'DELETE']);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  const last = helper.messages.at(-1);
  assert.equal(last.container, box.container);
  assert.equal(last.data_root_found, true);
  assert.equal(exists(box.root), false);
  assert.equal(exists(box.workspaceDir), false);
});

test('an uninstall that finds no data root says so instead of claiming a removal', LIMIT, async (t) => {
  const { box } = await installed(t, { container: 'elsewhere' });
  await runHelper(box, ['--quit']);
  // Without the container the run falls back to the default data folder, where nothing is.
  const { PATH, HOME, TMPDIR, LANG } = box.env;
  const helper = await runHelper({ ...box, env: { PATH, HOME, TMPDIR, LANG } }, ['--remove-program', '--confirmed', '--remove-models']);
  const last = helper.messages.at(-1);
  assert.equal(last.type, 'uninstalled');
  assert.equal(last.container, path.join(box.home, '.local', 'share'));
  assert.equal(last.data_root_found, false);
  assert.deepEqual(last.removed, { models: 0, personal_data: 0, program_data: 0 });
  assert.equal(exists(path.join(box.root, 'models', 'lirano-tone-v1', 'model.json')), true);
});

// A model folder the user chose that another program also uses.
function sharedModelFolder(box, { empty = false } = {}) {
  const shared = path.join(box.dir, 'Shared Models');
  fs.mkdirSync(shared);
  if (!empty) {
    fs.mkdirSync(path.join(shared, 'other-voice'));
    fs.writeFileSync(path.join(shared, 'other-voice', 'model.json'), '{"theirs":true}');
    fs.writeFileSync(path.join(shared, 'README.txt'), 'not ours');
  }
  return shared;
}

for (const withRecord of [true, false]) {
  test(`removing models keeps another program's models in a shared folder${withRecord ? '' : ' (install without a record)'}`, LIMIT, async (t) => {
    const { box } = await installed(t);
    const shared = sharedModelFolder(box);
    const moved = await runHelper(box, ['--set-model-directory', shared, '--confirmed']);
    assert.deepEqual(moved.types, ['progress', 'storage_updated'], JSON.stringify(moved.messages));
    assert.equal(exists(path.join(shared, 'lirano-tone-v1', 'model.json')), true);
    if (!withRecord) fs.rmSync(path.join(box.root, 'installed-models.json'));
    const helper = await uninstall(box, ['--remove-models']);
    assert.equal(helper.code, 0, JSON.stringify(helper.messages));
    assert.equal(fs.readFileSync(path.join(shared, 'other-voice', 'model.json'), 'utf8'), '{"theirs":true}');
    assert.equal(fs.readFileSync(path.join(shared, 'README.txt'), 'utf8'), 'not ours');
    assert.equal(exists(path.join(shared, 'lirano-tone-v1')), false, 'our model went');
    assert.equal(exists(path.join(box.root, 'models')), false, 'the originals in the default folder went too');
    assert.equal(exists(path.join(box.root, 'installed-models.json')), false);
  });
}

test('a chosen model folder that held only our models is removed once empty', LIMIT, async (t) => {
  const { box } = await installed(t);
  const shared = sharedModelFolder(box, { empty: true });
  await runHelper(box, ['--set-model-directory', shared, '--confirmed']);
  const helper = await uninstall(box, ['--remove-models']);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  assert.equal(exists(shared), false);
});

test('a model file someone replaced after it was written stays', LIMIT, async (t) => {
  const { box } = await installed(t);
  const shared = sharedModelFolder(box, { empty: true });
  await runHelper(box, ['--set-model-directory', shared, '--confirmed']);
  fs.writeFileSync(path.join(shared, 'lirano-tone-v1', 'model.json'), '{"edited":true}');
  const helper = await uninstall(box, ['--remove-models']);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  assert.equal(fs.readFileSync(path.join(shared, 'lirano-tone-v1', 'model.json'), 'utf8'), '{"edited":true}');
});

// The record is a file anyone may edit: entries that point outside the
// models folder, directly or through a link, remove nothing there.
test('removing models acts only inside the models folder, whatever the record names', LIMIT, async (t) => {
  const { box } = await installed(t);
  const shared = sharedModelFolder(box, { empty: true });
  await runHelper(box, ['--set-model-directory', shared, '--confirmed']);
  const ours = path.join(shared, 'lirano-tone-v1', 'model.json');
  const copy = fs.readFileSync(ours);
  const documents = path.join(box.home, 'Documents');
  const elsewhere = path.join(documents, 'lirano-tone-v1', 'model.json');
  fs.mkdirSync(path.dirname(elsewhere), { recursive: true });
  fs.writeFileSync(elsewhere, copy);
  const viaLink = path.join(box.home, 'Linked Models');
  fs.symlinkSync(documents, viaLink);
  const ledgerFile = path.join(box.root, 'installed-models.json');
  const ledger = JSON.parse(fs.readFileSync(ledgerFile, 'utf8'));
  const sha256 = ledger.models.find((entry) => entry.id === 'lirano-tone-v1').sha256;
  ledger.models.push({ directory: documents, id: 'lirano-tone-v1', sha256 }, { directory: viaLink, id: 'lirano-tone-v1', sha256 },
    { directory: path.join(shared, '..', 'home', 'Documents'), id: 'lirano-tone-v1', sha256 });
  fs.writeFileSync(ledgerFile, JSON.stringify(ledger));
  const helper = await uninstall(box, ['--remove-models']);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  assert.deepEqual(fs.readFileSync(elsewhere), copy, 'a model file outside the models folder stays');
  assert.equal(exists(documents), true);
  assert.equal(exists(ours), false, 'ours in the models folder went');
  assert.equal(exists(shared), false);
});

test('a link in the default models folder\'s place is not followed', LIMIT, async (t) => {
  const { box } = await installed(t);
  const documents = path.join(box.home, 'Documents');
  fs.mkdirSync(path.join(documents, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(documents, 'notes', 'model.json'), '{"mine":true}');
  fs.renameSync(path.join(box.root, 'models'), path.join(box.dir, 'models-aside'));
  fs.symlinkSync(documents, path.join(box.root, 'models'));
  const helper = await uninstall(box, ['--remove-models']);
  assert.equal(helper.code, 0, JSON.stringify(helper.messages));
  assert.equal(fs.readFileSync(path.join(documents, 'notes', 'model.json'), 'utf8'), '{"mine":true}');
});
