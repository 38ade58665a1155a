// Drag-and-drop reordering of a list: the dragged entry's position travels
// with the drag and `reorder(from, to)` moves it where it is dropped.
export function dragReorder(reorder) {
  let from = null;
  return {
    start(event, index) {
      from = index;
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', String(index));
    },
    over(event) {
      if (from === null) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
    },
    drop(event, index) {
      event.preventDefault();
      if (from !== null && from !== index) reorder(from, index);
      from = null;
    },
    end() {
      from = null;
    },
  };
}
