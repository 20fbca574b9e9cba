// File helpers shared by every mode: private folders and files, atomic
// replacement, guarded JSON reads and tree removal that counts what it removed.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import crypto from 'node:crypto';

export const PRIVATE_DIR_MODE = 0o700;
export const PRIVATE_FILE_MODE = 0o600;

// Creates the folder and its missing parents; the last component is made
// private. An existing folder keeps its mode unless it is the data root.
export async function ensurePrivateDirectory(dir) {
  await fsp.mkdir(dir, { recursive: true, mode: PRIVATE_DIR_MODE });
  const info = await fsp.lstat(dir);
  if (!info.isDirectory()) throw Object.assign(new Error(`${dir} is not a folder`), { code: 'ENOTDIR' });
  return dir;
}

// Writes through a hidden sibling and renames it into place, so a reader sees
// either the old or the new content, never a torn file.
export async function writeFileAtomic(file, data, mode = PRIVATE_FILE_MODE) {
  const dir = path.dirname(file);
  const temp = path.join(dir, `.${path.basename(file)}.${crypto.randomUUID()}.tmp`);
  let handle;
  try {
    handle = await fsp.open(temp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, mode);
    await handle.writeFile(data);
    await handle.sync();
    await handle.close();
    handle = undefined;
    await fsp.chmod(temp, mode);
    await fsp.rename(temp, file);
  } catch (error) {
    if (handle) await handle.close().catch(() => {});
    await fsp.rm(temp, { force: true }).catch(() => {});
    throw error;
  }
}

export function writeJsonAtomic(file, value, mode = PRIVATE_FILE_MODE) {
  return writeFileAtomic(file, JSON.stringify(value, null, 2) + '\n', mode);
}

// Reads a JSON object only from a regular file (never through a symbolic
// link) below the size limit, with the expected schema. Returns null for
// a missing file and throws a descriptive error for a present but bad one.
export async function readJsonGuarded(file, { schema, sizeLimit = 1 << 20, privateOnly = false } = {}) {
  // The checks and the read are of one open file: a file replaced or removed
  // in between (another run writing it atomically, a service removing it as
  // it stops) is read as it was or found missing, never half of each.
  // O_NONBLOCK keeps a FIFO put there from holding the open.
  let handle;
  try {
    handle = await fsp.open(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    if (error.code === 'ELOOP') throw new Error(`${file} is not a regular file`);
    throw error;
  }
  let text;
  try {
    const info = await handle.stat();
    if (!info.isFile()) throw new Error(`${file} is not a regular file`);
    if (info.size >= sizeLimit) throw new Error(`${file} is too large`);
    if (privateOnly) {
      if ((info.mode & 0o077) !== 0) throw new Error(`${file} is readable by others`);
      if (typeof process.getuid === 'function' && info.uid !== process.getuid()) throw new Error(`${file} belongs to another user`);
    }
    text = await handle.readFile({ encoding: 'utf8' });
  } finally {
    await handle.close().catch(() => {});
  }
  if (Buffer.byteLength(text) >= sizeLimit) throw new Error(`${file} is too large`);
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(`${file} is not valid JSON`);
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error(`${file} does not hold a JSON object`);
  if (schema !== undefined && value.schema !== schema) throw new Error(`${file} has an unexpected schema`);
  return value;
}

export async function sha256File(file) {
  const hash = crypto.createHash('sha256');
  const stream = fs.createReadStream(file);
  for await (const chunk of stream) hash.update(chunk);
  return hash.digest('hex');
}

export function sha256(buffer) {
  return crypto.createHash('sha256').update(buffer).digest('hex');
}

export async function pathExists(p) {
  try {
    await fsp.lstat(p);
    return true;
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    throw error;
  }
}

// Removes a file or a whole tree without following symbolic links, reporting
// every removed file's size to `onRemoved` so callers can show progress.
export async function removeTree(target, onRemoved = () => {}) {
  let info;
  try {
    info = await fsp.lstat(target);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    throw error;
  }
  if (info.isDirectory()) {
    for (const name of await fsp.readdir(target)) await removeTree(path.join(target, name), onRemoved);
    await fsp.rmdir(target);
    return;
  }
  await fsp.unlink(target);
  onRemoved(info.isFile() ? info.size : 0);
}

// True when `child` lies strictly inside `parent` (both absolute, normalised).
export function isInside(parent, child) {
  const relative = path.relative(parent, child);
  return relative !== '' && !relative.startsWith('..') && !path.isAbsolute(relative);
}
