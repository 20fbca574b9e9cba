// The uninstall run: stops the running service, removes what the flags ask
// for and reports progress and the outcome as status lines (the shell sends
// them to a log file). Only files this service created are removed; a folder
// the user chose is deleted only when nothing of the user's is left in it.
// The final report says where it acted and what it removed, so the shell can
// tell a removal from a run that found nothing.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { dataLayout } from './paths.mjs';
import { readLiveControl, controlRequest } from './control.mjs';
import { acquireLock, processAlive } from './lock.mjs';
import { loadConfig, saveConfig, modelsDirectory } from './config.mjs';
import { removeTree, pathExists, sha256File } from './fsutil.mjs';
import { MODEL_FILE, releaseModels } from './models.mjs';
import { recordedModels } from './ledger.mjs';
import { loadRelease } from './release.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WORKSPACE_ENTRIES = ['works', 'share-exports', 'songbook-exports', 'tasks.json', 'workspace.json'];
const PROGRAM_ENTRIES = ['logs', 'selftest.jsonl', 'control.json', 'dev-options.json'];

const TEXT = {
  invalid: '卸载参数无效，未删除任何内容。',
  checking: '正在检查本机数据…',
  stopping: '正在停止本机任务并释放模型…',
  stillRunning: '本机服务仍在运行，无法安全清理。请稍后重试，未删除任何内容。',
  models: '正在删除已下载的模块、模型及其缓存…',
  personal: '正在删除个人作品、音色和备份…',
  program: '正在清理本机服务数据…',
  finishing: '本机数据清理完成。',
  failed: '本机清理未完成，部分文件无法删除，其余文件保留。',
};

export function checkUninstallFlags(flags) {
  if (!flags.confirmed) return false;
  if (flags.removePersonalData) return flags.deleteConfirmation === 'DELETE';
  return flags.deleteConfirmation === null;
}

export async function runUninstall({ env, status, flags, resourcesDir }) {
  if (!checkUninstallFlags(flags)) {
    status.send('error', { message: TEXT.invalid });
    return 2;
  }
  const layout = dataLayout(env);
  const dataRootFound = await pathExists(layout.root).catch(() => false);
  const counters = { removed_bytes: 0, removed_files: 0 };
  const removed = { models: 0, personal_data: 0, program_data: 0 };
  let lastReport = 0;
  let phase = 'checking';
  const report = (message, force = true) => {
    const now = Date.now();
    if (!force && now - lastReport < 200) return;
    lastReport = now;
    status.send('uninstall_progress', { phase, message, ...counters });
  };
  const counted = (message, area) => (bytes) => {
    counters.removed_files += 1;
    counters.removed_bytes += bytes;
    removed[area] += 1;
    report(message, false);
  };

  report(TEXT.checking);
  let config;
  try {
    config = await loadConfig(layout);
  } catch {
    config = { workspace_directory: null, models_directory: null };
  }

  phase = 'stopping';
  report(TEXT.stopping);
  let lock = null;
  try {
    const control = await readLiveControl(layout).catch(() => null);
    if (control) {
      await controlRequest(control, 'POST', '/api/control/quit', {}, 5000).catch(() => {});
      const end = Date.now() + 20000;
      while (processAlive(control.pid) && Date.now() < end) await sleep(50);
    }
    // Holding the service lock keeps a new service from starting while its
    // files are being removed.
    if (await pathExists(layout.root)) {
      lock = await acquireLock(layout.lock);
      if (!lock) {
        status.send('error', { message: TEXT.stillRunning });
        return 1;
      }
    }
  } catch {
    status.send('error', { message: TEXT.stillRunning });
    return 1;
  }

  try {
    if (flags.removeModels) {
      phase = 'removing_models';
      report(TEXT.models);
      await removeModels(layout, config, resourcesDir, counted(TEXT.models, 'models'));
    }
    if (flags.removePersonalData) {
      phase = 'removing_personal_data';
      report(TEXT.personal);
      if (config.workspace_directory) await removeWorkspace(config.workspace_directory, counted(TEXT.personal, 'personal_data'));
    }
    phase = 'removing_program';
    report(TEXT.program);
    const onRemoved = counted(TEXT.program, 'program_data');
    for (const name of PROGRAM_ENTRIES) await removeTree(path.join(layout.root, name), onRemoved);
    if (flags.removeModels && flags.removePersonalData) {
      await removeTree(path.join(layout.root, 'data'), onRemoved);
      await removeTree(layout.config, onRemoved);
      await removeInstallationRecord(layout, onRemoved);
    } else if (await pathExists(layout.config)) {
      await saveConfig(layout, {
        workspace_directory: flags.removePersonalData ? null : config.workspace_directory,
        models_directory: flags.removeModels ? null : config.models_directory,
      });
    }
  } catch {
    lock?.release();
    status.send('error', { message: TEXT.failed, ...counters });
    return 1;
  }
  lock?.release();
  if (flags.removeModels && flags.removePersonalData) await fsp.rmdir(layout.root).catch(() => {});
  phase = 'finishing';
  report(TEXT.finishing);
  status.send('uninstalled', {
    models_preserved: !flags.removeModels,
    personal_data_preserved: !flags.removePersonalData,
    container: layout.container,
    data_root: layout.root,
    data_root_found: dataRootFound,
    removed,
    ...counters,
  });
  return 0;
}

// The default folder lies inside the service's private data root, so every
// model folder in it is the service's own. Anywhere else (a folder the user
// chose, perhaps shared with other programs) only files the record names
// are removed, and only while they hold the recorded bytes; the current
// folder's files are also recognised by the release's own models, which
// covers installs from before the record. A folder goes only when empty.
// The record is only a file in the data root that anyone may edit: it
// names which of the models folder's files were ours, never where to act.
// An entry counts only when its folder is, resolved, the models folder
// itself, and nothing is removed outside that folder.
async function removeModels(layout, config, resourcesDir, onRemoved) {
  await removeEveryModelFolder(layout.defaultModels, onRemoved);
  const configured = modelsDirectory(layout, config);
  const folder = configured === layout.defaultModels ? null : await realFolder(configured);
  if (folder) {
    const digests = new Map();
    const add = (id, sha256) => {
      if (!digests.has(id)) digests.set(id, new Set());
      digests.get(id).add(sha256);
    };
    for (const model of await releaseModelDigests(resourcesDir)) add(model.id, model.sha256);
    for (const entry of (await recordedModels(layout).catch(() => null)) ?? []) {
      if ((await fsp.realpath(entry.directory).catch(() => null)) === folder) add(entry.id, entry.sha256);
    }
    for (const [id, sha256s] of digests) await removeRecordedModel(path.join(folder, id), sha256s, onRemoved);
    await fsp.rmdir(folder).catch(() => {});
  }
  await removeTree(layout.modelLedger, onRemoved);
}

// The folder's resolved path, or null when it is missing or not a folder.
async function realFolder(folder) {
  const resolved = await fsp.realpath(folder).catch(() => null);
  const info = resolved && (await fsp.lstat(resolved).catch(() => null));
  return info?.isDirectory() ? resolved : null;
}

async function removeEveryModelFolder(folder, onRemoved) {
  // A link in the data root's place of the folder leads elsewhere: not ours.
  if ((await fsp.lstat(folder).catch(() => null))?.isSymbolicLink()) return;
  const names = await fsp.readdir(folder).catch((error) => (error.code === 'ENOENT' ? null : Promise.reject(error)));
  if (names === null) return;
  for (const name of names) {
    const entry = path.join(folder, name);
    const info = await fsp.lstat(entry);
    if (info.isDirectory() && (await pathExists(path.join(entry, MODEL_FILE)))) await removeTree(entry, onRemoved);
  }
  await fsp.rmdir(folder).catch(() => {});
}

const MODEL_WRITE_LEFTOVER = /^\.model\.json\.[0-9a-f-]{36}\.tmp$/;

async function removeRecordedModel(folder, sha256s, onRemoved) {
  const info = await fsp.lstat(folder).catch(() => null);
  if (!info?.isDirectory()) return;
  const file = path.join(folder, MODEL_FILE);
  const fileInfo = await fsp.lstat(file).catch(() => null);
  if (fileInfo?.isFile() && sha256s.has(await sha256File(file))) await removeTree(file, onRemoved);
  for (const name of await fsp.readdir(folder)) {
    if (MODEL_WRITE_LEFTOVER.test(name)) await removeTree(path.join(folder, name), onRemoved);
  }
  await fsp.rmdir(folder).catch(() => {});
}

async function releaseModelDigests(resourcesDir) {
  if (!resourcesDir) return [];
  try {
    return releaseModels((await loadRelease(resourcesDir)).files);
  } catch {
    return [];
  }
}

async function removeWorkspace(dir, onRemoved) {
  const info = await fsp.lstat(dir).catch(() => null);
  if (!info?.isDirectory()) return;
  for (const name of WORKSPACE_ENTRIES) await removeTree(path.join(dir, name), onRemoved);
  for (const name of await fsp.readdir(dir)) {
    if (/^\.(workspace|tasks)\.json\..*\.tmp$/.test(name)) await removeTree(path.join(dir, name), onRemoved);
  }
  await fsp.rmdir(dir).catch(() => {});
}

async function removeInstallationRecord(layout, onRemoved) {
  try {
    const record = JSON.parse(await fsp.readFile(layout.installationRecord, 'utf8'));
    if (record?.root !== layout.root) return;
  } catch {
    return;
  }
  await removeTree(layout.installationRecord, onRemoved);
  await fsp.rmdir(path.dirname(layout.installationRecord)).catch(() => {});
}
