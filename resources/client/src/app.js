// The workspace page: tasks, works and what can be done with them, voice
// capture, language and the uninstall dialog. Everything native goes through
// features.js; everything about the workspace through the local API.
import { api, native, hasChannel } from './bridge.js';
import { applyLocale, t, formatBytes, currentLocale, shellText } from './i18n.js';
import { exportWork, downloadVideo, downloadSong, shareSongbook, VoiceCapture, describeWav, meterLength } from './features.js';
import { selftestRequest, runSelftest } from './selftest.js';

const $ = (id) => document.getElementById(id);
const state = { info: null, tasks: [], works: [], workStatus: new Map(), capture: null, captureTimer: null, refreshTimer: null };

function element(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value !== undefined && value !== false) node.setAttribute(key, value === true ? '' : value);
  }
  node.append(...children.filter(Boolean));
  return node;
}

function showNotice(message, kind = 'error') {
  const notice = $('notice');
  notice.textContent = shellText(message);
  notice.className = `notice ${kind === 'info' ? 'info' : ''}`;
  notice.hidden = !message;
}

function reportError(error) {
  showNotice(error?.message ?? String(error));
}

// ---- tasks and works -------------------------------------------------------

function renderTasks() {
  const list = $('tasks');
  list.replaceChildren();
  const visible = state.tasks.slice(-8).reverse();
  $('tasks-empty').hidden = visible.length > 0;
  for (const task of visible) {
    const actions = element('div', { class: 'row' });
    if (task.status === 'running' || task.status === 'queued') {
      actions.append(element('button', { type: 'button', class: 'small', text: t('stop'), onclick: () => taskAction('music.tasks.stop', task) }));
    }
    if (task.status === 'interrupted') {
      actions.append(element('button', { type: 'button', class: 'small', text: t('resume'), onclick: () => taskAction('music.tasks.resume', task) }));
    }
    if (!['complete', 'failed', 'cancelled'].includes(task.status)) {
      actions.append(element('button', { type: 'button', class: 'small', text: t('cancelTask'), onclick: () => taskAction('music.tasks.cancel', task) }));
    }
    // Set through the style object: the page's policy refuses inline style attributes.
    const fill = element('i');
    fill.style.width = `${Math.round((task.progress ?? 0) * 100)}%`;
    const track = element('div', { class: 'track' }, fill);
    list.append(element('li', { class: 'item', 'data-task': task.id, 'data-status': task.status },
      element('div', { class: 'item-head' },
        element('span', { class: 'item-title', text: task.title }),
        element('span', { class: 'item-meta', text: `${t(`status_${task.status}`)} · ${Math.round((task.progress ?? 0) * 100)}%` })),
      track,
      task.error ? element('p', { class: 'status-line error', text: task.error }) : null,
      actions.childElementCount ? actions : null));
  }
}

async function taskAction(capability, task) {
  try {
    await api(capability, { id: task.id });
    await refreshTasks();
  } catch (error) {
    reportError(error);
  }
}

function workStatus(work, message, kind = '') {
  state.workStatus.set(work.id, { message: shellText(message), kind });
  const line = document.querySelector(`[data-work="${work.id}"] .status-line`);
  if (line) {
    line.textContent = shellText(message);
    line.className = `status-line ${kind}`;
  }
}

function renderWorks() {
  const list = $('works');
  list.replaceChildren();
  $('works-empty').hidden = state.works.length > 0;
  const nativeApp = hasChannel('liranoSave');
  for (const work of state.works) {
    const status = state.workStatus.get(work.id) ?? { message: '', kind: '' };
    const created = new Date(work.created_at).toLocaleString(currentLocale());
    list.append(element('li', { class: 'item', 'data-work': work.id },
      element('div', { class: 'item-head' },
        element('span', { class: 'item-title', text: work.title }),
        element('span', { class: 'item-meta', text: `${t('seconds', { n: work.duration_seconds.toFixed(1) })} · ${formatBytes(work.bytes)} · ${created}` })),
      // Metadata, not none: WebKit's GStreamer player keeps an element that may
      // not preload "loading" for good, and its controls then repaint every
      // frame; with the header read the element goes idle.
      element('audio', { controls: true, preload: 'metadata', src: `/api/works/${work.id}/audio` }),
      element('div', { class: 'row' },
        element('button', { type: 'button', class: 'small', text: t('exportWork'), disabled: !nativeApp, onclick: () => onExport(work) }),
        element('button', { type: 'button', class: 'small', text: t('downloadVideo'), onclick: () => onVideo(work) }),
        element('button', { type: 'button', class: 'small', text: t('shareSong'), onclick: () => onSong(work) }),
        element('button', { type: 'button', class: 'small', text: t('songbook'), disabled: !hasChannel('liranoSongbook'), onclick: () => onSongbook(work) }),
        element('button', { type: 'button', class: 'small', text: t('deleteWork'), onclick: () => onDelete(work) })),
      element('p', { class: `status-line ${status.kind}`, text: status.message })));
  }
}

async function onExport(work) {
  workStatus(work, t('exporting'));
  try {
    const reply = await exportWork(work, (done, total) => workStatus(work, `${t('exporting')} ${Math.round((done / total) * 100)}%`));
    if (reply.saved) workStatus(work, t('exported', { bytes: formatBytes(reply.bytes) }), 'ok');
    else workStatus(work, t('exportCancelled'));
  } catch (error) {
    workStatus(work, error.message, 'error');
  }
}

function onVideo(work) {
  const total = work.media?.mp4?.bytes;
  const { progressId, finished } = downloadVideo(work, ({ state: phase, bytes }) => {
    if (phase === 'downloading') {
      const done = total ? `${Math.min(100, Math.round((bytes / total) * 100))}%` : formatBytes(bytes);
      workStatus(work, t('videoProgress', { done }));
    }
  });
  if (!progressId) return;
  finished.then(({ state: phase, bytes }) => {
    if (phase === 'complete') workStatus(work, t('videoComplete', { done: formatBytes(bytes) }), 'ok');
    else if (phase === 'failed') workStatus(work, t('videoFailed'), 'error');
    else workStatus(work, t('videoCancelled'));
  });
}

async function onSong(work) {
  try {
    const { paired } = await downloadSong(work);
    workStatus(work, paired ? t('shareStarted') : t('shareStartedNoLyrics'), 'ok');
  } catch (error) {
    workStatus(work, error.message, 'error');
  }
}

async function onSongbook(work) {
  try {
    await shareSongbook(work);
    workStatus(work, t('songbookPresented'), 'ok');
  } catch (error) {
    workStatus(work, error.message, 'error');
  }
}

async function onDelete(work) {
  if (!window.confirm(t('confirmDelete'))) return;
  try {
    await api('music.works.delete', { id: work.id });
    await refreshWorks();
  } catch (error) {
    reportError(error);
  }
}

async function refreshTasks() {
  const before = new Map(state.tasks.map((task) => [task.id, task.status]));
  state.tasks = await api('music.runtime.tasks.list');
  renderTasks();
  if (state.tasks.some((task) => task.status === 'complete' && before.has(task.id) && before.get(task.id) !== 'complete')) await refreshWorks();
}

async function refreshWorks() {
  state.works = await api('music.works.list');
  renderWorks();
}

function scheduleRefresh() {
  clearTimeout(state.refreshTimer);
  const busy = state.tasks.some((task) => task.status === 'running' || task.status === 'queued');
  state.refreshTimer = setTimeout(async () => {
    try {
      await refreshTasks();
    } catch {
      // The connection events tell the user; keep polling.
    }
    scheduleRefresh();
  }, busy ? 400 : 3000);
}

async function refreshAll() {
  try {
    await Promise.all([refreshTasks(), refreshWorks()]);
  } catch (error) {
    reportError(error);
  }
}

// ---- voice capture ----------------------------------------------------------

function setMeters(rms, peak) {
  $('meter-rms').style.width = `${Math.round(meterLength(rms) * 100)}%`;
  $('meter-peak').style.width = `${Math.round(meterLength(peak) * 100)}%`;
}

function captureStatus(message, kind = '') {
  const line = $('capture-status');
  line.textContent = shellText(message);
  line.className = `status-line ${kind}`;
}

function captureButtons({ recording, hasTake }) {
  $('capture-start').disabled = recording || !hasChannel('liranoCapture');
  $('capture-stop').disabled = !recording;
  $('capture-discard').disabled = !hasTake && !recording;
}

async function onCaptureStart() {
  if (state.capture) await state.capture.discard().catch(() => {});
  const capture = new VoiceCapture();
  state.capture = capture;
  $('capture-audio').hidden = true;
  try {
    await capture.start();
    captureButtons({ recording: true, hasTake: false });
    pollCapture(capture);
  } catch (error) {
    state.capture = null;
    captureButtons({ recording: false, hasTake: false });
    captureStatus(error.message, 'error');
  }
}

function pollCapture(capture) {
  clearTimeout(state.captureTimer);
  state.captureTimer = setTimeout(async () => {
    if (state.capture !== capture) return;
    try {
      const reply = await capture.state();
      setMeters(reply.rms, reply.peak);
      if (reply.recording) {
        captureStatus(t('captureRecording', { seconds: reply.duration_seconds.toFixed(1) }));
        pollCapture(capture);
      } else {
        await finishCapture(capture, reply);
      }
    } catch (error) {
      captureStatus(error.message, 'error');
      captureButtons({ recording: false, hasTake: false });
    }
  }, 150);
}

async function onCaptureStop() {
  const capture = state.capture;
  if (!capture) return;
  clearTimeout(state.captureTimer);
  try {
    await finishCapture(capture, await capture.stop());
  } catch (error) {
    captureStatus(error.message, 'error');
  }
}

async function finishCapture(capture, reply) {
  captureButtons({ recording: false, hasTake: true });
  setMeters(0, 0);
  captureStatus(t('captureReading'));
  const bytes = await capture.read(reply.bytes);
  const wav = describeWav(bytes);
  const audio = $('capture-audio');
  if (audio.src) URL.revokeObjectURL(audio.src);
  audio.src = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
  audio.hidden = false;
  captureStatus(t('captureReady', { seconds: wav.seconds.toFixed(1), bytes: formatBytes(bytes.length) }), 'ok');
}

async function onCaptureDiscard() {
  const capture = state.capture;
  state.capture = null;
  clearTimeout(state.captureTimer);
  captureButtons({ recording: false, hasTake: false });
  setMeters(0, 0);
  const audio = $('capture-audio');
  if (audio.src) URL.revokeObjectURL(audio.src);
  audio.removeAttribute('src');
  audio.hidden = true;
  if (capture) {
    try {
      await capture.discard();
      captureStatus(t('captureDiscarded'));
    } catch (error) {
      captureStatus(error.message, 'error');
    }
  }
}

// ---- language, connection, uninstall ----------------------------------------

async function switchLocale(locale) {
  const applied = applyLocale(locale);
  renderTasks();
  renderWorks();
  if (hasChannel('liranoInterfaceLocale')) native('liranoInterfaceLocale', applied).catch(() => {});
  try {
    await api('music.locale.set', { locale: applied });
  } catch (error) {
    reportError(error);
  }
}

// The page before this one went while it was handing the shell an export;
// the shell discarded that transfer, and the work itself is untouched.
function onExportInterrupted(event) {
  const { message } = event.detail ?? {};
  state.keptNotice = typeof message === 'string' && message ? message : t('shellExportInterrupted');
  showNotice(state.keptNotice, 'info');
}

function onConnection(event) {
  const { state: phase, message } = event.detail ?? {};
  const pill = $('connection');
  pill.dataset.state = typeof phase === 'string' ? phase : 'reconnecting';
  pill.textContent = typeof message === 'string' && message ? message : t(phase) || t('reconnecting');
  if (phase === 'connected') {
    showNotice(state.keptNotice ?? '', 'info');
    refreshAll();
  } else if (typeof message === 'string' && message) {
    showNotice(message, phase === 'stopping' ? 'info' : 'error');
  }
}

function openUninstall() {
  $('remove-models').checked = false;
  $('remove-personal').checked = false;
  $('delete-confirmation').value = '';
  $('delete-confirm-row').hidden = true;
  $('uninstall-error').hidden = true;
  $('uninstall-dialog').showModal();
}

async function confirmUninstall(event) {
  event.preventDefault();
  const removePersonal = $('remove-personal').checked;
  const typed = $('delete-confirmation').value;
  const error = $('uninstall-error');
  if (removePersonal && typed !== 'DELETE') {
    error.textContent = t('needDelete');
    error.hidden = false;
    return;
  }
  if (!hasChannel('liranoUninstall')) {
    error.textContent = t('nativeMissing');
    error.hidden = false;
    return;
  }
  try {
    await native('liranoUninstall', {
      confirmed: true,
      remove_models: $('remove-models').checked,
      remove_personal_data: removePersonal,
      delete_confirmation: removePersonal ? 'DELETE' : '',
    });
    $('uninstall-dialog').close();
    showNotice(t('uninstallStarted'), 'info');
  } catch (failure) {
    error.textContent = shellText(failure.message);
    error.hidden = false;
  }
}

// ---- start ------------------------------------------------------------------

// The page stays hidden until it shows the language the service names, so
// it never flashes the other one first; a service that does not answer
// within two seconds gets the page in its built-in language.
function reveal() {
  document.documentElement.classList.remove('locale-pending');
}

async function boot() {
  // A program of the system's package stays where it is; the shell says so
  // before the page first shows its texts.
  if (window.__liranoApplicationRemoval === 'package_manager') $('uninstall-help').dataset.i18n = 'uninstallHelpPackaged';
  applyLocale(document.documentElement.lang);
  const revealTimer = setTimeout(reveal, 2000);
  $('render').addEventListener('click', async () => {
    try {
      await api('music.tasks.render');
      await refreshTasks();
      scheduleRefresh();
    } catch (error) {
      reportError(error);
    }
  });
  $('capture-start').addEventListener('click', onCaptureStart);
  $('capture-stop').addEventListener('click', onCaptureStop);
  $('capture-discard').addEventListener('click', onCaptureDiscard);
  for (const button of document.querySelectorAll('[data-locale]')) button.addEventListener('click', () => switchLocale(button.dataset.locale));
  $('uninstall-local').addEventListener('click', openUninstall);
  $('uninstall-cancel').addEventListener('click', () => $('uninstall-dialog').close());
  $('uninstall-form').addEventListener('submit', confirmUninstall);
  $('remove-personal').addEventListener('change', () => {
    $('delete-confirm-row').hidden = !$('remove-personal').checked;
  });
  window.addEventListener('lirano:connection', onConnection);
  window.addEventListener('lirano:export-interrupted', onExportInterrupted);
  captureButtons({ recording: false, hasTake: false });
  if (!hasChannel('liranoCapture')) captureStatus(t('nativeMissing'));

  try {
    state.info = await api('music.workspace.info');
  } catch (error) {
    clearTimeout(revealTimer);
    reveal();
    reportError(error);
    return;
  }
  applyLocale(state.info.locale);
  clearTimeout(revealTimer);
  reveal();
  $('fact-version').textContent = state.info.version;
  $('fact-workspace').textContent = state.info.workspace_directory ?? '—';
  $('fact-models').textContent = state.info.models_directory ?? '—';
  await refreshAll();
  scheduleRefresh();

  const request = selftestRequest(new URLSearchParams(location.search), state.info);
  if (request) {
    $('selftest-panel').hidden = false;
    runSelftest(request, { info: state.info, list: $('selftest-steps'), refresh: refreshAll });
  }
}

boot();
