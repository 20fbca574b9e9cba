// Helper runs: short processes that find the running service through its
// control file, ask it for something on the loopback address, report with
// status lines and exit. Without a running service they act on the stored
// data directly where that is safe.
import { dataLayout, checkStoragePath } from './paths.mjs';
import { readLiveControl, controlRequest } from './control.mjs';
import { textsFor, startLocale } from './messages.mjs';
import { processAlive } from './lock.mjs';
import { loadRelease } from './release.mjs';
import { loadConfig, saveConfig, modelsDirectory } from './config.mjs';
import { openWorkspace, RecoveryRequired, recoveryTarget } from './workspace.mjs';
import { copyModels } from './models.mjs';
import { recordModel } from './ledger.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Longer than the shell's own cleanup deadline, so a slow cleanup is ended by
// the shell's deadline rather than by this helper giving up first.
const QUIT_DEADLINE_MS = 30000;
const STOP_DEADLINE_MS = 15000;

function context(env) {
  const layout = dataLayout(env);
  return { layout, texts: textsFor(startLocale(env, layout)) };
}

// The running service, null when none runs, or an "error" line and null
// when its control file cannot be trusted.
async function findService(layout, status, texts) {
  try {
    return { control: await readLiveControl(layout) };
  } catch {
    status.send('error', { message: texts.serviceUnreachable });
    return null;
  }
}

// The service's own explanation of a refusal, or the generic text when it
// failed itself or could not be reached.
function refusal(error, texts) {
  return error.status >= 400 && error.status < 500 ? error.message : texts.serviceUnreachable;
}

async function ask(control, method, path, body, timeoutMs) {
  const answer = await controlRequest(control, method, path, body, timeoutMs);
  if (answer.status < 200 || answer.status > 299) {
    const error = new Error(answer.json?.error?.message ?? `control answer ${answer.status}`);
    error.status = answer.status;
    throw error;
  }
  return answer.json ?? {};
}

export async function runQuery({ env, status }) {
  const { layout, texts } = context(env);
  const found = await findService(layout, status, texts);
  if (!found) return 1;
  if (!found.control) {
    status.send('lifecycle', { active_tasks: 0, running: false });
    return 0;
  }
  try {
    const answer = await ask(found.control, 'GET', '/api/control/status', undefined, 3000);
    status.send('lifecycle', { active_tasks: Number.isSafeInteger(answer.active_tasks) ? answer.active_tasks : 0, running: true, state: answer.state });
    return 0;
  } catch {
    status.send('error', { message: texts.serviceUnreachable });
    return 1;
  }
}

async function waitGone(pid, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (processAlive(pid)) {
    if (Date.now() > end) return false;
    await sleep(50);
  }
  return true;
}

export async function runQuit({ env, status }) {
  const { layout, texts } = context(env);
  const found = await findService(layout, status, texts);
  if (!found) return 1;
  if (!found.control) {
    status.send('quit_result', { stopped: true, running: false });
    return 0;
  }
  try {
    await ask(found.control, 'POST', '/api/control/quit', {}, 5000);
  } catch {
    status.send('error', { message: texts.serviceUnreachable, stopped: false });
    return 1;
  }
  if (!(await waitGone(found.control.pid, QUIT_DEADLINE_MS))) {
    status.send('error', { message: texts.quitTimeout, stopped: false });
    return 1;
  }
  status.send('quit_result', { stopped: true, running: true });
  return 0;
}

export async function runStopTasks({ env, status }) {
  const { layout, texts } = context(env);
  const found = await findService(layout, status, texts);
  if (!found) return 1;
  if (!found.control) {
    status.send('task_stop_accepted', { tasks: 0 });
    status.send('task_stop_result', { confirmed: true, stopped_tasks: 0 });
    return 0;
  }
  let accepted;
  try {
    accepted = await ask(found.control, 'POST', '/api/control/stop-tasks', {}, 5000);
  } catch {
    status.send('error', { message: texts.serviceUnreachable });
    return 1;
  }
  const tasks = Number.isSafeInteger(accepted.tasks) ? accepted.tasks : 0;
  status.send('task_stop_accepted', { tasks });
  const end = Date.now() + STOP_DEADLINE_MS;
  for (;;) {
    let answer = null;
    try {
      answer = await ask(found.control, 'GET', '/api/control/status', undefined, 3000);
    } catch {
      // A service that ended meanwhile has no running tasks left.
      if (!processAlive(found.control.pid)) {
        status.send('task_stop_result', { confirmed: true, stopped_tasks: tasks });
        return 0;
      }
    }
    if (answer && answer.running_tasks === 0 && answer.active_tasks === 0) {
      status.send('task_stop_result', { confirmed: true, stopped_tasks: tasks });
      return 0;
    }
    if (Date.now() > end) {
      status.send('task_stop_result', { confirmed: false, stopped_tasks: 0 });
      return 0;
    }
    await sleep(100);
  }
}

export async function runStorageDirectory({ env, status, resourcesDir, path }) {
  const { layout, texts } = context(env);
  if (checkStoragePath(path)) {
    status.send('error', { message: texts.storageUnusable });
    return 1;
  }
  status.send('progress', { message: texts.preparingStorage });
  const found = await findService(layout, status, texts);
  if (!found) return 1;
  if (found.control) {
    try {
      await ask(found.control, 'POST', '/api/control/storage', { path }, 30000);
    } catch (error) {
      status.send('error', { message: refusal(error, texts) });
      return 1;
    }
    status.send('progress', { message: texts.storageReady });
    return 0;
  }
  // No service runs: set the workspace up and remember it for the next start.
  try {
    const release = await loadRelease(resourcesDir);
    await openWorkspace(path, { release, resourcesDir, create: true });
    const config = await loadConfig(layout);
    await saveConfig(layout, { ...config, workspace_directory: path });
  } catch (error) {
    if (error instanceof RecoveryRequired) {
      status.send('error', { message: recoveryTarget(error.application, resourcesDir) ? texts.recoverSignature : texts.recoverUnavailable });
    } else {
      status.send('error', { message: texts.storageUnusable });
    }
    return 1;
  }
  status.send('error', { message: texts.storageSavedNotRunning, storage_saved: true });
  return 1;
}

export async function runSetModelDirectory({ env, status, resourcesDir, path, confirmed }) {
  const { layout, texts } = context(env);
  if (!confirmed) {
    status.send('error', { message: texts.modelsNeedConfirm });
    return 1;
  }
  if (checkStoragePath(path)) {
    status.send('error', { message: texts.modelsFailed });
    return 1;
  }
  status.send('progress', { message: texts.modelsMoving });
  const found = await findService(layout, status, texts);
  if (!found) return 1;
  if (found.control) {
    try {
      const answer = await ask(found.control, 'POST', '/api/control/models', { path }, 120000);
      status.send('storage_updated', { models_directory: answer.models_directory, copied: answer.copied ?? 0 });
      return 0;
    } catch (error) {
      status.send('error', { message: refusal(error, texts) });
      return 1;
    }
  }
  try {
    const release = await loadRelease(resourcesDir);
    const config = await loadConfig(layout);
    const result = await copyModels(modelsDirectory(layout, config), path, release.files, (to, id, sha256) => recordModel(layout, to, id, sha256));
    await saveConfig(layout, { ...config, models_directory: path });
    status.send('storage_updated', { models_directory: path, copied: result.copied });
    return 0;
  } catch {
    status.send('error', { message: texts.modelsFailed });
    return 1;
  }
}
