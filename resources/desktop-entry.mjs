// Lirano Music local service. Invoked as:
//   node desktop-entry.mjs <resources> [run arguments]
// Standard output carries "LIRANO_DESKTOP " status lines only; everything
// else goes to standard error and the service log. See service/README.md.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseRunArguments } from './service/args.mjs';
import { StatusWriter } from './service/status.mjs';

const status = new StatusWriter(process.stdout);

async function main(argv) {
  const [resourcesArg, ...runArgs] = argv;
  const resourcesDir = path.resolve(resourcesArg ?? path.dirname(fileURLToPath(import.meta.url)));
  const mode = parseRunArguments(runArgs);
  const env = process.env;
  switch (mode.mode) {
    case 'run': {
      const { runConnection } = await import('./service/run.mjs');
      return runConnection({ resourcesDir, env, status, startup: mode.startup });
    }
    case 'query': {
      const { runQuery } = await import('./service/helpers.mjs');
      return runQuery({ env, status });
    }
    case 'quit': {
      const { runQuit } = await import('./service/helpers.mjs');
      return runQuit({ env, status });
    }
    case 'stop-tasks':
    case 'stop-local-tasks': {
      const { runStopTasks } = await import('./service/helpers.mjs');
      return runStopTasks({ env, status });
    }
    case 'storage-directory': {
      const { runStorageDirectory } = await import('./service/helpers.mjs');
      return runStorageDirectory({ env, status, resourcesDir, path: mode.path });
    }
    case 'set-model-directory': {
      const { runSetModelDirectory } = await import('./service/helpers.mjs');
      return runSetModelDirectory({ env, status, resourcesDir, path: mode.path, confirmed: mode.confirmed });
    }
    case 'uninstall': {
      const { runUninstall } = await import('./service/uninstall.mjs');
      return runUninstall({ env, status, flags: mode, resourcesDir });
    }
    default:
      note(mode.message);
      status.send('error', { message: '本机服务收到无效的启动参数。' });
      return 2;
  }
}

// Standard error may be a pipe nobody reads any more (the shell is gone);
// its errors must not turn into exceptions.
process.stderr.on('error', () => {});

function note(text) {
  if (!process.stderr.isTTY) return;
  try {
    process.stderr.write(`${text}\n`);
  } catch {}
}

let exiting = false;

// Ends the process once the status lines are out, or after a second at most
// when standard output no longer drains.
function exit(code) {
  if (exiting) return;
  exiting = true;
  setTimeout(() => process.exit(code), 1000).unref();
  status.flush().then(() => process.exit(code));
}

function crash(error) {
  note(`failed: ${error?.stack ?? error}`);
  if (exiting) return;
  status.send('error', { message: '本机服务已中断，原数据已保留。' });
  exit(1);
}

process.on('uncaughtException', crash);
process.on('unhandledRejection', (error) => note(`unhandled: ${error?.stack ?? error}`));

main(process.argv.slice(2)).then((code) => exit(Number.isInteger(code) ? code : 0), crash);
