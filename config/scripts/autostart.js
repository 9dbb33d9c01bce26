// Page interface of the automatic-start service; nothing without the global object.
(function () {
  'use strict';
  const lunvor = window.__LUNVOR__;
  if (!lunvor || !lunvor.core) return;
  const invoke = lunvor.core.invoke;
  lunvor.autostart = Object.freeze({
    enable: () => invoke('plugin:autostart|enable'),
    disable: () => invoke('plugin:autostart|disable'),
    isEnabled: () => invoke('plugin:autostart|is_enabled'),
  });
})();
