// Texts the service shows through the shell, and the interface language it
// starts in. Chinese by default; English when the shell's language (or,
// without a shell, the saved one) is English.
import fs from 'node:fs';

export const LOCALE_TAG = /^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8}){0,2}$/;

const ZH = {
  verifying: '正在校验应用文件…',
  openingWorkspace: '正在打开本机工作区…',
  preparingModels: '正在准备本机模型…',
  starting: '正在启动本机服务…',
  alreadyRunning: '本机服务已在运行，正在连接…',
  releaseInvalid: '应用文件校验失败，请重新安装。原作品和模型未修改。',
  startFailed: '本机服务无法启动，原作品和模型未修改。',
  storageUnusable: '所选存储位置无法使用，请换一个位置。原作品和模型未修改。',
  storageInUse: '本机服务正在使用另一个工作区，请退出后再更改。',
  storageSavedNotRunning: '存储位置已保存，但本机服务未在运行。请点击重新连接。',
  preparingStorage: '正在准备所选存储位置…',
  storageReady: '工作区已就绪，正在启动本机服务…',
  recoverSignature: '这个安装包无法验证原工作区的发行签名。你可以打开与原工作区匹配的已验证版本。',
  recoverUnavailable: '这个安装包无法验证原工作区的发行签名，也找不到与之匹配的已验证版本。原工作区已保留。',
  serviceUnreachable: '本机服务没有响应，原作品和任务已保留。',
  quitTimeout: '本机服务未能在时限内完成清理，原作品和任务已保留。',
  modelsMoving: '正在校验并迁移模型…',
  modelsNeedConfirm: '更改模型位置需要确认。',
  modelsBusy: '请先停止创作任务，再更改模型位置。',
  modelsFailed: '模型迁移未完成，原模型文件保留。',
  badArguments: '本机服务收到无效的启动参数。',
};

const EN = {
  verifying: 'Checking application files…',
  openingWorkspace: 'Opening the local workspace…',
  preparingModels: 'Preparing local models…',
  starting: 'Starting the local service…',
  alreadyRunning: 'The local service is already running. Connecting…',
  releaseInvalid: 'The application files failed verification. Please reinstall. Your works and models were not changed.',
  startFailed: 'The local service could not start. Your works and models were not changed.',
  storageUnusable: 'The chosen location cannot be used. Please pick another one. Your works and models were not changed.',
  storageInUse: 'The local service is using another workspace. Quit first to change it.',
  storageSavedNotRunning: 'The location was saved, but the local service is not running. Please reconnect.',
  preparingStorage: 'Preparing the chosen location…',
  storageReady: 'The workspace is ready. Starting the local service…',
  // The shell recognises the Chinese recovery text and translates it itself.
  recoverSignature: ZH.recoverSignature,
  recoverUnavailable: 'This installer cannot verify the release signature of the existing workspace, and no matching verified copy was found. The workspace was kept.',
  serviceUnreachable: 'The local service did not answer. Your works and tasks were kept.',
  quitTimeout: 'The local service did not finish cleaning up in time. Your works and tasks were kept.',
  modelsMoving: 'Verifying and moving models…',
  modelsNeedConfirm: 'Changing the model location needs confirmation.',
  modelsBusy: 'Stop running tasks before changing the model location.',
  modelsFailed: 'The models were not moved. The original model files were kept.',
  badArguments: 'The local service received invalid run arguments.',
};

export function textsFor(locale) {
  return typeof locale === 'string' && /^en(?:-|$)/i.test(locale) ? EN : ZH;
}

// The language the page and the status lines start in. The shell names the
// one it chose for its own menus (from the saved choice, then the system's
// languages), so the two never disagree; a run without the shell falls back
// to the saved choice.
export function startLocale(env, layout) {
  const chosen = env.LIRANO_DESKTOP_INTERFACE_LOCALE;
  if (typeof chosen === 'string' && LOCALE_TAG.test(chosen)) return chosen;
  return savedLocale(layout) ?? 'zh-CN';
}

// The saved interface language, read without failing: any problem means the
// default language.
export function savedLocale(layout) {
  try {
    const info = fs.lstatSync(layout.languageSelection);
    if (!info.isFile() || info.size >= 8192) return null;
    const value = JSON.parse(fs.readFileSync(layout.languageSelection, 'utf8'));
    return value?.schema === 'music.language-selection/v1' && typeof value.interface_locale === 'string' ? value.interface_locale : null;
  } catch {
    return null;
  }
}
