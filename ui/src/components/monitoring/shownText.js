// Texts that change again and again while a session runs (the rows'
// values, the header's figures, the traffic log's placeholder) are put in by
// replacing what the element holds, not by editing its text node in place as
// the framework's `{text}` does. In WebKitGTK an in-place edit, a few times a
// second, keeps the program's display link ticking at 60 Hz for as long as
// the session runs; a replaced text is drawn with the frame that needs it and
// leaves the link at rest.

/** Svelte action: `<span use:shownText={text}>` shows `text` as a string (nothing for null or undefined). */
export function shownText(node, text) {
  let shown = null;
  const show = (next) => {
    const value = next == null ? '' : String(next);
    if (value === shown) return;
    shown = value;
    node.textContent = value;
  };
  show(text);
  return { update: show };
}
