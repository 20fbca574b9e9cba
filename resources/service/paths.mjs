// Where the service keeps its data, and the patterns every identifier taken
// from a request or an argument must match before it becomes part of a path.
import os from 'node:os';
import path from 'node:path';

export const SERVICE_FOLDER = 'Lirano Music Service';
export const INSTALLATION_PROFILE_FOLDER = 'Lirano Music Overseas Desktop';
export const WORKSPACE_FOLDER = 'Lirano Music';

// The per-user container: the shell passes it; helper runs without it (the
// uninstall run) fall back to the same per-user data folder the shell uses.
export function containerDirectory(env = process.env) {
  const given = env.LIRANO_DESKTOP_CONTAINER;
  if (isCleanAbsolutePath(given)) return stripTrailingSlash(given);
  const xdg = env.XDG_DATA_HOME;
  if (isCleanAbsolutePath(xdg)) return stripTrailingSlash(xdg);
  const home = isCleanAbsolutePath(env.HOME) ? env.HOME : os.homedir();
  if (process.platform === 'darwin') return path.join(home, 'Library', 'Application Support');
  return path.join(home, '.local', 'share');
}

export function dataLayout(env = process.env) {
  const container = containerDirectory(env);
  const root = path.join(container, SERVICE_FOLDER);
  return {
    container,
    root,
    config: path.join(root, 'config.json'),
    control: path.join(root, 'control.json'),
    lock: path.join(root, 'service.lock'),
    devOptions: path.join(root, 'dev-options.json'),
    selftestLog: path.join(root, 'selftest.jsonl'),
    logs: path.join(root, 'logs'),
    serviceLog: path.join(root, 'logs', 'service.log'),
    defaultModels: path.join(root, 'models'),
    modelLedger: path.join(root, 'installed-models.json'),
    runtime: path.join(root, 'data', 'runtime'),
    languageSelection: path.join(root, 'data', 'runtime', 'language-packs', 'selection.json'),
    installationRecord: path.join(container, INSTALLATION_PROFILE_FOLDER, 'installation.json'),
  };
}

// In the user's music folder as the desktop names it (the shell passes it),
// else in ~/Music.
export function suggestedWorkspace(env = process.env) {
  const music = env.LIRANO_DESKTOP_MUSIC_DIRECTORY;
  if (isCleanAbsolutePath(music) && path.normalize(music) === music) return path.join(stripTrailingSlash(music), WORKSPACE_FOLDER);
  const home = isCleanAbsolutePath(env.HOME) ? env.HOME : os.homedir();
  return path.join(home, 'Music', WORKSPACE_FOLDER);
}

function stripTrailingSlash(p) {
  return p.length > 1 ? p.replace(/\/+$/, '') : p;
}

export function isCleanAbsolutePath(p) {
  return typeof p === 'string' && p.length > 0 && p.length <= 4096 && !p.includes('\0') && path.isAbsolute(p);
}

// A storage path from the shell: absolute, already normalised (no "." or
// ".." components, no doubled separators), and not the file-system root.
export function checkStoragePath(p) {
  if (!isCleanAbsolutePath(p)) return 'path must be absolute';
  const trimmed = stripTrailingSlash(p);
  if (trimmed === '/') return 'path must not be the file-system root';
  if (path.normalize(trimmed) !== trimmed) return 'path must be normalised';
  if (/[\u0000-\u001f\u007f]/.test(trimmed)) return 'path contains control characters';
  return null;
}

export const UUID_LOWER = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
export const UUID_ANY_CASE = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function isId(value) {
  return typeof value === 'string' && UUID_LOWER.test(value);
}
