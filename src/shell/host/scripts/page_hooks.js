// Page-start hooks: alert and confirm become the host's message dialogs
// (alert does not wait), and a link that leaves the page for the web
// (new window, or Ctrl / Shift click) opens in the system's handler.
(() => {
  'use strict';
  const bridge = window.__PELLORIN__;
  if (!bridge) return;

  window.alert = (message) => {
    bridge.dialog.message(String(message)).catch(() => {});
  };
  window.confirm = (message) => bridge.dialog.confirm(String(message));

  const OUTSIDE = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((el) => el instanceof HTMLAnchorElement || el instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch {
      return;
    }
    if (url.origin === location.origin || !OUTSIDE.includes(url.protocol)) return;
    e.preventDefault();
    bridge.opener.openUrl(url.href).catch(() => {});
  });
})();
