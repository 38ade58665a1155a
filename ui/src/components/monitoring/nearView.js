// Whether an element is near the visible part of the area that scrolls it:
// parts of the monitoring view far out of view (a block of 125
// registers is many screens long) keep what they last showed instead of
// being drawn anew many times a second. One observer serves every element
// watched in the same area with the same margin.

// Scrolling area (the document for the window's view) -> margin -> observer;
// weak, so that an area the page has dropped (a reset layout) goes with it.
const observers = new WeakMap();
const watchers = new Map();

// The observers' callback is made here, not inside watchNearView: made
// there, it held that call's scope with the first element ever watched, and
// so the whole first monitoring view, out of the page, for the page's life.
function reportNearView(entries) {
  for (const entry of entries) watchers.get(entry.target)?.(entry.isIntersecting);
}

// The views scroll inside the page's main area, which clips all that is
// out of its view whatever margin the window's view is given: the margin
// applies to that area.
const scrollerOf = (element) => element.closest('main');

/**
 * Calls `onChange(near)` as `element` comes within `margin` (a CSS length or
 * a share of its scrolling area's height, above and below) of the view and
 * leaves it; returns the function that stops it.
 */
export function watchNearView(element, onChange, margin) {
  const root = scrollerOf(element);
  const area = root ?? document;
  if (!observers.has(area)) observers.set(area, new Map());
  const byMargin = observers.get(area);
  if (!byMargin.has(margin)) byMargin.set(margin, new IntersectionObserver(reportNearView, { root, rootMargin: `${margin} 0px` }));
  const observer = byMargin.get(margin);
  watchers.set(element, onChange);
  observer.observe(element);
  return () => {
    watchers.delete(element);
    observer.unobserve(element);
  };
}
