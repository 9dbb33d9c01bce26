// Page interface of the link opener; nothing without the global object.
// Links that would open a new browsing context (target "_blank", or a click
// with Ctrl or Shift held) reach the default browser through the shell itself,
// on every page, so this script does not handle them.
(function () {
  'use strict';
  const lunvor = window.__LUNVOR__;
  if (!lunvor || !lunvor.core) return;
  const invoke = lunvor.core.invoke;
  lunvor.opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });
})();
