// The connection run: verifies the release, finds or asks for the workspace,
// serves the origin, reports "ready", and lives until it is told to quit, its
// owner process is gone, or it receives a termination signal.
import crypto from 'node:crypto';
import path from 'node:path';
import { dataLayout, suggestedWorkspace } from './paths.mjs';
import { ensurePrivateDirectory, writeJsonAtomic, pathExists } from './fsutil.mjs';
import { DiagnosticLog } from './log.mjs';
import { textsFor, startLocale, LOCALE_TAG } from './messages.mjs';
import { loadRelease, packJson } from './release.mjs';
import { loadOptions } from './options.mjs';
import { acquireLock, processAlive } from './lock.mjs';
import { writeControl, removeControl, readLiveControl, controlRequest } from './control.mjs';
import { loadConfig, saveConfig, modelsDirectory } from './config.mjs';
import { openWorkspace, RecoveryRequired, StorageError, recoveryTarget } from './workspace.mjs';
import { ensureModelsInstalled, loadModel, copyModels } from './models.mjs';
import { recordModel } from './ledger.mjs';
import { ToneRenderer, checkComposition } from './synth.mjs';
import { TaskManager } from './tasks.mjs';
import { WorkStore } from './works.mjs';
import { WorkspaceServer, HttpError } from './http.mjs';
import { capabilityTable } from './capabilities.mjs';

const COMPOSITION = '/compositions/morning-light.json';
const CLEANUP_LIMIT_MS = 15000;
const MODEL_ID = 'lirano-tone-v1';

export function ownerFromEnvironment(env) {
  const raw = env.LIRANO_DESKTOP_OWNER_PID;
  if (typeof raw !== 'string' || !/^[1-9][0-9]{0,9}$/.test(raw)) return null;
  const pid = Number(raw);
  return pid > 1 ? pid : null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function runConnection({ resourcesDir, env, status, startup }) {
  const layout = dataLayout(env);
  const texts = textsFor(startLocale(env, layout));
  try {
    await ensurePrivateDirectory(layout.root);
  } catch (error) {
    status.send('error', { message: texts.startFailed, detail: error.code ?? 'data_root' });
    return 1;
  }
  const log = new DiagnosticLog(layout.serviceLog);
  status.send('progress', { message: texts.verifying });
  let release;
  try {
    release = await loadRelease(resourcesDir);
  } catch (error) {
    log.error(`release verification failed: ${error.message}`);
    status.send('error', { message: texts.releaseInvalid });
    return 1;
  }
  const options = await loadOptions(layout, env, (warning) => log.warn(warning));
  for (let attempt = 0; attempt < 20; attempt += 1) {
    const lock = await acquireLock(layout.lock);
    if (lock) {
      const service = new LocalService({ resourcesDir, env, status, startup, layout, log, texts, release, options, lock });
      return service.run();
    }
    const outcome = await follow({ layout, env, status, texts, options, log });
    if (outcome !== 'retry') return outcome;
  }
  status.send('error', { message: texts.startFailed });
  return 1;
}

// Another service already owns this data root: hand the shell its origin and
// stay alive exactly as long as it does, so the shell sees one connection.
async function follow({ layout, env, status, texts, options, log }) {
  const owner = ownerFromEnvironment(env);
  let announcedStorage = false;
  let following = null;
  const started = Date.now();
  let stop = false;
  const onSignal = () => {
    stop = true;
  };
  process.once('SIGTERM', onSignal);
  process.once('SIGINT', onSignal);
  try {
    while (!stop) {
      if (owner !== null && !processAlive(owner)) return 0;
      let control;
      try {
        control = await readLiveControl(layout);
      } catch (error) {
        log.error(`cannot follow the running service: ${error.message}`);
        status.send('error', { message: texts.startFailed });
        return 1;
      }
      if (following) {
        if (!control || control.instance !== following) return 0;
      } else if (!control || control.state === 'stopping') {
        // Starting up before its control file exists, or shutting down:
        // wait, then try to become the service ourselves.
        if (!control && Date.now() - started > 10000) {
          status.send('error', { message: texts.startFailed });
          return 1;
        }
        await sleep(100);
        return 'retry';
      } else if (control.state === 'ready') {
        // The new owner's language goes along, so the page it loads from
        // this service starts in the language of that shell's menus.
        const locale = env.LIRANO_DESKTOP_INTERFACE_LOCALE;
        const handOver = { pid: owner, ...(typeof locale === 'string' && LOCALE_TAG.test(locale) ? { interface_locale: locale } : {}) };
        if (owner !== null) await controlRequest(control, 'POST', '/api/control/owner', handOver).catch(() => {});
        status.send('progress', { message: texts.alreadyRunning });
        status.send('ready', { origin: control.origin, instance: control.instance, version: control.version });
        following = control.instance;
      } else if (control.state === 'storage_required' && !announcedStorage) {
        status.send('storage_required', { suggested_directory: control.suggested_directory });
        announcedStorage = true;
      }
      await sleep(Math.min(options.owner_poll_ms, 250));
    }
    return 0;
  } finally {
    process.off('SIGTERM', onSignal);
    process.off('SIGINT', onSignal);
  }
}

export class LocalService {
  constructor({ resourcesDir, env, status, startup, layout, log, texts, release, options, lock }) {
    Object.assign(this, { resourcesDir, env, status, startup, layout, log, texts, release, options, lock });
    this.instance = crypto.randomUUID();
    this.token = crypto.randomBytes(32).toString('base64url');
    this.state = 'starting';
    this.owner = ownerFromEnvironment(env);
    this.workspace = null;
    this.tasks = null;
    this.store = null;
    this.stopping = null;
    this.locale = startLocale(env, layout);
    this.capabilities = capabilityTable(this);
    this.server = new WorkspaceServer(this);
    this.finished = new Promise((resolve) => {
      this.finish = resolve;
    });
    this.storageWaiter = null;
  }

  async run() {
    try {
      this.composition = packJson(this.release.files, COMPOSITION);
      this.config = await loadConfig(this.layout, (warning) => this.log.warn(warning));
      this.origin = await this.server.listen();
      await this.publish();
      this.watchOwner();
      for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => this.shutdown('signal'));
      let suggestion = suggestedWorkspace(this.env);
      if (this.config.workspace_directory) {
        this.status.send('progress', { message: this.texts.openingWorkspace });
        try {
          this.workspace = await openWorkspace(this.config.workspace_directory, { release: this.release, resourcesDir: this.resourcesDir });
        } catch (error) {
          if (error instanceof RecoveryRequired) return this.recover(error);
          if (!(error instanceof StorageError)) throw error;
          this.log.warn(`configured workspace unusable: ${error.message}`);
          suggestion = this.config.workspace_directory;
        }
      }
      if (!this.workspace) {
        this.state = 'storage_required';
        this.suggestion = suggestion;
        await this.publish();
        this.status.send('storage_required', { suggested_directory: suggestion });
        const chosen = await new Promise((resolve) => {
          this.storageWaiter = resolve;
        });
        this.storageWaiter = null;
        if (!chosen) return this.finished;
        this.status.send('progress', { message: this.texts.openingWorkspace });
      }
      this.status.send('progress', { message: this.texts.preparingModels });
      const models = modelsDirectory(this.layout, this.config);
      await ensureModelsInstalled(models, this.release.files, (dir, id, sha256) => recordModel(this.layout, dir, id, sha256));
      await this.rendererFactory()();
      this.store = new WorkStore({ paths: this.workspace.paths, composition: this.composition, log: this.log });
      this.tasks = new TaskManager({
        paths: this.workspace.paths,
        works: this.store,
        createRenderer: this.rendererFactory(),
        renderSeconds: this.options.render_seconds,
        log: this.log,
      });
      await this.tasks.load();
      await this.recordInstallation();
      if (this.stopping) return this.finished;
      this.status.send('progress', { message: this.texts.starting });
      this.state = 'ready';
      await this.publish();
      this.status.send('ready', { origin: this.origin, instance: this.instance, version: this.release.version });
      this.log.info(`ready at ${this.origin}, instance ${this.instance}`);
    } catch (error) {
      this.log.error(`start failed: ${error.stack ?? error}`);
      this.status.send('error', { message: this.texts.startFailed });
      await this.shutdown('start_failed', { quiet: true });
      return 1;
    }
    return this.finished;
  }

  async recover(error) {
    const target = recoveryTarget(error.application, this.resourcesDir);
    this.log.warn(`workspace needs a verified earlier copy (${error.application ?? 'none recorded'})`);
    if (this.startup && target) {
      this.status.send('startup_recovery', { application: target, message: this.texts.recoverSignature });
      await this.shutdown('recovery', { quiet: true });
      return 0;
    }
    this.status.send('error', { message: target ? this.texts.recoverSignature : this.texts.recoverUnavailable });
    await this.shutdown('recovery', { quiet: true });
    return 1;
  }

  // The renderer loads and verifies the model each time a task starts;
  // dropping it is all that releasing the model needs.
  rendererFactory() {
    return async () => {
      const model = await loadModel(modelsDirectory(this.layout, this.config), MODEL_ID, this.release.files);
      checkComposition(this.composition, model);
      return new ToneRenderer(model, this.composition);
    };
  }

  // One control file write at a time, in order, and none once the stop has
  // removed the file: a write still on its way would otherwise bring back
  // the control file of a service that is gone.
  publish() {
    const write = () => {
      if (this.controlRemoved) return undefined;
      return writeControl(this.layout, {
        pid: process.pid,
        origin: this.origin,
        token: this.token,
        instance: this.instance,
        version: this.release.version,
        state: this.state,
        suggested_directory: this.state === 'storage_required' ? this.suggestion : undefined,
        started_at: new Date().toISOString(),
      });
    };
    this.publishing = (this.publishing ?? Promise.resolve()).catch(() => {}).then(write);
    return this.publishing;
  }

  // The installer's record that tells the shell where the language choice
  // lives; written only when none exists, never replacing another install's.
  async recordInstallation() {
    try {
      if (await pathExists(this.layout.installationRecord)) return;
      await ensurePrivateDirectory(path.dirname(this.layout.installationRecord));
      await writeJsonAtomic(this.layout.installationRecord, { schema: 'music.desktop-installation/v1', root: this.layout.root });
    } catch (error) {
      this.log.warn(`installation record not written: ${error.message}`);
    }
  }

  watchOwner() {
    this.ownerTimer = setInterval(() => {
      if (this.owner !== null && !processAlive(this.owner)) {
        this.log.info(`owner ${this.owner} is gone; stopping`);
        this.shutdown('owner_gone');
      }
    }, this.options.owner_poll_ms);
  }

  attachOwner(pid) {
    this.owner = pid;
    this.log.info(`lifecycle owner is now ${pid}`);
  }

  requireReady() {
    if (this.stopping) throw new HttpError(503, 'the service is stopping');
    if (this.state !== 'ready') throw new HttpError(503, 'the workspace is not ready');
  }

  taskManager() {
    this.requireReady();
    return this.tasks;
  }

  works() {
    this.requireReady();
    return this.store;
  }

  health() {
    return { status: this.state === 'ready' ? 'ok' : this.state, instance: this.instance, version: this.release.version };
  }

  pageFile(name) {
    return this.release.files.get(name) ?? null;
  }

  async callCapability(name, args) {
    const handler = Object.hasOwn(this.capabilities, name) ? this.capabilities[name] : null;
    if (!handler) throw new HttpError(404, `unknown capability ${name.slice(0, 100)}`, 'unknown_capability');
    if (name !== 'music.runtime.lifecycle.attach') this.requireReady();
    else if (this.stopping) throw new HttpError(503, 'the service is stopping');
    return handler(args);
  }

  defaultTitle() {
    const title = this.composition.title?.[this.locale.startsWith('en') ? 'en' : 'zh-CN'] ?? this.composition.id;
    const count = this.tasks.list().length + 1;
    return `${title} #${count}`;
  }

  songbookNotice() {
    return [
      `${this.composition.title?.['zh-CN']} / ${this.composition.title?.en}`,
      '由 Lirano Music 本机服务合成，可自由分享，请保留本说明。',
      'Synthesised locally by the Lirano Music service. Free to share; please keep this notice with the audio.',
      `Release ${this.release.version}`,
    ].join('\n') + '\n';
  }

  workspaceInfo() {
    return {
      version: this.release.version,
      instance: this.instance,
      locale: this.locale,
      workspace_directory: this.workspace?.dir ?? null,
      models_directory: modelsDirectory(this.layout, this.config),
      render_seconds: this.options.render_seconds,
      composition: { id: this.composition.id, title: this.composition.title },
      selftest: this.options.selftest,
      selftest_uninstall: this.options.selftest_uninstall,
    };
  }

  async saveLocale(locale) {
    await ensurePrivateDirectory(path.dirname(this.layout.languageSelection));
    await writeJsonAtomic(this.layout.languageSelection, { schema: 'music.language-selection/v1', interface_locale: locale, updated_at: new Date().toISOString() });
    this.locale = locale;
    await this.recordInstallation();
  }

  controlStatus() {
    return {
      state: this.state,
      pid: process.pid,
      instance: this.instance,
      version: this.release.version,
      origin: this.origin,
      owner_pid: this.owner,
      active_tasks: this.tasks?.activeCount() ?? 0,
      running_tasks: this.tasks?.tasks.filter((task) => task.status === 'running').length ?? 0,
      workspace_directory: this.workspace?.dir ?? null,
      models_directory: modelsDirectory(this.layout, this.config),
    };
  }

  async controlAction(action, body) {
    switch (action) {
      case 'owner': {
        const { pid, interface_locale: locale } = body;
        if (!Number.isSafeInteger(pid) || pid <= 1 || !processAlive(pid)) throw new HttpError(400, 'pid must name a running process');
        if (locale !== undefined && (typeof locale !== 'string' || !LOCALE_TAG.test(locale))) throw new HttpError(400, 'interface_locale must be a language tag');
        this.attachOwner(pid);
        if (locale !== undefined) this.locale = locale;
        return { owner_pid: pid };
      }
      case 'quit':
        setImmediate(() => this.shutdown('quit'));
        return { accepted: true, active_tasks: this.tasks?.activeCount() ?? 0 };
      case 'stop-tasks': {
        if (this.state !== 'ready') return { accepted: true, tasks: 0 };
        const count = this.tasks.tasks.filter((task) => task.status === 'queued' || task.status === 'running').length;
        this.tasks.stopAll().catch((error) => this.log.error(`stopping tasks failed: ${error.message}`));
        return { accepted: true, tasks: count };
      }
      case 'storage':
        return this.chooseStorage(body.path);
      case 'models':
        return this.moveModels(body.path);
      default:
        throw new HttpError(404, 'no such control action');
    }
  }

  async chooseStorage(dir) {
    if (typeof dir !== 'string') throw new HttpError(400, 'path must be a text');
    if (this.state !== 'storage_required') {
      if (this.workspace?.dir === dir) return { workspace_directory: dir, unchanged: true };
      throw new HttpError(409, this.texts.storageInUse);
    }
    if (this.storageBusy) throw new HttpError(409, this.texts.storageInUse);
    this.storageBusy = true;
    try {
      this.workspace = await openWorkspace(dir, { release: this.release, resourcesDir: this.resourcesDir, create: true });
      this.config = { ...this.config, workspace_directory: dir };
      await saveConfig(this.layout, this.config);
    } catch (error) {
      this.workspace = null;
      if (error instanceof RecoveryRequired) {
        throw new HttpError(409, recoveryTarget(error.application, this.resourcesDir) ? this.texts.recoverSignature : this.texts.recoverUnavailable, 'recovery_required');
      }
      if (error instanceof StorageError) throw new HttpError(400, this.texts.storageUnusable, 'storage_unusable');
      throw error;
    } finally {
      this.storageBusy = false;
    }
    this.state = 'opening';
    await this.publish();
    this.storageWaiter?.(true);
    return { workspace_directory: dir };
  }

  async moveModels(dir) {
    if (typeof dir !== 'string') throw new HttpError(400, 'path must be a text');
    if (this.tasks && this.tasks.tasks.some((task) => task.status === 'running' || task.status === 'queued')) {
      throw new HttpError(409, this.texts.modelsBusy, 'tasks_running');
    }
    if (this.modelsBusy) throw new HttpError(409, this.texts.modelsBusy, 'busy');
    this.modelsBusy = true;
    try {
      const from = modelsDirectory(this.layout, this.config);
      const result = await copyModels(from, dir, this.release.files, (to, id, sha256) => recordModel(this.layout, to, id, sha256));
      this.config = { ...this.config, models_directory: dir };
      await saveConfig(this.layout, this.config);
      return { models_directory: dir, copied: result.copied, unchanged: result.unchanged };
    } catch (error) {
      if (error instanceof HttpError) throw error;
      this.log.warn(`model move failed: ${error.message}`);
      throw new HttpError(400, this.texts.modelsFailed, 'models_failed');
    } finally {
      this.modelsBusy = false;
    }
  }

  // Stops tasks (they stay resumable), saves, releases the model, closes the
  // origin and the control file, and reports that cleanup is done.
  shutdown(reason, { quiet = false } = {}) {
    if (this.stopping) return this.stopping;
    // Whatever happens below, the process ends: a service left running
    // without its owner would hold the workspace for nothing.
    const watchdog = setTimeout(() => {
      this.log.error('cleanup did not finish in time; ending anyway');
      this.finish(1);
    }, CLEANUP_LIMIT_MS + this.options.cleanup_delay_ms);
    this.stopping = (async () => {
      clearInterval(this.ownerTimer);
      this.log.info(`stopping: ${reason}`);
      const previous = this.state;
      this.state = 'stopping';
      if (this.origin) await this.publish().catch(() => {});
      this.storageWaiter?.(false);
      try {
        if (this.tasks) await this.tasks.close();
        // A work's MP3 and MP4 still being made are finished rather than cut
        // off, which would leave their temporary files behind.
        await this.store?.idle();
      } catch (error) {
        this.log.error(`tasks not stopped cleanly: ${error.message}`);
      }
      if (this.options.cleanup_delay_ms > 0 && previous === 'ready') await sleep(this.options.cleanup_delay_ms);
      this.tasks = null;
      await this.server.close().catch(() => {});
      this.controlRemoved = true;
      await this.publishing?.catch(() => {});
      removeControl(this.layout, this.instance);
      this.lock.release();
      if (!quiet) this.status.send('service_stopped', { stopped: true, reason });
      clearTimeout(watchdog);
      this.finish(0);
    })();
    return this.stopping;
  }
}
