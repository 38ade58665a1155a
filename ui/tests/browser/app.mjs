// Opening the main window's page as the browser tests use it: with the test
// flag set before the page's modules run, so the page hands its stores to
// the test as window.__pellorin.
import { awaitable, LOAD_TIMEOUT_MS, openPage, WAIT_MS, WaitGaveUp, within } from './harness.mjs';

// PELLORIN_CPU_THROTTLE=N runs every page N times slower (Chromium's CPU
// throttling), as on a machine busy with other work.
async function slowDown(page) {
  const rate = Number(process.env.PELLORIN_CPU_THROTTLE);
  if (!(rate > 1)) return;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
}

// `beforeLoad(context)` runs before the page loads: a hold of a start-up call is set up there.
export async function openApp(browser, host, { width = 1400, height = 900, beforeLoad = async () => {} } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(() => {
    window.__PELLORIN_TEST__ = true;
  });
  await beforeLoad(context);
  const page = await context.newPage();
  await slowDown(page);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${host.base}/index.html`, { timeout: LOAD_TIMEOUT_MS });
  await page.getByRole('heading', { name: 'Welcome to Pellorin' }).waitFor({ timeout: LOAD_TIMEOUT_MS });
  await within(page.evaluate(() => window.__pellorin.started()), LOAD_TIMEOUT_MS, "the page's start-up");
  return { context, page, errors };
}

// A `beforeLoad` for `openApp`: the page keeps the ids of its running
// timers of `ms` milliseconds in `window.__timers` (see `timersRunning`).
export const watchTimers = (ms) => (context) =>
  context.addInitScript((ms) => {
    const running = (window.__timers = new Set());
    const set = window.setInterval;
    const clear = window.clearInterval;
    window.setInterval = (fn, every, ...rest) => {
      const id = set(fn, every, ...rest);
      if (every === ms) running.add(id);
      return id;
    };
    window.clearInterval = (id) => {
      running.delete(id);
      return clear(id);
    };
  }, ms);
export const timersRunning = (page) => page.evaluate(() => window.__timers.size);

// The current value of a store of the page, by its name in the store index.
export const storeValue = (page, name) =>
  page.evaluate((n) => {
    let value;
    window.__pellorin.stores[n].subscribe((v) => (value = v))();
    return JSON.parse(JSON.stringify(value instanceof Map ? [...value] : value ?? null));
  }, name);

// Waits until `condition()` (in the test) holds. Each check counts against
// the limit: one that never answers (a page call whose back-end call hangs)
// ends the wait there; so does a slow one after checks that answered no.
export async function until(condition, { timeout = WAIT_MS, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let answered = false;
  for (;;) {
    try {
      if (await within(condition(), deadline - Date.now(), `the answer to a check of ${what}`)) return;
    } catch (error) {
      // A check that failed is told as it failed; only one left unanswered is the wait's.
      if (!answered || !(error instanceof WaitGaveUp)) throw error;
      throw new Error(`${what} never held within ${timeout} ms (its last check was unanswered)`, { cause: error });
    }
    answered = true;
    if (Date.now() > deadline) throw new Error(`${what} never held within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Waits until `predicate(value)` holds for a store's value; returns the value.
export async function waitForStore(page, name, predicate, { timeout = WAIT_MS } = {}) {
  let value;
  try {
    await until(async () => predicate((value = await storeValue(page, name))), { timeout, what: `store ${name} matching` });
  } catch (error) {
    throw new Error(`${error.message}; last value ${JSON.stringify(value)}`);
  }
  return value;
}

// Settles once the back end has answered the page's next call of
// `command`: set it up before the action that makes the call.
export const backendAnswered = (page, command) =>
  page.waitForResponse((response) => {
    if (!response.url().includes('/__pellorin/call')) return false;
    const call = response.request().postDataJSON();
    return call?.op === 'invoke' && call.args.command === command;
  }, { timeout: WAIT_MS }).catch((error) => {
    throw new Error(`the back end's answer to ${command} never came within ${WAIT_MS} ms`, { cause: error });
  });

// Waits until the chart's statistics count at least `least` drawn points of
// the series `label`. The statistics are a snapshot: they are switched on
// (and off again) until they do.
export const untilSeriesDrawn = (page, label, least, options) =>
  until(async () => {
    await page.getByRole('button', { name: 'Data Analysis' }).click();
    const card = page.getByRole('article', { name: label });
    const count = (await card.count()) === 1 ? Number(/Count:\s*(\d+)/.exec(await card.innerText())?.[1] ?? 0) : 0;
    await page.getByRole('button', { name: 'Data Analysis' }).click();
    return count >= least;
  }, { what: `${least} points of ${label} drawn`, ...options });

// Starts a session of `device` as a user does: the device in the sidebar, its
// form, "Start Session". Answers the new session's id.
export async function startSession(page, device, { start = 100, count = 16, interval = 200 } = {}) {
  await page.evaluate((port) => window.__pellorin.stores.addDevice({ id: 1, ip: '127.0.0.1', port, name: 'Boiler' }), device.port);
  await page.locator('[data-device-item]').filter({ hasText: 'Boiler' }).click();
  await page.getByRole('heading', { name: 'Read Configuration' }).waitFor();
  const field = (label) => page.getByLabel(label, { exact: true });
  await field('Register Type').selectOption({ label: 'Holding Registers (4x)' });
  await field('Start Address').fill(String(start));
  await field('Count').fill(String(count));
  await field('Poll Rate (ms)').fill(String(interval));
  await page.getByRole('button', { name: 'Start Session' }).click();
  await page.getByRole('heading', { name: 'Register Values' }).waitFor();
  return storeValue(page, 'currentMonitoringSessionId');
}

// Opens the sidebar's workspace menu unless it is open; answers the menu.
export async function workspaceMenu(page) {
  const menu = page.getByRole('menu', { name: 'Workspace actions' });
  if ((await menu.count()) === 0) await page.getByRole('region', { name: 'Workspace' }).getByRole('button', { name: 'Manage' }).click();
  await menu.waitFor();
  return menu;
}

// Holds the next request to `url` that `matches` until `release()`;
// `reached` settles once a page sent it, `answered` once the host's answer
// was handed back; awaited, each gives up after `timeout`, naming `what`.
// Later requests pass. `release` lifts the hold also when nothing was
// held: call it in a `finally`. With `answeredLate` the host carries the
// request out at once and only its answer is held.
export async function holdNextRequest(context, url, matches = () => true,
  { answeredLate = false, what = `a request to ${url}`, timeout = WAIT_MS } = {}) {
  let letGo, reachedIt, answeredIt;
  const reached = new Promise((resolve) => (reachedIt = resolve));
  const released = new Promise((resolve) => (letGo = resolve));
  const answered = new Promise((resolve) => (answeredIt = resolve));
  let taken = false;
  const hold = async (route) => {
    if (taken || !matches(route.request())) return route.fallback();
    taken = true;
    reachedIt();
    try {
      const early = answeredLate ? await route.fetch() : null;
      await released;
      await route.fulfill({ response: early ?? (await route.fetch()) });
    } finally {
      answeredIt();
    }
  };
  await context.route(url, hold);
  const answeredWithin = awaitable(answered, `the answer to ${what}`, timeout);
  const release = async () => {
    letGo();
    // Lifted before the held request went on, the hold would let it pass unanswered.
    if (taken) await answeredWithin;
    await context.unroute(url, hold);
  };
  return { reached: awaitable(reached, what, timeout), release, answered: answeredWithin };
}

// Holds the page's next call of the back-end command `command` (see `holdNextRequest`).
export const holdNextCall = (context, command, options) =>
  holdNextRequest(context, '**/__pellorin/call*', (request) => {
    const call = request.postDataJSON();
    return call?.op === 'invoke' && call.args.command === command;
  }, { what: `the page's call of ${command}`, ...options });

// Opens the shown session's chart in its pop-out window as a user does
// ("Open in New Window"); answers the pop-out's page as the test host hands it over.
export async function openSessionPopout(page, host, sessionId) {
  await page.getByRole('button', { name: 'Open in New Window' }).click();
  let window_;
  await until(async () => (window_ = (await host.get('/__test/windows')).find((w) => w.label === `chart-monitoring_${sessionId}`)), {
    what: 'the pop-out window',
  });
  return openPage(page.context(), host.base + window_.url);
}
