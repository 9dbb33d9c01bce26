// Page interface of the self-updater; nothing without the global object.
(function () {
  'use strict';
  const lunvor = window.__LUNVOR__;
  if (!lunvor || !lunvor.core) return;
  const invoke = lunvor.core.invoke;
  lunvor.updater = Object.freeze({
    check: (options) => invoke('plugin:updater|check', Object.assign({}, options)),
    download: (rid) => invoke('plugin:updater|download', { rid }),
    install: (rid) => invoke('plugin:updater|install', { rid }),
    downloadAndInstall: (rid) => invoke('plugin:updater|download_and_install', { rid }),
  });
})();
