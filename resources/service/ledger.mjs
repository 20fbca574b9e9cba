// The record of every model file this service wrote, kept in the data root.
// A model folder may be one the user chose and shares with other programs;
// the uninstall removes only what this record names, and only while the
// file still holds the bytes that were written.
import { readJsonGuarded, writeJsonAtomic, ensurePrivateDirectory } from './fsutil.mjs';

export const LEDGER_SCHEMA = 'music.installed-models/v1';
const ID = /^[a-z0-9-]{1,64}$/;
const DIGEST = /^[0-9a-f]{64}$/;

function validEntry(entry) {
  return entry && typeof entry === 'object' && typeof entry.directory === 'string' && entry.directory.startsWith('/') &&
    ID.test(entry.id ?? '') && DIGEST.test(entry.sha256 ?? '');
}

// The recorded entries, or null when no record exists. Throws when a record
// exists but cannot be read.
export async function recordedModels(layout) {
  const ledger = await readJsonGuarded(layout.modelLedger, { schema: LEDGER_SCHEMA, sizeLimit: 1 << 20 });
  if (!ledger) return null;
  return Array.isArray(ledger.models) ? ledger.models.filter(validEntry) : [];
}

// Called before the file is written, so a write cut short is still recorded.
export async function recordModel(layout, directory, id, sha256) {
  let models = [];
  try {
    models = (await recordedModels(layout)) ?? [];
  } catch {
    // A damaged record is started afresh: the uninstall recognises the
    // current model folder's files by their release content as well.
  }
  if (models.some((entry) => entry.directory === directory && entry.id === id && entry.sha256 === sha256)) return;
  models.push({ directory, id, sha256 });
  await ensurePrivateDirectory(layout.root);
  await writeJsonAtomic(layout.modelLedger, { schema: LEDGER_SCHEMA, models });
}
