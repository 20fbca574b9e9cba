// Turns the run arguments into a mode. Anything the parser does not know is
// refused rather than guessed, so a typo never starts a destructive mode.
const SINGLE_FLAG_MODES = new Map([
  ['--run', 'run'],
  ['--query', 'query'],
  ['--quit', 'quit'],
  ['--stop-tasks', 'stop-tasks'],
  ['--stop-local-tasks', 'stop-local-tasks'],
]);

const UNINSTALL_FLAGS = new Set(['--remove-program', '--confirmed', '--remove-models', '--remove-personal-data', '--delete-confirmation']);

export function parseRunArguments(args) {
  if (args.length === 0) return { mode: 'run', startup: true };
  const [first] = args;
  if (SINGLE_FLAG_MODES.has(first)) {
    if (args.length !== 1) return invalid(`${first} takes no further arguments`);
    const mode = SINGLE_FLAG_MODES.get(first);
    return mode === 'run' ? { mode, startup: false } : { mode };
  }
  if (first === '--storage-directory') {
    if (args.length !== 2) return invalid('--storage-directory takes exactly one path');
    return { mode: 'storage-directory', path: args[1] };
  }
  if (first === '--set-model-directory') {
    if (args.length < 2) return invalid('--set-model-directory needs a path');
    const rest = args.slice(2);
    if (rest.length > 1 || (rest.length === 1 && rest[0] !== '--confirmed')) return invalid('--set-model-directory takes a path and --confirmed');
    return { mode: 'set-model-directory', path: args[1], confirmed: rest.length === 1 };
  }
  if (args.includes('--remove-program')) return parseUninstall(args);
  return invalid(`unknown run arguments: ${args.join(' ').slice(0, 200)}`);
}

function parseUninstall(args) {
  const seen = new Set();
  let deleteConfirmation = null;
  for (let i = 0; i < args.length; i += 1) {
    const flag = args[i];
    if (!UNINSTALL_FLAGS.has(flag)) return invalid(`unknown uninstall argument: ${String(flag).slice(0, 80)}`);
    if (seen.has(flag)) return invalid(`${flag} given twice`);
    seen.add(flag);
    if (flag === '--delete-confirmation') {
      if (i + 1 >= args.length) return invalid('--delete-confirmation needs a value');
      deleteConfirmation = args[i + 1];
      i += 1;
    }
  }
  return {
    mode: 'uninstall',
    confirmed: seen.has('--confirmed'),
    removeModels: seen.has('--remove-models'),
    removePersonalData: seen.has('--remove-personal-data'),
    deleteConfirmation,
  };
}

function invalid(message) {
  return { mode: 'invalid', message };
}
