// Developer and test knobs. The shell passes only a fixed set of variables,
// so besides the environment the service reads dev-options.json in its data
// root; the environment wins. Every value is range-checked.
import { readJsonGuarded } from './fsutil.mjs';

const NUMBERS = {
  render_seconds: { env: 'LIRANO_SERVICE_RENDER_SECONDS', fallback: 8, min: 0, max: 600 },
  owner_poll_ms: { env: 'LIRANO_SERVICE_OWNER_POLL_MS', fallback: 1000, min: 20, max: 60000 },
  cleanup_delay_ms: { env: 'LIRANO_SERVICE_CLEANUP_DELAY_MS', fallback: 0, min: 0, max: 60000 },
  mp4_chunk_delay_ms: { env: 'LIRANO_SERVICE_MP4_CHUNK_DELAY_MS', fallback: 15, min: 0, max: 2000 },
};
const SELFTEST_PATTERN = /^[A-Za-z0-9,:_-]{1,200}$/;

export async function loadOptions(layout, env = process.env, warn = () => {}) {
  let file = {};
  try {
    file = (await readJsonGuarded(layout.devOptions, { sizeLimit: 16384 })) ?? {};
  } catch (error) {
    warn(`ignoring dev options: ${error.message}`);
  }
  const options = {};
  for (const [name, spec] of Object.entries(NUMBERS)) {
    options[name] = spec.fallback;
    for (const raw of [file[name], env[spec.env]]) {
      if (raw === undefined || raw === '') continue;
      const value = typeof raw === 'number' ? raw : Number(raw);
      if (Number.isFinite(value) && value >= spec.min && value <= spec.max) options[name] = value;
      else warn(`ignoring ${name}=${String(raw).slice(0, 40)}: outside ${spec.min}..${spec.max}`);
    }
  }
  const selftest = env.LIRANO_SERVICE_SELFTEST ?? file.selftest;
  options.selftest = typeof selftest === 'string' && SELFTEST_PATTERN.test(selftest) ? selftest : null;
  const uninstall = env.LIRANO_SERVICE_SELFTEST_UNINSTALL ?? file.selftest_uninstall;
  options.selftest_uninstall = uninstall === true || uninstall === '1';
  return options;
}
