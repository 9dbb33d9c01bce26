// The bridge relay. It runs in the private script world "lunvor-bridge" of
// the top frame only, the one world that can reach the native message
// handler. It forwards calls that the top frame's own page posts to itself
// (never those of an iframe, whose messages carry another source) and posts
// each answer back to the top frame. Each call carries the address of the
// page that posted it, read here where the page's scripts cannot change it:
// the native side judges the call by that page, even when the window has
// started loading another one since.
(function () {
  'use strict';
  if (window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.lunvor;
  if (!handler) return;

  const CHANNEL = 'lunvor-bridge';
  const post = window.postMessage.bind(window);
  const here = window.location;

  window.addEventListener('message', (event) => {
    if (event.source !== window) return;
    const message = event.data;
    if (!message || typeof message !== 'object' || message.channel !== CHANNEL) return;
    if (message.kind !== 'call' || typeof message.cmd !== 'string') return;
    if (typeof message.args !== 'string') return;
    const id = message.id;
    const answer = (fields) => post(Object.assign({ channel: CHANNEL, kind: 'reply', id }, fields), '*');
    handler.postMessage(JSON.stringify({ cmd: message.cmd, args: message.args, page: here.href })).then(
      (text) => {
        let value;
        try {
          value = JSON.parse(text);
        } catch (error) {
          answer({ ok: false, error: 'invalid answer from the native side' });
          return;
        }
        answer({ ok: true, value });
      },
      (error) => {
        answer({ ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) });
      });
  }, true);
})();
