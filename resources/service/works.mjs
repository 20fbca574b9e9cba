// Finished works and what is made from them: share exports (the song as MP3
// with synchronised lyrics) and songbook exports (the work's audio with a
// licence notice, announced with its length and digest).
import fsp from 'node:fs/promises';
import path from 'node:path';
import crypto from 'node:crypto';
import { readJsonGuarded, writeJsonAtomic, writeFileAtomic, sha256File, ensurePrivateDirectory, removeTree } from './fsutil.mjs';
import { isId } from './paths.mjs';
import { parseWav } from './wav.mjs';
import { lyricsLrc } from './synth.mjs';

export const WORK_SCHEMA = 'music.work/v1';
export const SHARE_SCHEMA = 'music.share-export/v1';
export const SONGBOOK_SCHEMA = 'music.songbook-export/v1';
const MAX_WORKS = 500;
// Songbook exports are copies made only to be fetched once for sharing; the
// latest few stay for a share still in progress, older ones go.
export const KEPT_SONGBOOK_EXPORTS = 4;

export class WorkError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// A file name from a title: one path component, no control or reserved
// characters, bounded so that name plus extension stays under 160 characters.
export function fileStem(title) {
  const cleaned = String(title).replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, '-').replace(/\s+/g, ' ').trim().replace(/^\.+/, '');
  return [...cleaned].slice(0, 100).join('') || 'work';
}

export class WorkStore {
  constructor({ paths, files, composition }) {
    this.paths = paths;
    this.files = files;
    this.composition = composition;
    this.songbookOrder = [];
  }

  metaFile(id) {
    return path.join(this.paths.works, `${id}.json`);
  }

  audioFile(id) {
    return path.join(this.paths.works, `${id}.wav`);
  }

  async list() {
    const names = await fsp.readdir(this.paths.works).catch(() => []);
    const works = [];
    for (const name of names) {
      const match = /^([0-9a-f-]{36})\.json$/.exec(name);
      if (!match || !isId(match[1])) continue;
      const work = await this.get(match[1]).catch(() => null);
      if (work) works.push(work);
    }
    return works.sort((a, b) => b.created_at.localeCompare(a.created_at));
  }

  async get(id) {
    if (!isId(id)) throw new WorkError(400, 'work id must be a lowercase UUID');
    const meta = await readJsonGuarded(this.metaFile(id), { schema: WORK_SCHEMA, sizeLimit: 65536 }).catch(() => null);
    if (!meta || meta.id !== id) throw new WorkError(404, 'no such work');
    return meta;
  }

  async adopt(partialFile, { title, taskId, renderer }) {
    const count = (await this.list()).length;
    if (count >= MAX_WORKS) throw new Error('the workspace holds too many works');
    const handle = await fsp.open(partialFile, 'r');
    const header = Buffer.alloc(64);
    await handle.read(header, 0, 64, 0);
    const size = (await handle.stat()).size;
    await handle.close();
    const format = parseWav(header, size);
    if (format.frames !== renderer.frames || format.dataOffset + format.dataBytes !== size) throw new Error('the rendered file is incomplete');
    const id = crypto.randomUUID();
    const target = this.audioFile(id);
    await fsp.rename(partialFile, target);
    const meta = {
      schema: WORK_SCHEMA,
      id,
      title,
      composition: this.composition.id,
      task_id: taskId,
      created_at: new Date().toISOString(),
      duration_seconds: Math.round(renderer.durationSeconds * 1000) / 1000,
      sample_rate: renderer.sampleRate,
      bytes: size,
      sha256: await sha256File(target),
    };
    await writeJsonAtomic(this.metaFile(id), meta);
    return meta;
  }

  async remove(id) {
    await this.get(id);
    await fsp.rm(this.metaFile(id), { force: true });
    await fsp.rm(this.audioFile(id), { force: true });
    return { deleted: true, id };
  }

  async createShare(workId, locale) {
    const work = await this.get(workId);
    const mp3 = this.files.get(`/media/${this.composition.id}.mp3`);
    if (!mp3) throw new WorkError(409, 'this release carries no song master to share');
    const id = crypto.randomUUID();
    const dir = path.join(this.paths.shares, id);
    await ensurePrivateDirectory(dir);
    const lyrics = Buffer.from(lyricsLrc(this.composition, locale));
    await writeFileAtomic(path.join(dir, 'song.mp3'), mp3.body);
    await writeFileAtomic(path.join(dir, 'lyrics.lrc'), lyrics);
    const record = {
      schema: SHARE_SCHEMA,
      id,
      work_id: work.id,
      title: work.title,
      created_at: new Date().toISOString(),
      bytes: mp3.body.length,
      sha256: mp3.sha256,
      lyrics_bytes: lyrics.length,
    };
    await writeJsonAtomic(path.join(dir, 'share.json'), record);
    return shareAnswer(record);
  }

  async getShare(id) {
    if (!isId(id)) throw new WorkError(404, 'no such share export');
    const dir = path.join(this.paths.shares, id);
    const record = await readJsonGuarded(path.join(dir, 'share.json'), { schema: SHARE_SCHEMA, sizeLimit: 65536 }).catch(() => null);
    if (!record || record.id !== id) throw new WorkError(404, 'no such share export');
    return { ...record, file: path.join(dir, 'song.mp3'), lyrics: path.join(dir, 'lyrics.lrc') };
  }

  async listShares() {
    const names = await fsp.readdir(this.paths.shares).catch(() => []);
    const shares = [];
    for (const name of names) {
      const share = isId(name) ? await this.getShare(name).catch(() => null) : null;
      if (share) shares.push(shareAnswer(share));
    }
    return shares.sort((a, b) => b.created_at.localeCompare(a.created_at));
  }

  async createSongbook(workId, notice) {
    const work = await this.get(workId);
    const id = crypto.randomUUID();
    // In order before the record exists, so a concurrent pruning keeps it.
    this.songbookOrder.push(id);
    const dir = path.join(this.paths.songbook, id);
    await ensurePrivateDirectory(dir);
    const audio = path.join(dir, 'audio.wav');
    try {
      await fsp.copyFile(this.audioFile(work.id), audio);
      await fsp.chmod(audio, 0o600);
      const digest = await sha256File(audio);
      const { size } = await fsp.stat(audio);
      if (digest !== work.sha256 || size !== work.bytes) throw new WorkError(409, 'the work file does not match its record');
      const record = {
        schema: SONGBOOK_SCHEMA,
        id,
        work_id: work.id,
        name: `${fileStem(work.title)}.wav`,
        bytes: size,
        sha256: digest,
        notice,
        created_at: new Date().toISOString(),
      };
      await writeJsonAtomic(path.join(dir, 'export.json'), record);
      await this.pruneSongbooks().catch(() => {});
      return songbookAnswer(record);
    } catch (error) {
      this.songbookOrder = this.songbookOrder.filter((other) => other !== id);
      await removeTree(dir).catch(() => {});
      throw error;
    }
  }

  // Keeps the KEPT_SONGBOOK_EXPORTS exports prepared last by this process;
  // every other complete export (older, or from an earlier run) goes. A
  // folder without a readable record is still in the making and stays.
  async pruneSongbooks() {
    // Asked afresh for every folder: an export prepared meanwhile is newer than all.
    const kept = (name) => this.songbookOrder.slice(-KEPT_SONGBOOK_EXPORTS).includes(name);
    for (const name of await fsp.readdir(this.paths.songbook).catch(() => [])) {
      if (!isId(name) || kept(name)) continue;
      if (await this.getSongbook(name).catch(() => null)) await removeTree(path.join(this.paths.songbook, name)).catch(() => {});
    }
    this.songbookOrder = this.songbookOrder.slice(-KEPT_SONGBOOK_EXPORTS);
  }

  async getSongbook(id) {
    if (!isId(id)) throw new WorkError(404, 'no such songbook export');
    const dir = path.join(this.paths.songbook, id);
    const record = await readJsonGuarded(path.join(dir, 'export.json'), { schema: SONGBOOK_SCHEMA, sizeLimit: 65536 }).catch(() => null);
    if (!record || record.id !== id) throw new WorkError(404, 'no such songbook export');
    return { ...record, file: path.join(dir, 'audio.wav') };
  }
}

function shareAnswer(record) {
  return {
    id: record.id,
    work_id: record.work_id,
    title: record.title,
    created_at: record.created_at,
    bytes: record.bytes,
    file_url: `/api/share-exports/${record.id}/file`,
    lyrics_url: `/api/share-exports/${record.id}/lyrics`,
  };
}

function songbookAnswer(record) {
  return {
    id: record.id,
    work_id: record.work_id,
    url: `/api/songbook/exports/${record.id}/audio`,
    name: record.name,
    bytes: record.bytes,
    sha256: record.sha256,
    notice: record.notice,
  };
}
