// Page interface of the global-shortcut service; nothing without the global object.
(function () {
  'use strict';
  const lunvor = window.__LUNVOR__;
  if (!lunvor || !lunvor.core) return;
  const invoke = lunvor.core.invoke;
  const list = (shortcuts) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]);
  lunvor.globalShortcut = Object.freeze({
    register: (shortcuts) => invoke('plugin:global-shortcut|register', { shortcuts: list(shortcuts) }),
    unregister: (shortcuts) => invoke('plugin:global-shortcut|unregister', { shortcuts: list(shortcuts) }),
    unregisterAll: () => invoke('plugin:global-shortcut|unregister_all'),
    isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut }),
  });
})();
