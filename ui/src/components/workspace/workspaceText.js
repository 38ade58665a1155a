// What the workspace menu shows and proposes: file names, sizes, dates and
// counts, as pure functions of the workspace records.

// Folder separators, control characters and what other systems refuse in
// file names (the file may travel on a stick): each run becomes one "_".
const NOT_IN_FILE_NAMES = /[/\\<>:"|?*\x00-\x1f\x7f]+/g;

/** A workspace name as a file name: never a path, never empty. */
function fileStem(name) {
  const stem = String(name ?? '').replace(NOT_IN_FILE_NAMES, '_').trim();
  return stem.replace(/^\.+$/, '') || 'workspace';
}

/** The file proposed when a workspace is saved for the first time. */
export const proposedFileName = (name) => `${fileStem(name)}.json`;

/** The file proposed by "Save As". */
export const proposedCopyName = (name) => `${fileStem(name)}_copy.json`;

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

/** "512 B", "1.5 KB", "1 MB": one decimal at most. */
export function workspaceSizeText(bytes) {
  if (!bytes) return '0 B';
  const index = Math.floor(Math.log(bytes) / Math.log(1024));
  const value = Math.round((bytes / 1024 ** index) * 10) / 10;
  return `${value} ${SIZE_UNITS[index]}`;
}

/** The local date (no time) of a {secs_since_epoch} record. */
export const workspaceDateText = (modifiedAt, locale = undefined) =>
  new Date((modifiedAt?.secs_since_epoch ?? 0) * 1000).toLocaleDateString(locale);

/** The file name of a path: after the last "/", else after the last "\". */
export function fileNameOfPath(path) {
  const afterSlash = path.slice(path.lastIndexOf('/') + 1);
  return afterSlash || path.slice(path.lastIndexOf('\\') + 1);
}

/** Sessions of a workspace document (older files call them jobs). */
export const sessionCountOf = (workspace) => (workspace?.sessions ?? workspace?.jobs ?? []).length;

export const connectionCountOf = (workspace) => (workspace?.connections ?? []).length;
