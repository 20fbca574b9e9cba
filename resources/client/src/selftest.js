// The channel self-test: runs every native channel in turn, the way the page
// uses it, and reports each step to the service, which appends it to its
// self-test log. Started by the query parameter "selftest" (or the service's
// "selftest" option): "all" or a comma-separated list of step groups.
import { api, native, hasChannel, uuid } from './bridge.js';
import { applyLocale, currentLocale } from './i18n.js';
import { exportWork, downloadVideo, downloadSong, shareSongbook, VoiceCapture, describeWav } from './features.js';

export const GROUPS = ['environment', 'locale', 'labels', 'save', 'mp4', 'share', 'capture', 'songbook', 'uninstall'];
const CHANNELS = ['liranoSave', 'liranoCapture', 'liranoUninstall', 'liranoInterfaceLocale', 'liranoSongbook'];
const DEFAULT_TIMEOUT_MS = 20000;
const PANEL_TIMEOUT_MS = 120000;

export function selftestRequest(params, info) {
  const spec = params.get('selftest') ?? info?.selftest ?? null;
  if (!spec) return null;
  const wanted = spec === 'all' || spec === '1' ? GROUPS.filter((group) => group !== 'uninstall') : spec.split(',').filter((group) => GROUPS.includes(group));
  const run = /^[A-Za-z0-9_-]{1,64}$/.test(params.get('selftest_run') ?? '') ? params.get('selftest_run') : uuid();
  const uninstall = params.get('selftest_uninstall') === '1' || info?.selftest_uninstall === true;
  return { run, groups: wanted, uninstall, trigger: params.has('selftest') ? 'query' : 'options' };
}

function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timeout: ${what} did not answer within ${ms / 1000} s`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function runSelftest(request, { info, list, refresh }) {
  let seq = 0;
  let failures = 0;
  const report = async (channel, step, ok, { result, error, detail } = {}) => {
    if (!ok) failures += 1;
    const entry = { run: request.run, seq: seq++, channel, step, ok };
    if (result !== undefined) entry.result = result;
    if (error !== undefined) entry.error = String(error).slice(0, 2000);
    if (detail !== undefined) entry.detail = detail;
    list?.append(Object.assign(document.createElement('li'), { className: ok ? 'ok' : 'fail', textContent: `${channel} · ${step}: ${ok ? 'ok' : error}` }));
    await api('music.selftest.report', { entry }).catch(() => {});
  };
  // Runs one step: a reply is a pass unless `expectError` is given, in which
  // case the step passes only when the shell refuses with that text.
  const step = async (channel, name, action, { timeout = DEFAULT_TIMEOUT_MS, expectError } = {}) => {
    try {
      const result = await within(Promise.resolve().then(action), timeout, `${channel} ${name}`);
      if (expectError !== undefined) await report(channel, name, false, { result: result ?? null, error: 'expected a refusal' });
      else await report(channel, name, true, { result: result ?? null });
      return result;
    } catch (error) {
      const message = error?.message ?? String(error);
      if (expectError !== undefined) await report(channel, name, expectError === '*' || message === expectError, { error: message, detail: { expected: expectError } });
      else await report(channel, name, false, { error: message });
      return undefined;
    }
  };
  const wants = (group) => request.groups.includes(group);
  // Connection events that arrive while the self-test runs are logged too, so
  // a test can follow what the page was told about the service.
  window.addEventListener('lirano:connection', (event) => {
    const { state, message } = event.detail ?? {};
    report('connection', typeof state === 'string' && state ? state.slice(0, 60) : 'unknown', typeof state === 'string', { result: { state, message } });
  });

  await report('selftest', 'begin', true, { result: { groups: request.groups, uninstall: request.uninstall, trigger: request.trigger, version: info?.version } });

  if (wants('environment')) {
    await report('page', 'environment', true, {
      result: {
        mp4_progress: window.__liranoMP4Progress === true,
        paired_lyrics: window.__liranoPairedLyrics === true,
        channels: Object.fromEntries(CHANNELS.map((name) => [name, hasChannel(name)])),
        secure_context: window.isSecureContext === true,
        web_crypto: Boolean(globalThis.crypto?.subtle),
        location: location.pathname,
      },
    });
  }

  if (wants('locale')) {
    const before = currentLocale();
    await step('liranoInterfaceLocale', 'switch-en', async () => {
      const reply = await native('liranoInterfaceLocale', applyLocale('en'));
      return { reply: reply ?? null, lang: document.documentElement.lang };
    });
    await step('liranoInterfaceLocale', 'switch-back', async () => {
      const reply = await native('liranoInterfaceLocale', applyLocale(before));
      return { reply: reply ?? null, lang: document.documentElement.lang };
    });
  }

  if (wants('labels')) {
    const root = document.documentElement;
    const names = ['data-native-save-file', 'data-native-lyrics-save-failed', 'data-native-lyrics-save-help', 'data-native-close'];
    const labels = Object.fromEntries(names.map((name) => [name, root.getAttribute(name)]));
    await report('labels', 'document-element', names.every((name) => labels[name]), { result: labels });
  }

  let work = null;
  if (['save', 'mp4', 'share', 'songbook'].some(wants)) {
    work = await step('page', 'work', async () => {
      const works = await api('music.works.list');
      if (works.length) return works[0];
      const task = await api('music.tasks.render', { title: 'Self-test', render_seconds: 0.5 });
      for (;;) {
        await sleep(250);
        const found = (await api('music.runtime.tasks.list')).find((candidate) => candidate.id === task.id);
        if (found?.status === 'complete') return (await api('music.works.list')).find((candidate) => candidate.id === found.work_id);
        if (!found || ['failed', 'cancelled', 'interrupted'].includes(found.status)) throw new Error(`render ended as ${found?.status}`);
      }
    }, { timeout: 60000 });
    refresh?.();
  }

  if (wants('save')) {
    await step('liranoSave', 'refuse-bad-type', () => native('liranoSave', { op: 'start', name: 'notes.txt', bytes: 1, sha256: '0'.repeat(64) }),
      { expectError: '导出数据不完整或格式无效，原作品保留。' });
    await step('liranoSave', 'refuse-empty-body', () => native('liranoSave', {}), { expectError: '不允许此来源保存文件。' });
    if (work) await step('liranoSave', 'export', () => exportWork(work), { timeout: PANEL_TIMEOUT_MS });
  }

  if (wants('mp4') && work) {
    await step('download-mp4', 'download', async () => {
      const { progressId, finished } = downloadVideo(work);
      const outcome = await finished;
      const downloading = outcome.events.filter((event) => event.state === 'downloading').length;
      if (progressId && outcome.state !== 'complete' && outcome.state !== 'cancelled') throw new Error(`download ${outcome.state}`);
      // The record names the MP4's size once the service has made it.
      const record = (await api('music.works.list')).find((candidate) => candidate.id === work.id);
      return { progress_id: progressId, state: outcome.state, bytes: outcome.bytes, expected_bytes: record?.media?.mp4?.bytes ?? null, downloading_events: downloading };
    }, { timeout: PANEL_TIMEOUT_MS });
  }

  if (wants('share') && work) {
    await step('download-share', 'download', async () => {
      const { share, paired } = await downloadSong(work);
      return { share_id: share.id, include_lyrics: paired, file_url: share.file_url };
    });
  }

  if (wants('capture')) {
    await step('liranoCapture', 'refuse-bad-id', () => native('liranoCapture', { op: 'state', id: 'not-a-uuid' }), { expectError: '录音请求无效。' });
    const capture = new VoiceCapture();
    const started = await step('liranoCapture', 'start', () => capture.start(), { timeout: PANEL_TIMEOUT_MS });
    if (started) {
      const meters = [];
      await step('liranoCapture', 'state', async () => {
        for (let i = 0; i < 5; i += 1) {
          await sleep(200);
          const reply = await capture.state();
          meters.push({ recording: reply.recording, duration_seconds: reply.duration_seconds, rms: reply.rms, peak: reply.peak, bytes: reply.bytes });
        }
        return { samples: meters };
      });
      const stopped = await step('liranoCapture', 'stop', () => capture.stop());
      if (stopped) {
        await step('liranoCapture', 'read', async () => {
          const bytes = await capture.read(stopped.bytes);
          const wav = describeWav(bytes);
          if (bytes.length !== stopped.bytes) throw new Error(`read ${bytes.length} of ${stopped.bytes} bytes`);
          return { bytes: bytes.length, ...wav };
        }, { timeout: 60000 });
      }
      await step('liranoCapture', 'discard', () => capture.discard());
      await step('liranoCapture', 'after-discard', () => capture.state(), { expectError: '此录音已结束，请重新采集。' });
    }
  }

  if (wants('songbook')) {
    await step('liranoSongbook', 'refuse-bad-url', () => native('liranoSongbook', {
      op: 'share', url: '/api/songbook/exports/NOT-AN-ID/audio', name: 'x.wav', bytes: 1, sha256: '0'.repeat(64), notice: 'x',
    }), { expectError: '请选择此窗口已准备好的本机分享文件。' });
    if (work) {
      await step('liranoSongbook', 'share', async () => {
        const { item, reply } = await shareSongbook(work);
        return { ...reply, bytes: item.bytes, sha256: item.sha256, name: item.name };
      }, { timeout: 60000 });
    }
  }

  if (wants('uninstall') || request.uninstall) {
    await step('liranoUninstall', 'refuse-extra-key', () => native('liranoUninstall', {
      confirmed: true, remove_models: false, remove_personal_data: false, delete_confirmation: '', extra: true,
    }), { expectError: '*' });
  }

  await report('selftest', 'done', failures === 0, { result: { failures, steps: seq } });

  // Last, because a started uninstall ends the application.
  if (request.uninstall) {
    await step('liranoUninstall', 'start-keep-data', () => native('liranoUninstall', {
      confirmed: true, remove_models: false, remove_personal_data: false, delete_confirmation: '',
    }));
  }
}
