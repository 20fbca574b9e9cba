// Finished works and what is made from them: the work's own MP3 and MP4,
// share exports (that MP3 with synchronised lyrics) and songbook exports (the
// work's audio with a licence notice, announced with its length and digest).
import fsp from 'node:fs/promises';
import path from 'node:path';
import crypto from 'node:crypto';
import { readJsonGuarded, writeJsonAtomic, writeFileAtomic, sha256File, sha256, ensurePrivateDirectory, removeTree } from './fsutil.mjs';
import { isId } from './paths.mjs';
import { parseWav } from './wav.mjs';
import { lyricsLrc, lyricsText } from './synth.mjs';
import { workMedia } from './media.mjs';

export const WORK_SCHEMA = 'music.work/v1';
export const SHARE_SCHEMA = 'music.share-export/v1';
export const SONGBOOK_SCHEMA = 'music.songbook-export/v1';
const MAX_WORKS = 500;
// Names how the MP3 and MP4 beside a work were made; files of another
// format are made again from the work's audio.
export const MEDIA_FORMAT = 'lame-mp3-128+mp4/v1';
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
  constructor({ paths, composition, log = null }) {
    this.paths = paths;
    this.composition = composition;
    this.log = log;
    this.deriving = new Map();
    this.songbookOrder = [];
  }

  metaFile(id) {
    return path.join(this.paths.works, `${id}.json`);
  }

  audioFile(id) {
    return path.join(this.paths.works, `${id}.wav`);
  }

  mp3File(id) {
    return path.join(this.paths.works, `${id}.mp3`);
  }

  videoFile(id) {
    return path.join(this.paths.works, `${id}.mp4`);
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
    // Made right away, so a download seldom waits, but not waited for: the
    // task is done when its audio is. A download that comes first waits for
    // this same making; a failure leaves the work and is tried again then.
    this.media(meta).catch((error) => this.log?.warn(`the MP3 and MP4 of work ${id} were not made: ${error.message}`));
    return meta;
  }

  // Resolves once no MP3 or MP4 is being made (before the service ends).
  async idle() {
    while (this.deriving.size > 0) await Promise.allSettled([...this.deriving.values()]);
  }

  async remove(id) {
    await this.get(id);
    await this.deriving.get(id)?.catch(() => {});
    await fsp.rm(this.metaFile(id), { force: true });
    await fsp.rm(this.audioFile(id), { force: true });
    await fsp.rm(this.mp3File(id), { force: true });
    await fsp.rm(this.videoFile(id), { force: true });
    return { deleted: true, id };
  }

  // The work's record once its MP3 and MP4 lie beside it, made from its own
  // audio when they are missing, of an older format or do not match.
  async media(work, { again = false } = {}) {
    if (!again && (await this.mediaCurrent(work))) return work;
    let pending = this.deriving.get(work.id);
    if (!pending) {
      pending = this.deriveMedia(work).finally(() => this.deriving.delete(work.id));
      this.deriving.set(work.id, pending);
    }
    return pending;
  }

  async mediaCurrent(work) {
    const { media } = work;
    if (media?.format !== MEDIA_FORMAT || media.source_sha256 !== work.sha256) return false;
    for (const [file, expected] of [[this.mp3File(work.id), media.mp3], [this.videoFile(work.id), media.mp4]]) {
      const info = await fsp.lstat(file).catch(() => null);
      if (!info?.isFile() || info.size !== expected?.bytes) return false;
    }
    return true;
  }

  async deriveMedia(work) {
    let wav;
    try {
      wav = await fsp.readFile(this.audioFile(work.id));
    } catch (error) {
      if (error.code === 'ENOENT') throw new WorkError(404, 'no such work');
      throw error;
    }
    if (wav.length !== work.bytes || sha256(wav) !== work.sha256) throw new WorkError(409, 'the work file does not match its record');
    const format = parseWav(wav);
    if (format.audioFormat !== 1 || format.bitsPerSample !== 16) throw new WorkError(409, 'the work file is not 16-bit PCM');
    // A copy, so the samples are aligned for a typed array; works are
    // little-endian like every host the service runs on.
    const samples = wav.buffer.slice(wav.byteOffset + format.dataOffset, wav.byteOffset + format.dataOffset + format.frames * format.channels * 2);
    const { mp3, mp4 } = await workMedia(new Int16Array(samples), {
      sampleRate: format.sampleRate,
      channels: format.channels,
      title: work.title,
      artist: this.composition.artist ?? 'Lirano Music',
      lyrics: lyricsText(this.composition, { durationSeconds: work.duration_seconds }),
      createdAt: work.created_at,
    });
    await writeFileAtomic(this.mp3File(work.id), mp3);
    await writeFileAtomic(this.videoFile(work.id), mp4);
    const current = await this.get(work.id).catch(() => null);
    if (!current || current.sha256 !== work.sha256) {
      // Deleted meanwhile: nothing may outlive the work.
      await fsp.rm(this.mp3File(work.id), { force: true });
      await fsp.rm(this.videoFile(work.id), { force: true });
      throw new WorkError(404, 'no such work');
    }
    const updated = {
      ...current,
      media: {
        format: MEDIA_FORMAT,
        source_sha256: work.sha256,
        mp3: { bytes: mp3.length, sha256: sha256(mp3) },
        mp4: { bytes: mp4.length, sha256: sha256(mp4) },
      },
    };
    await writeJsonAtomic(this.metaFile(work.id), updated);
    return updated;
  }

  // The bytes of one of the work's made files, checked against its record;
  // a damaged file is made again once.
  async mediaBody(work, kind) {
    let current = await this.media(work);
    for (let attempt = 0; ; attempt += 1) {
      const file = kind === 'mp3' ? this.mp3File(current.id) : this.videoFile(current.id);
      const body = await fsp.readFile(file).catch(() => null);
      const expected = current.media[kind];
      if (body && body.length === expected.bytes && sha256(body) === expected.sha256) return { work: current, body };
      if (attempt > 0) throw new WorkError(409, `the ${kind.toUpperCase()} of this work does not match its record`);
      this.log?.warn(`the ${kind} of work ${current.id} does not match its record; making it again`);
      current = await this.media(current, { again: true });
    }
  }

  async createShare(workId, locale) {
    const { work, body: mp3 } = await this.mediaBody(await this.get(workId), 'mp3');
    const id = crypto.randomUUID();
    const dir = path.join(this.paths.shares, id);
    await ensurePrivateDirectory(dir);
    const lyrics = Buffer.from(lyricsLrc(this.composition, locale, { durationSeconds: work.duration_seconds }));
    await writeFileAtomic(path.join(dir, 'song.mp3'), mp3);
    await writeFileAtomic(path.join(dir, 'lyrics.lrc'), lyrics);
    const record = {
      schema: SHARE_SCHEMA,
      id,
      work_id: work.id,
      title: work.title,
      created_at: new Date().toISOString(),
      bytes: mp3.length,
      sha256: sha256(mp3),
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
