// Diagnostics go to a log file in the data root, and to standard error only
// when that is a terminal: the shell discards standard error, and once the
// shell is gone its pipe is broken, so writing there would only raise errors.
import fs from 'node:fs';
import path from 'node:path';

const MAX_LOG_BYTES = 1 << 20;
const toTerminal = Boolean(process.stderr.isTTY);

export class DiagnosticLog {
  constructor(file = null) {
    this.fd = null;
    if (!file) return;
    try {
      fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
      let flags = 'a';
      try {
        if (fs.statSync(file).size > MAX_LOG_BYTES) flags = 'w';
      } catch {}
      this.fd = fs.openSync(file, flags, 0o600);
    } catch {
      this.fd = null;
    }
  }

  write(level, message) {
    const line = `${new Date().toISOString()} [${process.pid}] ${level}: ${message}\n`;
    if (toTerminal) {
      try {
        process.stderr.write(line);
      } catch {}
    }
    if (this.fd !== null) {
      try {
        fs.writeSync(this.fd, line);
      } catch {}
    }
  }

  info(message) {
    this.write('info', message);
  }

  warn(message) {
    this.write('warn', message);
  }

  error(message) {
    this.write('error', message);
  }
}
