// One service per data root. The lock is a file created exclusively; a lock
// left by a process that no longer exists is taken over.
import fs from 'node:fs';
import fsp from 'node:fs/promises';

// A process that has ended but whose parent has not collected it yet (a
// zombie) still answers kill(pid, 0); it holds nothing any more, so it counts
// as gone. Where /proc cannot tell, the signal test is all there is.
export function processAlive(pid) {
  if (!Number.isSafeInteger(pid) || pid <= 0) return false;
  try {
    process.kill(pid, 0);
  } catch (error) {
    if (error.code !== 'EPERM') return false;
  }
  const state = processState(pid);
  return state !== 'Z' && state !== 'X';
}

// The one-letter state from /proc/<pid>/stat, or null where there is none.
// The command name in parentheses may itself hold blanks and parentheses,
// so the state is the first field after the last ')'.
export function processState(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  } catch (error) {
    return error.code === 'ENOENT' && fs.existsSync('/proc/self/stat') ? 'X' : null;
  }
  const end = text.lastIndexOf(')');
  if (end < 0) return null;
  return text.slice(end + 1).trim().split(' ')[0] || null;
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
