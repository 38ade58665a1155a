// Full-window overlays (dialogs, the keyboard help, the narrow layout's
// menu, the error screen) and what they ask of the page behind them.
import { coverPage } from '../../stores/uiStore.js';

// What the overlays shown ask of the page (app.css) is marked on the body:
// no scrolling behind any of them, and behind dialogs, a blur. Rules such as
// `body:has(.fullscreen-overlay)` would find it as well, but Chromium then
// tests the whole page's style anew at each text put in anywhere in it, ten
// times a second on a live session.
const shown = new Set();
function markBody() {
  const any = (kind) => [...shown].some((node) => node.classList.contains(kind));
  for (const kind of ['fullscreen-overlay', 'modal-backdrop', 'modal-backdrop-lg']) {
    document.body.classList.toggle(`behind-${kind}`, any(kind));
  }
}

/** Svelte action for an element of class `fullscreen-overlay`, while it is on the page. */
export function overlay(node) {
  shown.add(node);
  markBody();
  return {
    destroy: () => {
      shown.delete(node);
      markBody();
    },
  };
}

// Moves an overlay to the end of the page's body, beside the page rather
// than inside it, so the page behind it can be blurred without blurring it.
// The page counts as covered while the overlay is there.
export function portal(node) {
  document.body.appendChild(node);
  const marked = overlay(node);
  const uncover = coverPage();
  return {
    destroy: () => {
      node.remove();
      marked.destroy();
      uncover();
    },
  };
}
