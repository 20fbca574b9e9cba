// The only writer of standard output: one "LIRANO_DESKTOP " line per message,
// compact JSON of one object, ended by a line feed.
export const STATUS_PREFIX = 'LIRANO_DESKTOP ';

export class StatusWriter {
  constructor(stream = process.stdout) {
    this.stream = stream;
    this.closed = false;
    // A shell that went away closes the pipe; later lines are simply lost.
    stream.on?.('error', () => {
      this.closed = true;
    });
  }

  send(type, fields = {}) {
    const body = { type, ...fields };
    body.type = type;
    const line = STATUS_PREFIX + JSON.stringify(body) + '\n';
    if (this.closed) return;
    try {
      this.stream.write(line);
    } catch {
      this.closed = true;
    }
  }

  // Resolves once everything written so far has reached the stream.
  flush() {
    if (this.closed) return Promise.resolve();
    return new Promise((resolve) => {
      try {
        this.stream.write('', () => resolve());
      } catch {
        resolve();
      }
    });
  }
}

export function formatStatusLine(type, fields = {}) {
  return STATUS_PREFIX + JSON.stringify({ type, ...fields, type }) + "\n";
}
