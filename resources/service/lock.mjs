// One service per data root. The lock is a file created exclusively; a lock
// left by a process that no longer exists is taken over.
import fs from 'node:fs';
import fsp from 'node:fs/promises';

export function processAlive(pid) {
  if (!Number.isSafeInteger(pid) || pid <= 0) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

export async function acquireLock(file) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    try {
      const handle = await fsp.open(file, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
      await handle.writeFile(JSON.stringify({ pid: process.pid, started_at: new Date().toISOString() }));
      await handle.close();
      return { file, release: () => releaseLock(file) };
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    const holder = await lockHolder(file);
    if (holder !== null && processAlive(holder)) return null;
    // Stale: rename it away first so two contenders cannot both remove a
    // lock that the other has just created.
    const stale = `${file}.stale-${process.pid}`;
    try {
      await fsp.rename(file, stale);
      await fsp.rm(stale, { force: true });
    } catch {}
  }
  return null;
}

async function lockHolder(file) {
  try {
    const info = await fsp.lstat(file);
    if (!info.isFile() || info.size > 4096) return null;
    const pid = JSON.parse(await fsp.readFile(file, 'utf8'))?.pid;
    return Number.isSafeInteger(pid) ? pid : null;
  } catch {
    return null;
  }
}

function releaseLock(file) {
  try {
    const pid = JSON.parse(fs.readFileSync(file, 'utf8'))?.pid;
    if (pid === process.pid) fs.unlinkSync(file);
  } catch {}
}
