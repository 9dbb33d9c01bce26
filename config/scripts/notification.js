// Page interface of the desktop-notification service; nothing without the
// global object. A notification is a title and a body.
(function () {
  'use strict';
  const lunvor = window.__LUNVOR__;
  if (!lunvor || !lunvor.core) return;
  const invoke = lunvor.core.invoke;
  lunvor.notification = Object.freeze({
    isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => invoke('plugin:notification|request_permission'),
    permissionState: () => invoke('plugin:notification|permission_state'),
    sendNotification: (options) => {
      const fields = typeof options === 'string' ? { title: options } : Object.assign({}, options);
      return invoke('plugin:notification|notify', { options: fields });
    },
  });
})();
