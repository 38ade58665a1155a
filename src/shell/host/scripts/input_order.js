// Tells the window each key and button press the page takes, before the
// page's own listeners run: the window holds input of the other kind until
// then, so keys and clicks reach the page in the order they were made.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const keyTaken = handlers && handlers.pellorinKeyTaken;
  const pressTaken = handlers && handlers.pellorinPressTaken;
  if (!keyTaken || !pressTaken) return;
  // Only the user's own: a key or press made up by a script came through no window.
  window.addEventListener('keydown', (e) => e.isTrusted && keyTaken.postMessage(0), true);
  // A press shows as pointerdown even on a disabled control or when the page
  // prevents its mousedown; a press while another button is down as a move.
  window.addEventListener('pointerdown', (e) => e.isTrusted && pressTaken.postMessage(0), true);
  const BUTTON_BITS = [1, 4, 2, 8, 16];
  window.addEventListener('pointermove', (e) => {
    if (e.isTrusted && e.button >= 0 && e.buttons & BUTTON_BITS[e.button]) pressTaken.postMessage(0);
  }, true);
})();
