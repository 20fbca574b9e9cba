// The service's own settings: where the workspace and the models live.
import fsp from 'node:fs/promises';
import { readJsonGuarded, writeJsonAtomic, ensurePrivateDirectory } from './fsutil.mjs';
import { checkStoragePath } from './paths.mjs';

export const CONFIG_SCHEMA = 'music.service-config/v1';

// A damaged settings file is set aside rather than fatal: the service then
// asks for the workspace again, and the old file stays for inspection.
export async function loadConfig(layout, warn = () => {}) {
  let stored = null;
  try {
    stored = await readJsonGuarded(layout.config, { schema: CONFIG_SCHEMA, sizeLimit: 65536 });
  } catch (error) {
    warn(`settings unreadable, set aside: ${error.message}`);
    await fsp.rename(layout.config, `${layout.config}.damaged-${Date.now()}`).catch(() => {});
  }
  const pick = (value) => (typeof value === 'string' && checkStoragePath(value) === null ? value : null);
  return {
    workspace_directory: pick(stored?.workspace_directory),
    models_directory: pick(stored?.models_directory),
  };
}

export async function saveConfig(layout, config) {
  await ensurePrivateDirectory(layout.root);
  await writeJsonAtomic(layout.config, {
    schema: CONFIG_SCHEMA,
    workspace_directory: config.workspace_directory ?? null,
    models_directory: config.models_directory ?? null,
    updated_at: new Date().toISOString(),
  });
}

export function modelsDirectory(layout, config) {
  return config.models_directory ?? layout.defaultModels;
}
