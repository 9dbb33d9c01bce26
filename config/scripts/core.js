// The core page interface: the global object `window.__LUNVOR__` with its
// command call `invoke(name, args)`, which returns a promise that resolves
// with the command's answer or rejects with its error text.
//
// Calls travel as window messages to the bridge relay, a script that runs in
// a private script world of the top frame only and forwards them to the
// native side; its answers come back the same way. Frames other than the top
// one have neither this object nor a way to the relay.
(function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__LUNVOR__')) return;

  const CHANNEL = 'lunvor-bridge';
  const pending = new Map();
  const post = window.postMessage.bind(window);
  let nextId = 1;

  window.addEventListener('message', (event) => {
    if (event.source !== window) return;
    const message = event.data;
    if (!message || typeof message !== 'object' || message.channel !== CHANNEL) return;
    if (message.kind !== 'reply') return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  }, true);

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(String(error && error.message !== undefined ? error.message : error));
        return;
      }
      if (typeof text !== 'string') text = '{}';
      const id = nextId++;
      pending.set(id, { resolve, reject });
      post({ channel: CHANNEL, kind: 'call', id, cmd: String(name), args: text }, '*');
    });
  }

  const core = Object.freeze({ invoke });
  Object.defineProperty(window, '__LUNVOR__', {
    value: { core, invoke },
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
