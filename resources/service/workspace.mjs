// The workspace storage folder: works, task records and exports. It records
// which signed release set it up, so a copy that cannot verify that release
// hands the user back to the copy that can.
import fsp from 'node:fs/promises';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { readJsonGuarded, writeJsonAtomic, ensurePrivateDirectory } from './fsutil.mjs';
import { checkStoragePath } from './paths.mjs';

export const WORKSPACE_SCHEMA = 'music.workspace/v1';

export class StorageError extends Error {
  constructor(reason) {
    super(reason);
    this.reason = reason;
  }
}

export class RecoveryRequired extends Error {
  constructor(application) {
    super('the workspace was set up by a release this copy cannot verify');
    this.application = application;
  }
}

// The application bundle around the resources folder (X.app/Contents/Resources).
export function applicationBundle(resourcesDir) {
  const contents = path.dirname(resourcesDir);
  if (path.basename(resourcesDir) !== 'Resources' || path.basename(contents) !== 'Contents') return null;
  const bundle = path.dirname(contents);
  return bundle.endsWith('.app') ? bundle : null;
}

export function workspacePaths(dir) {
  return {
    dir,
    meta: path.join(dir, 'workspace.json'),
    tasks: path.join(dir, 'tasks.json'),
    works: path.join(dir, 'works'),
    partial: path.join(dir, 'works', '.partial'),
    shares: path.join(dir, 'share-exports'),
    songbook: path.join(dir, 'songbook-exports'),
  };
}

async function checkUsableFolder(dir, create) {
  const problem = checkStoragePath(dir);
  if (problem) throw new StorageError(problem);
  let info = await fsp.lstat(dir).catch((error) => (error.code === 'ENOENT' ? null : Promise.reject(error)));
  if (!info) {
    if (!create) throw new StorageError('the folder does not exist');
    const parent = await fsp.lstat(path.dirname(dir)).catch(() => null);
    if (!parent?.isDirectory()) throw new StorageError('the parent folder does not exist');
    try {
      await fsp.mkdir(dir, { mode: 0o700 });
    } catch (error) {
      throw new StorageError(`the folder cannot be created (${error.code})`);
    }
    info = await fsp.lstat(dir);
  }
  if (info.isSymbolicLink()) throw new StorageError('the folder is a symbolic link');
  if (!info.isDirectory()) throw new StorageError('the path is not a folder');
  const probe = path.join(dir, `.lirano-probe-${crypto.randomUUID()}`);
  try {
    await fsp.writeFile(probe, 'probe', { mode: 0o600, flag: 'wx' });
  } catch (error) {
    throw new StorageError(`the folder is not writable (${error.code})`);
  } finally {
    await fsp.rm(probe, { force: true }).catch(() => {});
  }
}

// Opens (and with `create`, sets up) a workspace for this release.
export async function openWorkspace(dir, { release, resourcesDir, create = false }) {
  await checkUsableFolder(dir, create);
  const paths = workspacePaths(dir);
  let meta;
  try {
    meta = await readJsonGuarded(paths.meta, { schema: WORKSPACE_SCHEMA, sizeLimit: 65536 });
  } catch (error) {
    throw new StorageError(`the workspace record is unreadable (${error.message})`);
  }
  const application = applicationBundle(resourcesDir);
  const stamp = { version: release.version, key_id: release.keyId, ...(application ? { application } : {}) };
  if (!meta) {
    meta = { schema: WORKSPACE_SCHEMA, id: crypto.randomUUID(), created_at: new Date().toISOString(), release: stamp };
    await writeJsonAtomic(paths.meta, meta);
  } else {
    const recorded = meta.release ?? {};
    if (typeof recorded.key_id !== 'string' || !release.trustedKeys.has(recorded.key_id)) {
      throw new RecoveryRequired(typeof recorded.application === 'string' ? recorded.application : null);
    }
    if (recorded.version !== stamp.version || recorded.key_id !== stamp.key_id || recorded.application !== stamp.application) {
      meta = { ...meta, release: stamp, opened_at: new Date().toISOString() };
      await writeJsonAtomic(paths.meta, meta);
    }
  }
  for (const folder of [paths.works, paths.partial, paths.shares, paths.songbook]) await ensurePrivateDirectory(folder);
  return { dir, meta, paths };
}

// Whether a recorded application path names a verified earlier copy that is
// present and is not this very copy.
export function recoveryTarget(application, resourcesDir) {
  if (typeof application !== 'string' || !path.isAbsolute(application) || !application.endsWith('.app')) return null;
  const own = applicationBundle(resourcesDir);
  const normal = path.resolve(application);
  if (own && path.resolve(own) === normal) return null;
  try {
    if (!fs.statSync(normal).isDirectory()) return null;
  } catch {
    return null;
  }
  return normal;
}
