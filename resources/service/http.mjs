// The HTTP side of the service on its loopback origin: the workspace page
// from the verified payload, the local API, the downloads and the control API
// that helper runs use with the token from the control file.
import http from 'node:http';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import crypto from 'node:crypto';
import { fileStem } from './works.mjs';

const MAX_CALL_BODY = 256 * 1024;
const PAGE_TYPES = /^(text\/html|text\/css|application\/javascript|image\/svg\+xml|image\/png)\b/;
const ID = '([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})';
const ROUTES = {
  workAudio: new RegExp(`^/api/works/${ID}/audio$`),
  workVideo: new RegExp(`^/api/works/${ID}/video$`),
  shareFile: new RegExp(`^/api/share-exports/${ID}/file$`),
  shareLyrics: new RegExp(`^/api/share-exports/${ID}/lyrics$`),
  songbookAudio: new RegExp(`^/api/songbook/exports/${ID}/audio$`),
};
const MAX_LYRICS = 4 * 1024 * 1024;
const MP4_CHUNK = 16 * 1024;
const PAGE_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "media-src 'self' blob:",
  "connect-src 'self'",
  "frame-ancestors 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

export class HttpError extends Error {
  constructor(status, message, code = undefined) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export class WorkspaceServer {
  constructor(service) {
    this.service = service;
    this.server = http.createServer((request, response) => {
      this.handle(request, response).catch((error) => this.fail(response, error));
    });
    this.server.headersTimeout = 10000;
    this.server.requestTimeout = 30000;
    this.server.keepAliveTimeout = 5000;
    this.origin = null;
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen({ host: '127.0.0.1', port: 0 }, () => {
        const { port } = this.server.address();
        this.port = port;
        this.origin = `http://127.0.0.1:${port}`;
        this.host = `127.0.0.1:${port}`;
        resolve(this.origin);
      });
    });
  }

  close() {
    return new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeIdleConnections?.();
      // Downloads still streaming are cut after a short grace period.
      setTimeout(() => this.server.closeAllConnections?.(), 1000).unref();
    });
  }

  async handle(request, response) {
    response.setHeader('X-Content-Type-Options', 'nosniff');
    response.setHeader('Referrer-Policy', 'no-referrer');
    response.setHeader('Cross-Origin-Resource-Policy', 'same-origin');
    // Only our own address is served, which keeps other names that resolve
    // to the loopback address (DNS rebinding) away from the API.
    if (request.headers.host !== this.host) throw new HttpError(421, 'unexpected Host header');
    if (!request.url.startsWith('/')) throw new HttpError(400, 'unexpected request target');
    let url;
    try {
      url = new URL(request.url, this.origin);
    } catch {
      throw new HttpError(400, 'malformed request target');
    }
    const { pathname } = url;
    if (pathname.startsWith('/api/control/')) return this.control(request, response, pathname);
    if (pathname === '/api/health') {
      allow(request, ['GET', 'HEAD']);
      return this.json(response, 200, this.service.health(), request.method === 'HEAD');
    }
    if (pathname === '/api/call') {
      allow(request, ['POST']);
      return this.call(request, response);
    }
    let match;
    for (const [name, pattern] of Object.entries(ROUTES)) {
      if ((match = pattern.exec(pathname))) {
        allow(request, ['GET', 'HEAD']);
        this.service.requireReady();
        return this[name](request, response, match[1], url);
      }
    }
    if (pathname.startsWith('/api/')) throw new HttpError(404, 'no such endpoint');
    allow(request, ['GET', 'HEAD']);
    return this.page(request, response, pathname);
  }

  page(request, response, pathname) {
    const file = this.service.pageFile(pathname === '/' ? '/index.html' : pathname);
    if (!file || !PAGE_TYPES.test(file.type)) throw new HttpError(404, 'not found');
    response.writeHead(200, {
      'Content-Type': file.type,
      'Content-Length': file.body.length,
      'Cache-Control': 'no-cache',
      ETag: `"${file.sha256.slice(0, 32)}"`,
      ...(file.type.startsWith('text/html') ? { 'Content-Security-Policy': PAGE_POLICY } : {}),
    });
    response.end(request.method === 'HEAD' ? undefined : file.body);
  }

  async call(request, response) {
    // The page's own requests carry its origin; anything else is another
    // site or a process that must not drive the workspace.
    if (request.headers.origin !== this.origin) throw new HttpError(403, 'requests must come from the workspace origin', 'origin_refused');
    const body = await readJsonBody(request, MAX_CALL_BODY);
    const { capability } = body;
    const args = body.arguments === undefined ? {} : body.arguments;
    if (typeof capability !== 'string' || capability.length > 100) throw new HttpError(400, 'capability must be a text', 'bad_request');
    if (!args || typeof args !== 'object' || Array.isArray(args)) throw new HttpError(400, 'arguments must be an object', 'bad_request');
    const result = await this.service.callCapability(capability, args);
    this.json(response, 200, result);
  }

  async control(request, response, pathname) {
    // Helper runs present the token; a browser page cannot read it and
    // always names its origin, so a request with an Origin is refused.
    if (request.headers.origin !== undefined) throw new HttpError(403, 'control requests must not come from a page');
    const given = /^Bearer ([A-Za-z0-9_-]{43})$/.exec(request.headers.authorization ?? '')?.[1];
    const expected = Buffer.from(this.service.token);
    if (!given || !crypto.timingSafeEqual(Buffer.from(given), expected)) throw new HttpError(401, 'control token missing or wrong');
    const action = pathname.slice('/api/control/'.length);
    if (action === 'status') {
      allow(request, ['GET']);
      return this.json(response, 200, this.service.controlStatus());
    }
    allow(request, ['POST']);
    const body = await readJsonBody(request, 16384);
    const result = await this.service.controlAction(action, body);
    this.json(response, result?.accepted ? 202 : 200, result);
  }

  async workAudio(request, response, id) {
    const work = await this.service.works().get(id);
    await this.sendFile(request, response, this.service.works().audioFile(work.id), {
      type: 'audio/wav',
      size: work.bytes,
      ranges: true,
    });
  }

  async workVideo(request, response, id) {
    const works = this.service.works();
    const { work, body: video } = await works.mediaBody(await works.get(id), 'mp4');
    response.writeHead(200, {
      'Content-Type': 'video/mp4',
      'Content-Length': video.length,
      'Content-Disposition': disposition(`${fileStem(work.title)}.mp4`),
      'Cache-Control': 'no-store',
    });
    if (request.method === 'HEAD') return response.end();
    // Paced in small pieces so the download's progress can be followed.
    const delay = this.service.options.mp4_chunk_delay_ms;
    for (let offset = 0; offset < video.length && !response.destroyed; offset += MP4_CHUNK) {
      const more = response.write(video.subarray(offset, offset + MP4_CHUNK));
      if (!more) await new Promise((resolve) => response.once('drain', resolve).once('close', resolve));
      if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    }
    response.end();
  }

  async shareFile(request, response, id) {
    const share = await this.service.works().getShare(id);
    await this.sendFile(request, response, share.file, {
      type: 'audio/mpeg',
      size: share.bytes,
      disposition: `${fileStem(share.title)}.mp3`,
    });
  }

  async shareLyrics(request, response, id) {
    const share = await this.service.works().getShare(id);
    const info = await fsp.lstat(share.lyrics).catch(() => null);
    if (!info?.isFile() || info.size === 0 || info.size > MAX_LYRICS) throw new HttpError(404, 'no lyrics for this share export');
    await this.sendFile(request, response, share.lyrics, {
      type: 'application/x-lrc',
      size: info.size,
      disposition: `${fileStem(share.title)}.lrc`,
    });
  }

  async songbookAudio(request, response, id) {
    const item = await this.service.works().getSongbook(id);
    await this.sendFile(request, response, item.file, {
      type: 'audio/wav',
      size: item.bytes,
      extra: { 'X-Content-SHA256': item.sha256, 'Repr-Digest': `sha-256=:${Buffer.from(item.sha256, 'hex').toString('base64')}:` },
    });
  }

  async sendFile(request, response, file, { type, size, ranges = false, disposition: name, extra = {} }) {
    const info = await fsp.lstat(file).catch(() => null);
    if (!info?.isFile() || info.size !== size) throw new HttpError(404, 'the file is missing or does not match its record');
    let start = 0;
    let end = size - 1;
    let status = 200;
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra };
    if (name) headers['Content-Disposition'] = disposition(name);
    if (ranges) headers['Accept-Ranges'] = 'bytes';
    const range = ranges ? request.headers.range : undefined;
    if (range !== undefined) {
      const match = /^bytes=(\d*)-(\d*)$/.exec(range);
      if (!match || (match[1] === '' && match[2] === '')) throw new HttpError(416, 'unsupported range');
      if (match[1] === '') {
        start = Math.max(0, size - Number(match[2]));
      } else {
        start = Number(match[1]);
        if (match[2] !== '') end = Math.min(end, Number(match[2]));
      }
      if (start > end || start >= size) {
        response.writeHead(416, { 'Content-Range': `bytes */${size}` });
        return response.end();
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    headers['Content-Length'] = end - start + 1;
    response.writeHead(status, headers);
    if (request.method === 'HEAD') return response.end();
    await new Promise((resolve) => {
      const stream = fs.createReadStream(file, { start, end });
      stream.on('error', () => {
        response.destroy();
        resolve();
      });
      response.on('close', () => {
        stream.destroy();
        resolve();
      });
      stream.pipe(response);
    });
  }

  json(response, status, value, headOnly = false) {
    const body = Buffer.from(JSON.stringify(value));
    response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length, 'Cache-Control': 'no-store' });
    response.end(headOnly ? undefined : body);
  }

  fail(response, error) {
    const status = Number.isInteger(error?.status) && error.status >= 400 && error.status < 600 ? error.status : 500;
    if (status === 500) this.service.log.error(`request failed: ${error?.stack ?? error}`);
    if (response.headersSent) {
      response.destroy();
      return;
    }
    const message = status === 500 ? 'internal error' : String(error.message).slice(0, 500);
    const body = { error: { code: error?.code ?? codeFor(status), message } };
    if (error?.allow) response.setHeader('Allow', error.allow.join(', '));
    this.json(response, status, body);
  }
}

function allow(request, methods) {
  if (!methods.includes(request.method)) {
    const error = new HttpError(405, `method ${request.method} not allowed`);
    error.allow = methods;
    throw error;
  }
}

function codeFor(status) {
  return {
    400: 'bad_request', 401: 'unauthorized', 403: 'forbidden', 404: 'not_found', 405: 'method_not_allowed', 409: 'conflict',
    413: 'too_large', 415: 'unsupported_media_type', 416: 'range_not_satisfiable', 421: 'misdirected', 503: 'unavailable', 507: 'insufficient_storage',
  }[status] ?? 'error';
}

async function readJsonBody(request, limit) {
  const type = request.headers['content-type'] ?? '';
  if (!/^application\/json(\s*;\s*charset=utf-8)?$/i.test(type.trim())) throw new HttpError(415, 'the body must be application/json');
  const declared = request.headers['content-length'];
  if (declared !== undefined && Number(declared) > limit) throw new HttpError(413, 'the body is too large');
  const chunks = [];
  let size = 0;
  for await (const chunk of request) {
    size += chunk.length;
    if (size > limit) throw new HttpError(413, 'the body is too large');
    chunks.push(chunk);
  }
  let value;
  try {
    value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(Buffer.concat(chunks)));
  } catch {
    throw new HttpError(400, 'the body is not valid JSON');
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, 'the body must be a JSON object');
  return value;
}

// An attachment header that carries any title: a plain ASCII fallback and
// the exact UTF-8 name.
export function disposition(name) {
  const fallback = name.replace(/[^\x20-\x7e]|["\\%;]/g, '_');
  return `attachment; filename="${fallback}"; filename*=UTF-8''${encodeURIComponent(name).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)}`;
}
