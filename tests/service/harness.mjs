// Runs the real service as child processes in private temporary folders and
// reads its status lines. Every line a run prints is checked for the status
// line format, so a stray console.log anywhere fails the test that caused it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const resourcesDir = path.join(repoRoot, 'resources');
export const entry = path.join(resourcesDir, 'desktop-entry.mjs');
const PREFIX = 'LIRANO_DESKTOP ';

export function parseStatusLine(line) {
  assert.ok(line.startsWith(PREFIX), `stdout line without the status prefix: ${JSON.stringify(line)}`);
  const body = JSON.parse(line.slice(PREFIX.length));
  assert.ok(body && typeof body === 'object' && !Array.isArray(body), `status body is not an object: ${line}`);
  assert.equal(typeof body.type, 'string', `status line without a type: ${line}`);
  return body;
}

// A private sandbox: home, container and data root, removed after the test.
export async function sandbox(t, { workspace = false, options = null, env = {} } = {}) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'lirano-service-test-'));
  t.after(() => fsp.rm(dir, { recursive: true, force: true, maxRetries: 3 }));
  const home = path.join(dir, 'home');
  const container = path.join(dir, 'container');
  await fsp.mkdir(path.join(home, 'Music'), { recursive: true });
  await fsp.mkdir(container);
  const root = path.join(container, 'Lirano Music Service');
  const box = {
    dir,
    home,
    container,
    root,
    workspaceDir: path.join(home, 'Music', 'Lirano Music'),
    env: {
      PATH: process.env.PATH,
      HOME: home,
      TMPDIR: dir,
      LANG: 'C.UTF-8',
      LIRANO_DESKTOP_CONTAINER: container,
      LIRANO_SERVICE_OWNER_POLL_MS: '50',
      LIRANO_SERVICE_MP4_CHUNK_DELAY_MS: '0',
      ...env,
    },
    children: new Set(),
  };
  t.after(() => {
    for (const child of box.children) child.kill('SIGKILL');
  });
  if (workspace) {
    await fsp.mkdir(box.workspaceDir, { mode: 0o700 });
    await fsp.mkdir(root, { recursive: true, mode: 0o700 });
    await fsp.writeFile(path.join(root, 'config.json'), JSON.stringify({ schema: 'music.service-config/v1', workspace_directory: box.workspaceDir, models_directory: null }));
  }
  if (options) {
    await fsp.mkdir(root, { recursive: true, mode: 0o700 });
    await fsp.writeFile(path.join(root, 'dev-options.json'), JSON.stringify(options));
  }
  return box;
}

// A long-running service process (no arguments or --run).
export function startService(box, args = [], { env = {}, resources = resourcesDir } = {}) {
  const child = spawn(process.execPath, [path.join(resources, 'desktop-entry.mjs'), resources, ...args], {
    env: { ...box.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  box.children.add(child);
  const service = {
    child,
    messages: [],
    stderr: '',
    waiters: [],
    exited: new Promise((resolve) => child.on('exit', (code, signal) => {
      box.children.delete(child);
      resolve({ code, signal });
    })),
  };
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let index;
    while ((index = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, index);
      buffer = buffer.slice(index + 1);
      const message = parseStatusLine(line);
      service.messages.push(message);
      for (const waiter of [...service.waiters]) waiter();
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    service.stderr += chunk;
  });
  // Resolves with the first message (from the start) matching `predicate`.
  service.waitFor = (predicate, timeoutMs = 8000) => new Promise((resolve, reject) => {
    const check = () => {
      const found = service.messages.find(predicate);
      if (found) {
        cleanup();
        resolve(found);
      }
    };
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`no matching status line within ${timeoutMs} ms; got ${JSON.stringify(service.messages)}; log ${service.logTail()}`));
    }, timeoutMs);
    const onExit = () => setTimeout(() => {
      if (!service.messages.find(predicate)) {
        cleanup();
        reject(new Error(`service exited without a matching status line; got ${JSON.stringify(service.messages)}; log ${service.logTail()}`));
      }
    }, 50);
    const cleanup = () => {
      clearTimeout(timer);
      service.waiters = service.waiters.filter((waiter) => waiter !== check);
    };
    service.waiters.push(check);
    service.exited.then(onExit);
    check();
  });
  // The service writes its diagnostics to its log file, not to standard error.
  service.logTail = () => {
    try {
      return fs.readFileSync(path.join(box.root, 'logs', 'service.log'), 'utf8').slice(-2000);
    } catch {
      return '';
    }
  };
  service.ready = () => service.waitFor((message) => message.type === 'ready');
  return service;
}

// A run that ends by itself; resolves with its exit code and messages.
export function runHelper(box, args, { env = {}, resources = resourcesDir, timeoutMs = 25000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(resources, 'desktop-entry.mjs'), resources, ...args], {
      env: { ...box.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    box.children.add(child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
    });
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`helper ${args.join(' ')} did not end; stdout ${stdout}; stderr ${stderr}`));
    }, timeoutMs);
    child.on('exit', (code) => {
      clearTimeout(timer);
      box.children.delete(child);
      try {
        assert.ok(stdout === '' || stdout.endsWith('\n'), `unterminated status line: ${JSON.stringify(stdout)}`);
        const messages = stdout.split('\n').filter(Boolean).map(parseStatusLine);
        resolve({ code, messages, types: messages.map((message) => message.type), stderr });
      } catch (error) {
        reject(error);
      }
    });
  });
}

// A service that is ready with its workspace; returns it with its origin.
export async function readyService(t, boxOptions = {}) {
  const box = await sandbox(t, { workspace: true, ...boxOptions });
  const service = startService(box);
  const ready = await service.ready();
  return { box, service, origin: ready.origin, ready };
}

export function request(origin, pathName, { method = 'GET', headers = {}, body, host } = {}) {
  const url = new URL(pathName, origin);
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? null : Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1',
      port: url.port,
      method,
      path: url.pathname + url.search,
      headers: { host: host ?? url.host, ...(payload ? { 'content-length': payload.length } : {}), ...headers },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const buffer = Buffer.concat(chunks);
        let json = null;
        try {
          json = JSON.parse(buffer.toString('utf8'));
        } catch {}
        resolve({ status: response.statusCode, headers: response.headers, body: buffer, json });
      });
    });
    req.on('error', reject);
    req.end(payload ?? undefined);
  });
}

// POST /api/call as the page does it.
export async function call(origin, capability, args = {}, { originHeader = origin } = {}) {
  const answer = await request(origin, '/api/call', {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...(originHeader === null ? {} : { origin: originHeader }) },
    body: { capability, arguments: args },
  });
  return answer;
}

export async function callOk(origin, capability, args = {}) {
  const answer = await call(origin, capability, args);
  assert.equal(answer.status, 200, `${capability}: ${answer.status} ${answer.body}`);
  return answer.json;
}

export async function waitUntil(check, { timeoutMs = 10000, intervalMs = 40, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// A child of this test process that has ended but is not reaped yet is a
// zombie: it has stopped, whatever kill(pid, 0) says.
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    if (error.code !== 'EPERM') return false;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    const state = stat.slice(stat.lastIndexOf(')') + 1).trim().split(' ')[0];
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

export function readControl(box) {
  return JSON.parse(fs.readFileSync(path.join(box.root, 'control.json'), 'utf8'));
}

// Every test gets a deadline, so a hang fails with a message instead of
// stalling the whole run.
export const LIMIT = { timeout: 60000 };
