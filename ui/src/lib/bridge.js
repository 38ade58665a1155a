// The host bridge as the front end uses it: the desktop shell (and the test
// host) put window.__PELLORIN__ on every page before its modules run.
const host = () => window.__PELLORIN__;

export const hasBridge = () => typeof window !== 'undefined' && window.__PELLORIN__ !== undefined;

export const invoke = (command, args) => host().invoke(command, args);
export const listen = (event, handler) => host().event.listen(event, handler);
export const emit = (event, payload) => host().event.emit(event, payload);

export const dialog = {
  open: (options) => host().dialog.open(options),
  save: (options) => host().dialog.save(options),
  message: (text, options) => host().dialog.message(text, options),
};

export const opener = {
  openUrl: (url) => host().opener.openUrl(url),
  revealItemInDir: (path) => host().opener.revealItemInDir(path),
};

export const createWebviewWindow = (label, options) => host().webviewWindow.create(label, options);
export const getCurrentWindow = () => host().window.getCurrent();
