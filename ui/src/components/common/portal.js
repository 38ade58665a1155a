// Moves an overlay to the end of the page's body, beside the page rather
// than inside it, so the page behind it can be blurred without blurring it.
// The page counts as covered while the overlay is there.
import { coverPage } from '../../stores/uiStore.js';

// Which blur the page behind the overlays gets (app.css) is marked on the
// body. A `body:has(> .modal-backdrop)` rule would find it as well, but
// Chromium then tests the whole page's style anew at each text put in
// anywhere in it, ten times a second on a live session.
function markBlur() {
  const overlays = [...document.body.children];
  for (const kind of ['modal-backdrop', 'modal-backdrop-lg']) {
    document.body.classList.toggle(`behind-${kind}`, overlays.some((child) => child.classList.contains(kind)));
  }
}

export function portal(node) {
  document.body.appendChild(node);
  markBlur();
  const uncover = coverPage();
  return {
    destroy: () => {
      node.remove();
      markBlur();
      uncover();
    },
  };
}
