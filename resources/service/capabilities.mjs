// The capabilities of POST /api/call. Each checks its arguments itself and
// answers with JSON; a refusal is an HttpError with a 4xx status.
import { HttpError } from './http.mjs';
import { processAlive } from './lock.mjs';
import { appendSelftest } from './selftest.mjs';
import { LOCALE_TAG } from './messages.mjs';

function text(args, name, { max, optional = false } = {}) {
  const value = args[name];
  if (value === undefined && optional) return undefined;
  if (typeof value !== 'string' || value.length === 0 || value.length > max || /[\u0000-\u001f\u007f]/.test(value)) {
    throw new HttpError(400, `${name} must be a text of 1 to ${max} characters without control characters`);
  }
  return value;
}

function onlyKeys(args, allowed) {
  for (const key of Object.keys(args)) {
    if (!allowed.includes(key)) throw new HttpError(400, `unexpected argument ${key.slice(0, 40)}`);
  }
}

export function capabilityTable(service) {
  return {
    'music.runtime.lifecycle.attach': async (args) => {
      onlyKeys(args, ['pid']);
      const { pid } = args;
      if (!Number.isSafeInteger(pid) || pid <= 1) throw new HttpError(400, 'pid must be a process identifier');
      if (!processAlive(pid)) throw new HttpError(400, 'no process has this identifier');
      service.attachOwner(pid);
      return { attached: true, pid, instance: service.instance, version: service.release.version };
    },
    'music.runtime.tasks.list': async (args) => {
      onlyKeys(args, []);
      return service.taskManager().list();
    },
    'music.workspace.info': async (args) => {
      onlyKeys(args, []);
      return service.workspaceInfo();
    },
    'music.works.list': async (args) => {
      onlyKeys(args, []);
      return service.works().list();
    },
    'music.works.delete': async (args) => {
      onlyKeys(args, ['id']);
      return service.works().remove(text(args, 'id', { max: 36 }));
    },
    'music.tasks.render': async (args) => {
      onlyKeys(args, ['title', 'render_seconds']);
      const title = text(args, 'title', { max: 80, optional: true }) ?? service.defaultTitle();
      const seconds = args.render_seconds;
      if (seconds !== undefined && !(typeof seconds === 'number' && Number.isFinite(seconds) && seconds >= 0 && seconds <= 600)) {
        throw new HttpError(400, 'render_seconds must be a number from 0 to 600');
      }
      return service.taskManager().render({ title, renderSeconds: seconds });
    },
    'music.tasks.stop': async (args) => {
      onlyKeys(args, ['id']);
      return service.taskManager().stop(text(args, 'id', { max: 36 }));
    },
    'music.tasks.cancel': async (args) => {
      onlyKeys(args, ['id']);
      return service.taskManager().cancel(text(args, 'id', { max: 36 }));
    },
    'music.tasks.resume': async (args) => {
      onlyKeys(args, ['id']);
      return service.taskManager().resume(text(args, 'id', { max: 36 }));
    },
    'music.shares.create': async (args) => {
      onlyKeys(args, ['work_id']);
      return service.works().createShare(text(args, 'work_id', { max: 36 }), service.locale);
    },
    'music.shares.list': async (args) => {
      onlyKeys(args, []);
      return service.works().listShares();
    },
    'music.songbook.prepare': async (args) => {
      onlyKeys(args, ['work_id']);
      return service.works().createSongbook(text(args, 'work_id', { max: 36 }), service.songbookNotice());
    },
    'music.locale.set': async (args) => {
      onlyKeys(args, ['locale']);
      const locale = text(args, 'locale', { max: 20 });
      if (!LOCALE_TAG.test(locale)) throw new HttpError(400, 'locale must be a language tag');
      await service.saveLocale(locale);
      return { locale };
    },
    'music.selftest.report': async (args) => {
      onlyKeys(args, ['entry']);
      return appendSelftest(service.layout.selftestLog, args.entry, { instance: service.instance });
    },
  };
}
