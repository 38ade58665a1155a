// Moves an overlay to the end of the page's body, beside the page rather
// than inside it, so the page behind it can be blurred without blurring it.
// The page counts as covered while the overlay is there.
import { coverPage } from '../../stores/uiStore.js';

export function portal(node) {
  document.body.appendChild(node);
  const uncover = coverPage();
  return {
    destroy: () => {
      node.remove();
      uncover();
    },
  };
}
