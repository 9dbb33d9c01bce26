// Page interface of the self-updater; nothing without the global object.
// check() answers null or {rid, version, currentVersion, date, notes};
// download, install and downloadAndInstall take that rid. Download progress
// arrives as the window event 'lunvor-updater-progress' with the detail
// {rid, downloaded, total} (total null when unknown); onProgress gets it.
(function () {
  'use strict';
  const lunvor = window.__LUNVOR__;
  if (!lunvor || !lunvor.core) return;
  const invoke = lunvor.core.invoke;
  const withProgress = (command, rid, onProgress) => {
    if (typeof onProgress !== 'function') return invoke(command, { rid });
    const listener = (event) => {
      if (event.detail && event.detail.rid === rid) onProgress(event.detail);
    };
    window.addEventListener('lunvor-updater-progress', listener);
    const done = () => window.removeEventListener('lunvor-updater-progress', listener);
    return invoke(command, { rid }).then(
      (value) => { done(); return value; },
      (error) => { done(); throw error; });
  };
  lunvor.updater = Object.freeze({
    check: () => invoke('plugin:updater|check', {}),
    download: (rid, onProgress) => withProgress('plugin:updater|download', rid, onProgress),
    install: (rid) => invoke('plugin:updater|install', { rid }),
    downloadAndInstall: (rid, onProgress) =>
      withProgress('plugin:updater|download_and_install', rid, onProgress),
  });
})();
