// Tells the window each key and button press the page takes, before the
// page's own listeners run: the window holds input of the other kind until
// then, so keys and clicks reach the page in the order they were made.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const keyTaken = handlers && handlers.pellorinKeyTaken;
  const pressTaken = handlers && handlers.pellorinPressTaken;
  if (!keyTaken || !pressTaken) return;
  window.addEventListener('keydown', () => keyTaken.postMessage(0), true);
  window.addEventListener('mousedown', () => pressTaken.postMessage(0), true);
})();
