// Moves an overlay to the end of the page's body, beside the page rather
// than inside it, so the page behind it can be blurred without blurring it.
export function portal(node) {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}
