// The language the page and the status lines start in: the one the shell
// chose for its menus when it names one, else the saved choice, else Chinese.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { sandbox, startService, runHelper, callOk, LIMIT } from './harness.mjs';

async function saveChoice(box, locale) {
  const dir = path.join(box.root, 'data/runtime/language-packs');
  await fsp.mkdir(dir, { recursive: true, mode: 0o700 });
  await fsp.writeFile(path.join(dir, 'selection.json'), JSON.stringify({ schema: 'music.language-selection/v1', interface_locale: locale }));
}

const CASES = [
  { name: 'an English shell and no saved choice', shell: 'en', saved: null, locale: 'en', verifying: 'Checking application files…' },
  { name: 'a Chinese shell over a saved English choice', shell: 'zh-CN', saved: 'en', locale: 'zh-CN', verifying: '正在校验应用文件…' },
  { name: 'no shell language and a saved English choice', shell: undefined, saved: 'en', locale: 'en', verifying: 'Checking application files…' },
  { name: 'no shell language and no saved choice', shell: undefined, saved: null, locale: 'zh-CN', verifying: '正在校验应用文件…' },
  { name: 'a malformed shell language', shell: '../en', saved: null, locale: 'zh-CN', verifying: '正在校验应用文件…' },
];

for (const c of CASES) {
  test(`start language with ${c.name}: ${c.locale}`, LIMIT, async (t) => {
    const env = c.shell === undefined ? {} : { LIRANO_DESKTOP_INTERFACE_LOCALE: c.shell };
    const box = await sandbox(t, { workspace: true, env });
    if (c.saved) await saveChoice(box, c.saved);
    const service = startService(box);
    const { origin } = await service.ready();
    assert.equal((await callOk(origin, 'music.workspace.info')).locale, c.locale);
    assert.equal(service.messages[0].message, c.verifying);
    await runHelper(box, ['--quit']);
  });
}

test('starting in the shell\'s language saves no choice; a choice made in the page is saved', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true, env: { LIRANO_DESKTOP_INTERFACE_LOCALE: 'en' } });
  const { origin } = await startService(box).ready();
  const selection = path.join(box.root, 'data/runtime/language-packs/selection.json');
  await assert.rejects(fsp.access(selection));
  await callOk(origin, 'music.locale.set', { locale: 'zh-CN' });
  assert.equal((await callOk(origin, 'music.workspace.info')).locale, 'zh-CN');
  assert.equal(JSON.parse(await fsp.readFile(selection, 'utf8')).interface_locale, 'zh-CN');
  await runHelper(box, ['--quit']);
});

test('a shell that follows a running service hands it its language with its pid', LIMIT, async (t) => {
  const box = await sandbox(t, { workspace: true, env: { LIRANO_DESKTOP_INTERFACE_LOCALE: 'zh-CN' } });
  const { origin } = await startService(box).ready();
  assert.equal((await callOk(origin, 'music.workspace.info')).locale, 'zh-CN');
  const second = startService(box, ['--run'], { env: { LIRANO_DESKTOP_INTERFACE_LOCALE: 'en', LIRANO_DESKTOP_OWNER_PID: String(process.pid) } });
  assert.equal((await second.ready()).origin, origin);
  assert.equal((await callOk(origin, 'music.workspace.info')).locale, 'en');
  await runHelper(box, ['--quit']);
});
