// Helper runs and the end of the service: --query, --quit, --stop-tasks and
// --stop-local-tasks against a running render, the owner process going away,
// and resuming what a quit interrupted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sandbox, startService, runHelper, callOk, waitUntil, processAlive, readyService, entry, resourcesDir, LIMIT } from './harness.mjs';

// A render long enough to be caught running.
const SLOW = { LIRANO_SERVICE_RENDER_SECONDS: '20' };

async function runningTask(origin) {
  const task = await callOk(origin, 'music.tasks.render', {});
  await waitUntil(async () => (await callOk(origin, 'music.runtime.tasks.list')).find((x) => x.id === task.id)?.status === 'running', { what: 'running task' });
  return task;
}

test('helpers without a running service answer from what they know', LIMIT, async (t) => {
  const box = await sandbox(t);
  const cases = [
    [['--query'], ['lifecycle'], (m) => assert.equal(m[0].active_tasks, 0)],
    [['--quit'], ['quit_result'], (m) => assert.equal(m[0].stopped, true)],
    [['--stop-tasks'], ['task_stop_accepted', 'task_stop_result'], (m) => assert.equal(m[1].confirmed, true)],
    [['--stop-local-tasks'], ['task_stop_accepted', 'task_stop_result'], (m) => assert.equal(m[1].confirmed, true)],
  ];
  for (const [args, types, check] of cases) {
    const helper = await runHelper(box, args);
    assert.equal(helper.code, 0, args[0]);
    assert.deepEqual(helper.types, types, args[0]);
    check(helper.messages);
  }
});

test('--query reports the running task and --quit stops it resumably and ends the service', LIMIT, async (t) => {
  const { box, service, origin } = await readyService(t, { env: SLOW });
  const task = await runningTask(origin);
  const query = await runHelper(box, ['--query']);
  assert.equal(query.code, 0);
  assert.deepEqual(query.types, ['lifecycle']);
  assert.equal(query.messages[0].active_tasks, 1);

  const quit = await runHelper(box, ['--quit']);
  assert.equal(quit.code, 0);
  assert.equal(quit.messages.at(-1).stopped, true);
  assert.equal(processAlive(service.child.pid), false, 'the service is gone when --quit reports');
  assert.equal((await service.exited).code, 0);
  assert.equal(service.messages.at(-1).stopped, true, 'the service itself confirms its cleanup');

  const records = JSON.parse(fs.readFileSync(path.join(box.workspaceDir, 'tasks.json'), 'utf8')).tasks;
  const saved = records.find((x) => x.id === task.id);
  assert.equal(saved.status, 'interrupted');
  assert.equal(saved.resume_required, true);
  assert.ok(saved.frames_done > 0 && saved.frames_done < saved.frames_total);
  assert.equal((await runHelper(box, ['--query'])).messages[0].active_tasks, 0);
});

test('a resumed render yields the same audio as one never interrupted', LIMIT, async (t) => {
  const { box, service, origin } = await readyService(t, { env: SLOW });
  const task = await runningTask(origin);
  await runHelper(box, ['--quit']);
  await service.exited;

  const again = startService(box, [], { env: { LIRANO_SERVICE_RENDER_SECONDS: '0' } });
  const ready = await again.ready();
  const [listed] = await callOk(ready.origin, 'music.runtime.tasks.list');
  assert.equal(listed.id, task.id);
  assert.equal(listed.status, 'interrupted');
  assert.equal(listed.resume_required, true);
  await callOk(ready.origin, 'music.tasks.resume', { id: task.id });
  const fresh = await callOk(ready.origin, 'music.tasks.render', {});
  const done = await waitUntil(async () => {
    const list = await callOk(ready.origin, 'music.runtime.tasks.list');
    return list.every((x) => x.status === 'complete') && list;
  }, { what: 'both renders' });
  const works = await callOk(ready.origin, 'music.works.list');
  const digest = (id) => works.find((work) => work.id === done.find((x) => x.id === id).work_id).sha256;
  assert.equal(digest(task.id), digest(fresh.id));
  await runHelper(box, ['--quit']);
});

for (const flag of ['--stop-tasks', '--stop-local-tasks']) {
  test(`${flag} stops running tasks and confirms it`, LIMIT, async (t) => {
    const { box, service, origin } = await readyService(t, { env: SLOW });
    const task = await runningTask(origin);
    const helper = await runHelper(box, [flag]);
    assert.equal(helper.code, 0);
    assert.deepEqual(helper.types, ['task_stop_accepted', 'task_stop_result']);
    assert.equal(helper.messages[0].tasks, 1);
    assert.equal(helper.messages[1].confirmed, true);
    const [listed] = await callOk(origin, 'music.runtime.tasks.list');
    assert.equal(listed.id, task.id);
    assert.equal(listed.status, 'interrupted');
    assert.equal(listed.resume_required, true);
    assert.ok(processAlive(service.child.pid), 'stopping tasks does not stop the service');
    await runHelper(box, ['--quit']);
  });
}

test('the service saves and exits when its owner process is gone', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true, env: SLOW });
  const owner = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  t.after(() => owner.kill('SIGKILL'));
  const service = startService(box, [], { env: { LIRANO_DESKTOP_OWNER_PID: String(owner.pid) } });
  const { origin } = await service.ready();
  // The attached owner replaces the one from the environment.
  const attached = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  t.after(() => attached.kill('SIGKILL'));
  await callOk(origin, 'music.runtime.lifecycle.attach', { pid: attached.pid });
  const task = await runningTask(origin);
  owner.kill('SIGKILL');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(processAlive(service.child.pid), 'the first owner no longer matters');
  attached.kill('SIGKILL');
  const { code } = await service.exited;
  assert.equal(code, 0);
  const saved = JSON.parse(fs.readFileSync(path.join(box.workspaceDir, 'tasks.json'), 'utf8')).tasks.find((x) => x.id === task.id);
  assert.equal(saved.status, 'interrupted');
  assert.equal(fs.existsSync(path.join(box.root, 'control.json')), false);
});

test('the service still ends when its owner dies and takes the output pipes with it', LIMIT, async (t) => {
  const box = await sandbox(t);
  // A stand-in for the shell: it starts the service with piped output, waits
  // for the first line and is then killed, which breaks both pipes.
  const shell = spawn(process.execPath, ['-e', `
    const { spawn } = require('node:child_process');
    const child = spawn(process.execPath, [${JSON.stringify(entry)}, ${JSON.stringify(resourcesDir)}], {
      env: { ...process.env, LIRANO_DESKTOP_OWNER_PID: String(process.pid) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.once('data', () => {
      process.stdout.write(child.pid + '\\n');
      setTimeout(() => process.kill(process.pid, 'SIGKILL'), 200);
    });
  `], { env: box.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const pid = Number(await new Promise((resolve) => shell.stdout.once('data', (chunk) => resolve(String(chunk).trim()))));
  t.after(() => {
    if (processAlive(pid)) process.kill(pid, 'SIGKILL');
  });
  await waitUntil(() => !processAlive(pid), { what: 'the orphaned service to end', timeoutMs: 10000 });
  assert.equal(fs.existsSync(path.join(box.root, 'control.json')), false);
  assert.equal(fs.existsSync(path.join(box.root, 'service.lock')), false);
});

test('a termination signal stops the service cleanly', LIMIT, async (t) => {
  const { box, service, origin } = await readyService(t, { env: SLOW });
  await runningTask(origin);
  service.child.kill('SIGTERM');
  assert.equal((await service.exited).code, 0);
  assert.equal(JSON.parse(fs.readFileSync(path.join(box.workspaceDir, 'tasks.json'), 'utf8')).tasks[0].status, 'interrupted');
});

test('a service that vanished without cleaning up is not mistaken for a running one', LIMIT, async (t) => {
  const { box, service } = await readyService(t);
  service.child.kill('SIGKILL');
  await service.exited;
  assert.equal(fs.existsSync(path.join(box.root, 'control.json')), true, 'the stale control file is still there');
  const query = await runHelper(box, ['--query']);
  assert.equal(query.messages[0].active_tasks, 0);
  const next = startService(box);
  await next.ready();
  await runHelper(box, ['--quit']);
});

test('helpers refuse a control file that others could read or that is a link', LIMIT, async (t) => {
  const { box, service } = await readyService(t);
  const control = path.join(box.root, 'control.json');
  fs.chmodSync(control, 0o644);
  const loose = await runHelper(box, ['--query']);
  assert.equal(loose.code, 1);
  assert.deepEqual(loose.types, ['error']);
  fs.chmodSync(control, 0o600);
  fs.renameSync(control, `${control}.real`);
  fs.symlinkSync(`${control}.real`, control);
  assert.equal((await runHelper(box, ['--query'])).code, 1);
  fs.unlinkSync(control);
  fs.renameSync(`${control}.real`, control);
  assert.equal((await runHelper(box, ['--quit'])).code, 0);
  await service.exited;
});

// A process that has ended but is never collected: its parent is a program
// that does not wait for children (sleep), as a shell stuck in its own work
// would be. `command` runs in the background of that parent.
function unreapedChild(t, command, env) {
  const parent = spawn('sh', ['-c', '"$@" & echo $!; exec sleep 120', 'sh', ...command], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => parent.kill('SIGKILL'));
  let buffer = '';
  parent.stdout.setEncoding('utf8');
  const lines = [];
  const waiters = [];
  parent.stdout.on('data', (chunk) => {
    buffer += chunk;
    let index;
    while ((index = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, index));
      buffer = buffer.slice(index + 1);
      for (const waiter of [...waiters]) waiter();
    }
  });
  const line = (predicate) => new Promise((resolve) => {
    const check = () => {
      const found = lines.find(predicate);
      if (found !== undefined) resolve(found);
    };
    waiters.push(check);
    check();
  });
  return { parent, line, pid: line((text) => /^[0-9]+$/.test(text)).then(Number) };
}

const zombie = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'latin1').split(')').at(-1).trim().startsWith('Z');
  } catch {
    return false;
  }
};

test('an ended process that its parent has not collected counts as gone', LIMIT, async (t) => {
  const { processAlive: serviceSeesAlive } = await import('../../resources/service/lock.mjs');
  const child = unreapedChild(t, ['sleep', '0.3'], process.env);
  const pid = await child.pid;
  await waitUntil(() => zombie(pid), { what: 'the child to end unreaped' });
  assert.equal(serviceSeesAlive(pid), false);
  assert.equal(serviceSeesAlive(child.parent.pid), true, 'its parent still runs');
  assert.equal(serviceSeesAlive(process.pid), true);
});

test('--quit confirms at once when the ended service is left unreaped', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true });
  const service = unreapedChild(t, [process.execPath, entry, resourcesDir], box.env);
  await service.line((text) => text.includes('"type":"ready"'));
  const pid = await service.pid;
  // Longer than the helper's own 30 s wait, so a helper that waits for the
  // zombie reports its time-out instead of being cut off here.
  const quit = await runHelper(box, ['--quit'], { timeoutMs: 45000 });
  assert.ok(zombie(pid), 'the service ended and was not collected');
  assert.deepEqual(quit.types, ['quit_result'], JSON.stringify(quit.messages));
  assert.equal(quit.messages[0].stopped, true);
  assert.equal(quit.code, 0);
});
