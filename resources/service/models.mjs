// Tone models: installed from the verified payload into the model storage
// folder, checked against the payload digest whenever they are loaded, and
// copied with verification when the user moves the model storage.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { ensurePrivateDirectory, writeFileAtomic, sha256, pathExists, isInside } from './fsutil.mjs';
import { checkModel } from './synth.mjs';

const MODEL_ENTRY = /^\/models\/([a-z0-9-]{1,64})\.json$/;
export const MODEL_FILE = 'model.json';

// The models the release carries: id, payload body and digest.
export function releaseModels(files) {
  const models = [];
  for (const [name, entry] of files) {
    const match = MODEL_ENTRY.exec(name);
    if (match) models.push({ id: match[1], body: entry.body, sha256: entry.sha256 });
  }
  return models;
}

async function fileDigest(file) {
  try {
    const info = await fsp.lstat(file);
    if (!info.isFile()) return null;
    return sha256(await fsp.readFile(file));
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

// Writes every release model that is missing or damaged; returns the number
// of models that had to be (re)installed. `record(dir, id, sha256)` is told
// of every file before it is written, so the uninstall knows what is ours.
export async function ensureModelsInstalled(dir, files, record = async () => {}) {
  await ensurePrivateDirectory(dir);
  let installed = 0;
  for (const model of releaseModels(files)) {
    const folder = path.join(dir, model.id);
    const file = path.join(folder, MODEL_FILE);
    if ((await fileDigest(file)) === model.sha256) continue;
    await record(dir, model.id, model.sha256);
    await ensurePrivateDirectory(folder);
    await writeFileAtomic(file, model.body);
    installed += 1;
  }
  return installed;
}

export async function loadModel(dir, id, files) {
  const expected = releaseModels(files).find((model) => model.id === id);
  if (!expected) throw new Error(`the release has no model ${id}`);
  const file = path.join(dir, id, MODEL_FILE);
  const body = await fsp.readFile(file);
  if (sha256(body) !== expected.sha256) throw new Error(`model ${id} is damaged`);
  const model = JSON.parse(body.toString('utf8'));
  checkModel(model);
  return model;
}

// Copies the release models from `from` to `to`, verifying every copy; the
// originals stay where they are. Models that are missing at the source are
// installed from the payload instead, so the target always ends complete.
// `record` as for ensureModelsInstalled.
export async function copyModels(from, to, files, record = async () => {}) {
  if (from === to) return { copied: 0, unchanged: true };
  if (isInside(from, to) || isInside(to, from)) throw new Error('the model folders must not contain each other');
  const parent = path.dirname(to);
  const parentInfo = await fsp.lstat(parent).catch(() => null);
  if (!parentInfo?.isDirectory()) throw new Error('the chosen folder does not exist');
  if (await pathExists(to)) {
    const info = await fsp.lstat(to);
    if (!info.isDirectory()) throw new Error('the target is not a folder');
  } else {
    await fsp.mkdir(to, { mode: 0o700 });
  }
  let copied = 0;
  for (const model of releaseModels(files)) {
    const target = path.join(to, model.id, MODEL_FILE);
    if ((await fileDigest(target)) === model.sha256) continue;
    const source = path.join(from, model.id, MODEL_FILE);
    let body = (await fileDigest(source)) === model.sha256 ? await fsp.readFile(source) : model.body;
    await record(to, model.id, model.sha256);
    await ensurePrivateDirectory(path.dirname(target));
    await writeFileAtomic(target, body);
    body = await fsp.readFile(target);
    if (sha256(body) !== model.sha256) throw new Error(`model ${model.id} did not verify after copying`);
    copied += 1;
  }
  return { copied, unchanged: false };
}
