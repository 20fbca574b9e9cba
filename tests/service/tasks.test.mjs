// The render task engine on a virtual clock: pacing never sleeps for real,
// and the test decides when each paced wait ends.
import { LIMIT } from './harness.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { TaskManager } from '../../resources/service/tasks.mjs';
import { ToneRenderer } from '../../resources/service/synth.mjs';
import { wavHeader } from '../../resources/service/wav.mjs';
import { workspacePaths } from '../../resources/service/workspace.mjs';

const model = JSON.parse(fs.readFileSync(new URL('../../resources/client/src/models/lirano-tone-v1.json', import.meta.url), 'utf8'));
// About 0.6 s of audio at 22.05 kHz: a few render blocks.
const composition = {
  schema: 'music.composition/v1', id: 'tiny', tempo: 120, sample_rate: 22050, tail_seconds: 0.05,
  notes: [[0, 0.5, 69, 'lead', 1], [0.5, 0.5, 72, 'lead', 1]],
};

// A clock whose sleeps wait until the test releases them (or they are aborted).
function manualClock() {
  let now = 0;
  const pending = [];
  return {
    now: () => now,
    sleep: (ms, signal) => new Promise((resolve) => {
      const entry = { resolve };
      pending.push(entry);
      signal?.addEventListener('abort', () => resolve(), { once: true });
    }),
    release() {
      now += 100;
      pending.splice(0).forEach((entry) => entry.resolve());
    },
    get waiting() {
      return pending.length;
    },
  };
}

const instantClock = { now: () => 0, sleep: async () => {} };

async function setup(t, { clock = instantClock, createRenderer } = {}) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'lirano-tasks-'));
  const paths = workspacePaths(dir);
  await fsp.mkdir(paths.partial, { recursive: true });
  const adopted = [];
  const works = {
    async adopt(file, meta) {
      const id = `00000000-0000-4000-8000-${String(adopted.length).padStart(12, '0')}`;
      const target = path.join(dir, `${id}.wav`);
      await fsp.rename(file, target);
      adopted.push({ id, target, meta });
      return { id };
    },
  };
  const renderer = new ToneRenderer(model, composition);
  const manager = new TaskManager({ paths, works, createRenderer: createRenderer ?? (async () => renderer), renderSeconds: 1, clock });
  // Let the engine finish its last save before the folder goes.
  t.after(async () => {
    await manager.pumping;
    await manager.saveChain;
    await fsp.rm(dir, { recursive: true, force: true, maxRetries: 3 });
  });
  await manager.load();
  return { dir, paths, manager, adopted, renderer };
}

const settled = (manager, id, statuses) => new Promise((resolve, reject) => {
  const end = Date.now() + 5000;
  const poll = () => {
    const task = manager.list().find((x) => x.id === id);
    if (statuses.includes(task?.status)) resolve(task);
    else if (Date.now() > end) reject(new Error(`task stayed ${task?.status}`));
    else setTimeout(poll, 5);
  };
  poll();
});

const expectedFile = (renderer) => Buffer.concat([wavHeader({ frames: renderer.frames, sampleRate: renderer.sampleRate }), renderer.render(0, renderer.frames)]);

test('a render completes into a work whose file holds the whole tune', LIMIT, async (t) => {
  const { manager, adopted, renderer } = await setup(t);
  const task = await manager.render({ title: 'One' });
  const done = await settled(manager, task.id, ['complete']);
  assert.equal(done.progress, 1);
  assert.equal(done.resume_required, false);
  assert.equal(done.work_id, adopted[0].id);
  assert.ok(fs.readFileSync(adopted[0].target).equals(expectedFile(renderer)));
  assert.equal(manager.activeCount(), 0);
});

test('a stopped render keeps its place and resumes to the identical file', LIMIT, async (t) => {
  const clock = manualClock();
  const { manager, adopted, renderer, paths } = await setup(t, { clock });
  const task = await manager.render({ title: 'Paused' });
  while (clock.waiting === 0) await new Promise((resolve) => setTimeout(resolve, 2));
  clock.release();
  while (clock.waiting === 0) await new Promise((resolve) => setTimeout(resolve, 2));
  assert.equal(manager.activeCount(), 1);
  const stopped = await manager.stop(task.id);
  assert.equal(stopped.status, 'interrupted');
  assert.equal(stopped.resume_required, true);
  assert.equal(manager.activeCount(), 0, 'an interrupted task waiting for the user is not active');
  const record = manager.tasks.find((x) => x.id === task.id);
  assert.ok(record.frames_done > 0 && record.frames_done < renderer.frames);
  assert.equal(fs.statSync(path.join(paths.partial, `${task.id}.wav`)).size, 44 + record.frames_done * 2);

  await manager.resume(task.id);
  const pump = setInterval(() => clock.release(), 1);
  try {
    await settled(manager, task.id, ['complete']);
  } finally {
    clearInterval(pump);
  }
  assert.ok(fs.readFileSync(adopted[0].target).equals(expectedFile(renderer)));
});

test('cancelling removes the partial file; stopping twice or resuming a finished task is refused or harmless', LIMIT, async (t) => {
  const clock = manualClock();
  const { manager, paths } = await setup(t, { clock });
  const task = await manager.render({ title: 'Gone' });
  while (clock.waiting === 0) await new Promise((resolve) => setTimeout(resolve, 2));
  const cancelled = await manager.cancel(task.id);
  assert.equal(cancelled.status, 'cancelled');
  assert.equal(cancelled.resume_required, false);
  assert.equal(fs.existsSync(path.join(paths.partial, `${task.id}.wav`)), false);
  assert.equal((await manager.stop(task.id)).status, 'cancelled');
  await assert.rejects(manager.resume(task.id), { status: 409 });
  await assert.rejects(manager.stop('not-an-id'), { status: 400 });
  await assert.rejects(manager.stop('00000000-0000-4000-8000-000000000999'), { status: 404 });
});

test('tasks queue one after another and stopAll parks them all', LIMIT, async (t) => {
  const clock = manualClock();
  const { manager } = await setup(t, { clock });
  const first = await manager.render({ title: 'First' });
  const second = await manager.render({ title: 'Second' });
  while (clock.waiting === 0) await new Promise((resolve) => setTimeout(resolve, 2));
  assert.deepEqual(manager.list().map((x) => x.status), ['running', 'queued']);
  assert.equal(manager.activeCount(), 2);
  assert.equal(await manager.stopAll(), 2);
  assert.deepEqual(manager.list().map((x) => [x.id, x.status, x.resume_required]), [[first.id, 'interrupted', true], [second.id, 'interrupted', true]]);
});

test('records of a service that ended mid-render come back as interrupted', LIMIT, async (t) => {
  const { paths } = await setup(t);
  const stamp = new Date().toISOString();
  const base = { kind: 'render', title: 'x', progress: 0.5, frames_done: 10, frames_total: 20, render_seconds: null, resume_required: false, created_at: stamp, updated_at: stamp };
  await fsp.writeFile(paths.tasks, JSON.stringify({ schema: 'music.tasks/v1', tasks: [
    { ...base, id: '11111111-1111-4111-8111-111111111111', status: 'running' },
    { ...base, id: '22222222-2222-4222-8222-222222222222', status: 'complete' },
    { ...base, id: 'bad', status: 'running' },
    { ...base, id: '33333333-3333-4333-8333-333333333333', status: 'exploded' },
  ] }));
  const manager = new TaskManager({ paths, works: {}, createRenderer: async () => null, renderSeconds: 1, clock: instantClock });
  await manager.load();
  assert.deepEqual(manager.list().map((x) => [x.status, x.resume_required]), [['interrupted', true], ['complete', false]]);
});

test('a render whose model cannot be loaded fails with its reason', LIMIT, async (t) => {
  const { manager } = await setup(t, { createRenderer: async () => { throw new Error('model lirano-tone-v1 is damaged'); } });
  const task = await manager.render({ title: 'Broken' });
  const failed = await settled(manager, task.id, ['failed']);
  assert.match(failed.error, /damaged/);
  assert.equal(failed.resume_required, false);
});

test('unreadable task records are set aside, not fatal', LIMIT, async (t) => {
  const { paths } = await setup(t);
  await fsp.writeFile(paths.tasks, '{broken');
  const manager = new TaskManager({ paths, works: {}, createRenderer: async () => null, renderSeconds: 1, clock: instantClock });
  await manager.load();
  assert.deepEqual(manager.list(), []);
  assert.ok(fs.readdirSync(path.dirname(paths.tasks)).some((name) => name.startsWith('tasks.json.damaged-')));
});
