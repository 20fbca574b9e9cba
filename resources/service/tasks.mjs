// Render tasks: each renders the composition into a WAV work, one at a time,
// in blocks, with progress. A stopped task keeps its partial file and its
// frame count, so it can be resumed exactly where it stopped.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import crypto from 'node:crypto';
import { readJsonGuarded, writeJsonAtomic } from './fsutil.mjs';
import { wavHeader, WAV_HEADER_BYTES } from './wav.mjs';
import { isId } from './paths.mjs';

export const TASKS_SCHEMA = 'music.tasks/v1';
export const TERMINAL = new Set(['complete', 'failed', 'cancelled']);
const STATUSES = new Set(['queued', 'running', 'interrupted', 'complete', 'failed', 'cancelled']);
const BLOCK_FRAMES = 4410;
const MAX_OPEN_TASKS = 16;
const MAX_KEPT_TASKS = 100;
const SAVE_INTERVAL_MS = 500;

export class TaskError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const realClock = {
  now: () => Date.now(),
  // Resolves after `ms`, or earlier when `signal` fires.
  sleep: (ms, signal) => new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
  }),
};

export class TaskManager {
  constructor({ paths, works, createRenderer, renderSeconds, clock = realClock, log = null }) {
    this.paths = paths;
    this.works = works;
    this.createRenderer = createRenderer;
    this.renderSeconds = renderSeconds;
    this.clock = clock;
    this.log = log;
    this.tasks = [];
    this.current = null;
    this.pumping = null;
    this.closed = false;
    this.saveChain = Promise.resolve();
    this.lastSave = 0;
  }

  // Loads the records; tasks that were unfinished when the service last
  // ended now need the user to resume them.
  async load() {
    let stored = null;
    try {
      stored = await readJsonGuarded(this.paths.tasks, { schema: TASKS_SCHEMA, sizeLimit: 4 << 20 });
    } catch (error) {
      this.log?.warn(`task records unreadable, starting empty: ${error.message}`);
      await fsp.rename(this.paths.tasks, `${this.paths.tasks}.damaged-${Date.now()}`).catch(() => {});
    }
    this.tasks = (Array.isArray(stored?.tasks) ? stored.tasks : []).filter(validRecord).map((task) => {
      if (task.status === 'running' || task.status === 'queued') {
        return { ...task, status: 'interrupted', resume_required: true, updated_at: new Date().toISOString() };
      }
      return task;
    });
    await this.save();
  }

  list() {
    return this.tasks.map(publicTask);
  }

  activeCount() {
    return this.tasks.filter((task) => !task.resume_required && !TERMINAL.has(task.status)).length;
  }

  find(id) {
    if (!isId(id)) throw new TaskError(400, 'task id must be a lowercase UUID');
    const task = this.tasks.find((candidate) => candidate.id === id);
    if (!task) throw new TaskError(404, 'no such task');
    return task;
  }

  async render({ title, renderSeconds }) {
    if (this.closed) throw new TaskError(503, 'the service is stopping');
    if (this.tasks.filter((task) => !TERMINAL.has(task.status)).length >= MAX_OPEN_TASKS) {
      throw new TaskError(409, 'too many unfinished tasks');
    }
    const now = new Date().toISOString();
    const task = {
      id: crypto.randomUUID(),
      kind: 'render',
      title,
      status: 'queued',
      progress: 0,
      frames_done: 0,
      frames_total: 0,
      // Only an explicit pace is kept; otherwise the running service's applies.
      render_seconds: renderSeconds ?? null,
      resume_required: false,
      created_at: now,
      updated_at: now,
    };
    this.tasks.push(task);
    this.trim();
    await this.save();
    this.pump();
    return publicTask(task);
  }

  async resume(id) {
    const task = this.find(id);
    if (task.status !== 'interrupted') throw new TaskError(409, 'only an interrupted task can be resumed');
    if (this.closed) throw new TaskError(503, 'the service is stopping');
    Object.assign(task, { status: 'queued', resume_required: false, updated_at: new Date().toISOString() });
    await this.save();
    this.pump();
    return publicTask(task);
  }

  async stop(id) {
    const task = this.find(id);
    if (TERMINAL.has(task.status) || task.status === 'interrupted') return publicTask(task);
    await this.halt(task, 'interrupted');
    return publicTask(task);
  }

  async cancel(id) {
    const task = this.find(id);
    if (TERMINAL.has(task.status)) return publicTask(task);
    await this.halt(task, 'cancelled');
    return publicTask(task);
  }

  // Stops every unfinished task so that it can be resumed later; resolves
  // once the running render has parked and the records are saved.
  async stopAll() {
    const open = this.tasks.filter((task) => task.status === 'queued' || task.status === 'running');
    await Promise.all(open.map((task) => this.halt(task, 'interrupted')));
    await this.save();
    return open.length;
  }

  async close() {
    this.closed = true;
    await this.stopAll();
    await this.pumping;
    await this.saveChain;
  }

  async halt(task, outcome) {
    if (task.status === 'running' && this.current?.task === task) {
      this.current.outcome = outcome;
      this.current.abort.abort();
      await this.current.done;
      return;
    }
    this.settle(task, outcome);
    if (outcome === 'cancelled') await fsp.rm(this.partialFile(task), { force: true }).catch(() => {});
    await this.save();
  }

  settle(task, outcome) {
    task.status = outcome;
    task.resume_required = outcome === 'interrupted';
    task.updated_at = new Date().toISOString();
  }

  partialFile(task) {
    return path.join(this.paths.partial, `${task.id}.wav`);
  }

  pump() {
    if (this.pumping) return this.pumping;
    const loop = (async () => {
      // Never finish synchronously: the clean-up below must see `loop` stored.
      await null;
      for (;;) {
        const next = this.tasks.find((task) => task.status === 'queued');
        if (!next || this.closed) break;
        await this.run(next);
      }
    })().finally(() => {
      if (this.pumping === loop) this.pumping = null;
    });
    this.pumping = loop;
    return loop;
  }

  async run(task) {
    let finish;
    const current = { task, outcome: null, abort: new AbortController(), done: new Promise((resolve) => { finish = resolve; }) };
    this.current = current;
    Object.assign(task, { status: 'running', updated_at: new Date().toISOString() });
    task.started_at ??= task.updated_at;
    let handle = null;
    try {
      await this.save();
      const renderer = await this.createRenderer();
      const total = renderer.frames;
      const file = this.partialFile(task);
      handle = await fsp.open(file, fs.existsSync(file) ? 'r+' : 'w+', 0o600);
      const size = (await handle.stat()).size;
      // A crash may have left more samples than the record counts; the
      // record is the truth, so resume from the counted frames.
      let done = task.frames_total === total ? Math.min(task.frames_done, Math.max(0, Math.floor((size - WAV_HEADER_BYTES) / 2))) : 0;
      await handle.truncate(WAV_HEADER_BYTES + done * 2);
      await handle.write(wavHeader({ frames: total, sampleRate: renderer.sampleRate }), 0, WAV_HEADER_BYTES, 0);
      task.frames_total = total;
      const blocks = Math.ceil(total / BLOCK_FRAMES);
      const paceMs = ((task.render_seconds ?? this.renderSeconds) * 1000) / blocks;
      while (done < total && !current.abort.signal.aborted) {
        const started = this.clock.now();
        const count = Math.min(BLOCK_FRAMES, total - done);
        const samples = renderer.render(done, count);
        await handle.write(samples, 0, samples.length, WAV_HEADER_BYTES + done * 2);
        done += count;
        task.frames_done = done;
        task.progress = Math.round((done / total) * 1000) / 1000;
        task.updated_at = new Date().toISOString();
        this.saveSoon();
        const wait = paceMs - (this.clock.now() - started);
        if (wait > 0 && done < total) await this.clock.sleep(wait, current.abort.signal);
      }
      await handle.sync();
      await handle.close();
      handle = null;
      if (done < total) {
        const outcome = current.outcome ?? 'interrupted';
        this.settle(task, outcome);
        if (outcome === 'cancelled') await fsp.rm(file, { force: true });
      } else {
        const work = await this.works.adopt(file, { title: task.title, taskId: task.id, renderer });
        Object.assign(task, { status: 'complete', progress: 1, resume_required: false, work_id: work.id });
        task.updated_at = task.finished_at = new Date().toISOString();
      }
    } catch (error) {
      this.log?.error(`render task ${task.id} failed: ${error.message}`);
      if (handle) await handle.close().catch(() => {});
      Object.assign(task, { status: 'failed', resume_required: false, error: String(error.message).slice(0, 300), updated_at: new Date().toISOString() });
    } finally {
      this.current = null;
      await this.save();
      finish();
    }
  }

  trim() {
    const terminal = this.tasks.filter((task) => TERMINAL.has(task.status));
    const excess = terminal.length - MAX_KEPT_TASKS;
    if (excess > 0) {
      const drop = new Set(terminal.slice(0, excess));
      this.tasks = this.tasks.filter((task) => !drop.has(task));
    }
  }

  saveSoon() {
    if (this.clock.now() - this.lastSave >= SAVE_INTERVAL_MS) this.save();
  }

  // Saves are chained so that an older snapshot never lands after a newer one.
  save() {
    this.lastSave = this.clock.now();
    const snapshot = JSON.parse(JSON.stringify({ schema: TASKS_SCHEMA, tasks: this.tasks }));
    this.saveChain = this.saveChain.then(() => writeJsonAtomic(this.paths.tasks, snapshot)).catch((error) => {
      this.log?.error(`task records not saved: ${error.message}`);
    });
    return this.saveChain;
  }
}

function validRecord(task) {
  return task && isId(task.id) && task.kind === 'render' && STATUSES.has(task.status) && typeof task.title === 'string'
    && Number.isSafeInteger(task.frames_done) && task.frames_done >= 0 && Number.isSafeInteger(task.frames_total)
    && (task.render_seconds === null || (typeof task.render_seconds === 'number' && task.render_seconds >= 0 && task.render_seconds <= 600));
}

function publicTask(task) {
  const { id, kind, title, status, progress, resume_required, created_at, updated_at, started_at, finished_at, work_id, error } = task;
  return { id, kind, title, status, progress, resume_required, created_at, updated_at, started_at, finished_at, work_id, error };
}
