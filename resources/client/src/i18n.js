// Page texts in Chinese (the default) and English, and the labels the shell
// reads from the document element for its own panels and notices.
export const TEXTS = {
  'zh-CN': {
    title: '本机创作空间',
    connected: '已连接本机服务',
    reconnecting: '正在重新连接…',
    stopping: '正在停止任务…',
    compose: '创作',
    render: '渲染新曲目',
    composeHint: '以本机音色模型合成《晨光小调》，完成后出现在作品列表中。',
    noTasks: '还没有任务。',
    works: '作品',
    noWorks: '还没有作品。渲染一首曲目试试。',
    voice: '音色采集',
    captureStart: '开始采集',
    captureStop: '停止',
    captureDiscard: '丢弃录音',
    voiceHint: '录一段你的声音，用于制作专属音色。录音保存在本机临时文件夹。',
    rms: '音量',
    peak: '峰值',
    settings: '本机组件',
    version: '版本',
    workspaceDir: '工作区',
    modelsDir: '模型位置',
    uninstall: '卸载本机组件…',
    selftest: '通道自检',
    uninstallTitle: '卸载 Lirano Music',
    uninstallHelp: '应用会移至废纸篓。请选择是否同时删除以下本机内容：',
    uninstallHelpPackaged: '程序本身由系统的软件包管理器卸载，不会移至废纸篓。请选择是否同时删除以下本机内容：',
    removeModels: '删除已下载的模块、模型及其运行依赖和缓存',
    removePersonal: '删除个人作品、音色和备份',
    typeDelete: '此操作无法撤销。请输入 DELETE 确认：',
    cancel: '取消',
    uninstallConfirm: '卸载',
    uninstallStarted: '正在卸载，请保持窗口打开…',
    needDelete: '请输入 DELETE 以确认删除个人数据。',
    status_queued: '排队中',
    status_running: '渲染中',
    status_interrupted: '已暂停，需手动继续',
    status_complete: '已完成',
    status_failed: '失败',
    status_cancelled: '已取消',
    stop: '停止',
    resume: '继续',
    cancelTask: '取消',
    exportWork: '导出作品',
    downloadVideo: '下载视频 (MP4)',
    shareSong: '下载歌曲和歌词',
    songbook: '系统分享',
    deleteWork: '删除',
    exporting: '正在导出…',
    exported: '已保存：{bytes}，SHA-256 已核对。',
    exportCancelled: '已取消导出。',
    videoProgress: '视频下载中：{done}',
    videoComplete: '视频已保存（{done}）。',
    videoFailed: '视频下载失败，原作品保留。',
    videoCancelled: '已取消视频下载。',
    shareStarted: '歌曲已开始下载，同步歌词会保存在旁边。',
    shareStartedNoLyrics: '歌曲已开始下载。',
    songbookPresented: '已打开系统分享。',
    nativeMissing: '此功能需要在 Lirano Music 客户端中使用。',
    captureRecording: '录音中：{seconds} 秒',
    captureReading: '正在读取录音…',
    captureReady: '录音完成：{seconds} 秒，{bytes}。',
    captureDiscarded: '录音已丢弃。',
    confirmDelete: '删除这个作品？',
    seconds: '{n} 秒',
    shellCaptureInvalid: '录音请求无效。',
    shellCaptureCancelled: '录音已取消。',
    shellMicrophoneFailed: '麦克风启动失败，请检查系统输入设备后重试。',
    shellCaptureEnded: '此录音已结束，请重新采集。',
    shellCaptureWriting: '录音文件仍在写入，原始录音已保留，请重新采集。',
    shellCaptureStopFirst: '请先停止录音。',
    shellCaptureReadFailed: '读取本机录音失败，原始录音已保留。',
    shellCaptureBadOffset: '录音读取位置无效。',
    shellCaptureRefused: '只允许当前本机窗口采集音色。',
    shellMicrophoneDenied: '麦克风权限未开启，请允许Lirano Music 使用麦克风后重新采集。',
    shellShareRefused: '请选择此窗口已准备好的本机分享文件。',
    shellWindowClosed: '窗口已关闭。',
    shellShareUnverified: '本机文件校验未完成，请重新准备分享文件。',
    shellShareNotPrepared: '系统分享未准备完成，原文件保留，可直接下载分享。',
    shellExportRefused: '导出数据不完整或格式无效，原作品保留。',
    shellExportSaveFailed: '保存未完成，请检查磁盘空间或换一个保存位置。原作品保留。',
    shellExportInterrupted: '导出已中断，原作品保留。',
    shellApplicationClosed: '应用已关闭。',
    shellSaveRefused: '不允许此来源保存文件。',
    shellUninstallRefused: '只允许当前本机主窗口确认卸载。',
    shellUninstallMacOnly: '请在已安装的 Mac 版本中确认卸载选项。',
    shellUninstallFailed: '本机清理尚未完成，应用未移至废纸篓。请稍后重试。',
    shellUninstallCacheFailed: '独立运行组件缓存尚未删除，应用已保留，请核对后重试。',
  },
  en: {
    title: 'Local studio',
    connected: 'Connected to the local service',
    reconnecting: 'Reconnecting…',
    stopping: 'Stopping tasks…',
    compose: 'Create',
    render: 'Render a new track',
    composeHint: 'Synthesises “Morning Light” with the local tone model; the result appears under Works.',
    noTasks: 'No tasks yet.',
    works: 'Works',
    noWorks: 'No works yet. Render a track to begin.',
    voice: 'Voice capture',
    captureStart: 'Start capture',
    captureStop: 'Stop',
    captureDiscard: 'Discard',
    voiceHint: 'Record your voice to build a personal timbre. The recording stays in a local temporary folder.',
    rms: 'Level',
    peak: 'Peak',
    settings: 'Local components',
    version: 'Version',
    workspaceDir: 'Workspace',
    modelsDir: 'Models',
    uninstall: 'Uninstall local components…',
    selftest: 'Channel self-test',
    uninstallTitle: 'Uninstall Lirano Music',
    uninstallHelp: 'The application will be moved to the Trash. Choose what else to delete from this computer:',
    uninstallHelpPackaged: 'The program itself is removed with the system\'s package manager, not moved to the Trash. Choose what else to delete from this computer:',
    removeModels: 'Delete downloaded modules, models, their runtime dependencies and caches',
    removePersonal: 'Delete personal works, voice timbres and backups',
    typeDelete: 'This cannot be undone. Type DELETE to confirm:',
    cancel: 'Cancel',
    uninstallConfirm: 'Uninstall',
    uninstallStarted: 'Uninstalling. Please keep the window open…',
    needDelete: 'Type DELETE to confirm deleting personal data.',
    status_queued: 'Queued',
    status_running: 'Rendering',
    status_interrupted: 'Paused; resume manually',
    status_complete: 'Complete',
    status_failed: 'Failed',
    status_cancelled: 'Cancelled',
    stop: 'Stop',
    resume: 'Resume',
    cancelTask: 'Cancel',
    exportWork: 'Export work',
    downloadVideo: 'Download video (MP4)',
    shareSong: 'Download song and lyrics',
    songbook: 'Share',
    deleteWork: 'Delete',
    exporting: 'Exporting…',
    exported: 'Saved: {bytes}, SHA-256 verified.',
    exportCancelled: 'Export cancelled.',
    videoProgress: 'Downloading video: {done}',
    videoComplete: 'Video saved ({done}).',
    videoFailed: 'The video download failed. The work was kept.',
    videoCancelled: 'Video download cancelled.',
    shareStarted: 'The song is downloading; its synced lyrics will be saved beside it.',
    shareStartedNoLyrics: 'The song is downloading.',
    songbookPresented: 'The system share picker is open.',
    nativeMissing: 'This needs the Lirano Music desktop app.',
    captureRecording: 'Recording: {seconds} s',
    captureReading: 'Reading the recording…',
    captureReady: 'Recording ready: {seconds} s, {bytes}.',
    captureDiscarded: 'Recording discarded.',
    confirmDelete: 'Delete this work?',
    seconds: '{n} s',
    shellCaptureInvalid: 'The recording request is not valid.',
    shellCaptureCancelled: 'The recording was cancelled.',
    shellMicrophoneFailed: 'The microphone could not be started. Please check the input device in your system settings and try again.',
    shellCaptureEnded: 'This recording has ended. Please record again.',
    shellCaptureWriting: 'The recording is still being written. The original recording was kept; please record again.',
    shellCaptureStopFirst: 'Please stop the recording first.',
    shellCaptureReadFailed: 'The recording could not be read. The original recording was kept.',
    shellCaptureBadOffset: 'The recording was read from an invalid position.',
    shellCaptureRefused: 'Voice capture is only allowed in this window.',
    shellMicrophoneDenied: 'Microphone access is off. Please allow Lirano Music to use the microphone, then capture again.',
    shellShareRefused: 'Please choose a share file this window has prepared.',
    shellWindowClosed: 'The window was closed.',
    shellShareUnverified: 'The file could not be verified. Please prepare the share again.',
    shellShareNotPrepared: 'The share could not be prepared. The original file was kept; you can download it and share it yourself.',
    shellExportRefused: 'The export data is incomplete or invalid. The original work was kept.',
    shellExportSaveFailed: 'The file was not saved. Please check the free disk space or choose another location. The original work was kept.',
    shellExportInterrupted: 'The export was interrupted. The original work was kept.',
    shellApplicationClosed: 'The application was closed.',
    shellSaveRefused: 'Saving files is not allowed from this page.',
    shellUninstallRefused: 'Uninstalling can only be confirmed in the main window.',
    shellUninstallMacOnly: 'Please confirm the uninstall options in the installed application.',
    shellUninstallFailed: 'The local clean-up is not finished and the application was not moved to the Trash. Please try again later.',
    shellUninstallCacheFailed: 'The runtime cache was not removed and the application was kept. Please check and try again.',
  },
};

export const NATIVE_LABELS = {
  'zh-CN': {
    'data-native-save-file': '保存文件',
    'data-native-lyrics-save-failed': 'MP3 已保存，同步歌词未能保存',
    'data-native-lyrics-save-help': '请检查保存位置，或返回分享页面单独下载歌词。',
    'data-native-close': '关闭',
  },
  en: {
    'data-native-save-file': 'Save file',
    'data-native-lyrics-save-failed': 'MP3 saved. Synced lyrics could not be saved.',
    'data-native-lyrics-save-help': 'Check the save location or return to the share page to download the lyrics separately.',
    'data-native-close': 'Close',
  },
};

export function normaliseLocale(locale) {
  return typeof locale === 'string' && /^en(?:-|$)/i.test(locale) ? 'en' : 'zh-CN';
}

let current = 'zh-CN';

export function currentLocale() {
  return current;
}

export function t(key, values = {}) {
  const text = TEXTS[current][key] ?? TEXTS['zh-CN'][key] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
}

export function applyLocale(locale) {
  current = normaliseLocale(locale);
  const root = document.documentElement;
  root.lang = current;
  for (const [name, value] of Object.entries(NATIVE_LABELS[current])) root.setAttribute(name, value);
  for (const element of document.querySelectorAll('[data-i18n]')) element.textContent = t(element.dataset.i18n);
  for (const button of document.querySelectorAll('[data-locale]')) button.setAttribute('aria-pressed', String(button.dataset.locale === current));
  return current;
}

// The shell answers refused or failed page requests with fixed Chinese texts
// whatever the interface language. The page knows them and shows its own
// words for them in its language; any other text is shown as it came.
const SHELL_TEXTS = new Map(Object.entries(TEXTS['zh-CN']).filter(([key]) => key.startsWith('shell')).map(([key, text]) => [text, key]));

export function shellText(message, locale = current) {
  const key = typeof message === 'string' ? SHELL_TEXTS.get(message) : undefined;
  return key ? TEXTS[locale]?.[key] ?? message : message;
}

export function formatBytes(bytes) {
  if (!Number.isFinite(bytes)) return '—';
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1e6) return `${(bytes / 1e3).toFixed(1)} KB`;
  return `${(bytes / 1e6).toFixed(1)} MB`;
}
