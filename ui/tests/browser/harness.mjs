// Starts the loopback test host and Debian's Chromium for the browser tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve as resolvePath } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.PELLORIN_CHROMIUM || '/usr/lib/chromium/chromium';

// How long a page may take to load: far longer than Playwright's 30 s, which
// a machine busy with other work has been seen to need.
export const LOAD_TIMEOUT_MS = 120000;

// How long any other wait of a browser test gives up after, unless it says
// otherwise: long enough for a busy machine, far shorter than a file's limit.
export const WAIT_MS = 20000;
// How long the test host may take to end: it closes its loggers and stops
// its threads first.
const ENDING_MS = 60000;

// Settles as `work` does, or rejects once `ms` have passed, naming `what`:
// a wait whose step never answers (a page call held up by a hung back-end
// call) ends at its own limit, not at the test file's.
export class WaitGaveUp extends Error {}

export function within(work, ms, what) {
  const limit = Math.max(0, ms);
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new WaitGaveUp(`${what} never came within ${limit} ms`)), limit);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

// `work` as something to await, whose limit runs from each await: made
// before the step that brings it, it may be awaited much later.
export const awaitable = (work, what, ms = WAIT_MS) => ({
  then: (settled, failed) => within(work, ms, what).then(settled, failed),
});

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// `binary` defaults to PELLORIN_TESTHOST; `env` is added to the host's environment.
export async function startHost({ binary = process.env.PELLORIN_TESTHOST, env = {} } = {}) {
  if (!binary) throw new Error('PELLORIN_TESTHOST must name the test host binary');
  const dir = mkdtempSync(join(tmpdir(), 'pellorin-browser-'));
  // The host runs in a folder of its own: a relative binary path is taken from where the tests were started.
  const child = spawn(resolvePath(binary), ['--port', '0'], {
    cwd: dir,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const listening = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`test host ended early (${code})`)));
    child.on('error', (e) => reject(new Error(`test host did not start: ${e.message}`)));
  });
  const base = await within(listening, LOAD_TIMEOUT_MS, 'the test host listening').catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });
  const request = async (method, path, body) => {
    // The host takes POSTs only as application/json (and refuses foreign origins).
    const answer = fetch(base + path, {
      method,
      headers: method === 'POST' ? { 'content-type': 'application/json' } : undefined,
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then((res) => res.json());
    return within(answer, WAIT_MS, `the test host's answer to ${method} ${path}`);
  };
  return {
    base,
    dir,
    pid: child.pid,
    exited: awaitable(exited, 'the test host ending', ENDING_MS),
    post: (path, body) => request('POST', path, body),
    get: (path) => request('GET', path),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      // A host held up by a hung call is ended all the same, and that is told.
      const hung = await within(exited, ENDING_MS, 'the test host ending on SIGTERM').then(() => null, (error) => error);
      if (hung) child.kill('SIGKILL');
      await exited;
      rmSync(dir, { recursive: true, force: true });
      if (hung) throw hung;
    },
  };
}

// Scroll bars stay hidden, as Playwright has them, unless a test drags one.
export async function launchBrowser({ scrollBars = false } = {}) {
  const ignoreDefaultArgs = scrollBars ? ['--hide-scrollbars'] : [];
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true, ignoreDefaultArgs });
}

// Opens a page of the test host and waits for its bridge.
export async function openPage(context, url) {
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('[page error]', e));
  await page.goto(url, { timeout: LOAD_TIMEOUT_MS });
  await page.waitForFunction(() => window.__PELLORIN__ !== undefined);
  return page;
}
