// Diagnostics go to standard error (which the shell discards) and to a log
// file in the data root; standard output carries status lines only.
import fs from 'node:fs';
import path from 'node:path';

const MAX_LOG_BYTES = 1 << 20;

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
    try {
      process.stderr.write(line);
    } catch {}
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
