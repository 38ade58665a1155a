// Saves and resumes that are still on their way when the user opens or
// makes another workspace: each workspace keeps its own file, a save that
// fails first is shown, and a resume never lands in the workspace that came.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startHost } from './harness.mjs';
import { startFakeDevice } from './fakeDevice.mjs';
import { holdNextCall, openApp, storeValue, until, waitForStore, workspaceMenu } from './app.mjs';

let host, browser, device, page, context;
before(async () => {
  [host, browser, device] = await Promise.all([startHost(), launchBrowser(), startFakeDevice()]);
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await device?.stop();
});
beforeEach(async () => {
  await context?.close();
  device.setDelay(0);
  ({ page, context } = await openApp(browser, host));
});

const panel = () => page.getByRole('region', { name: 'Workspace' });
const current = () => panel().getByRole('group', { name: 'Current workspace' });
const choose = async (entry) => (await workspaceMenu(page)).getByRole('menuitem', { name: entry }).click();
const shows = (name, file) => Promise.all([
  current().getByText(name, { exact: true }).waitFor(),
  file ? current().getByText(file, { exact: true }).waitFor() : null,
]);

const savedFile = (path) => JSON.parse(readFileSync(path, 'utf8')).workspace;
const backend = (command, args) => page.evaluate(([c, a]) => window.__PELLORIN__.invoke(c, a), [command, args]);
const stores = (body, arg) => page.evaluate(body, arg);

// A workspace file holding one paused session of the fake device.
async function writeWorkspace(path, name, sessionId) {
  const workspace = {
    name, connections: [], charts: [], layout: { sidebar_width: 320, panel_heights: {}, active_tabs: {} },
    sessions: [{
      session_id: sessionId, ip: '127.0.0.1', port: device.port, device_id: 1, reg_type: 'holding_registers',
      start_address: 0, count: 4, interval_ms: 200, address_offset: 0, saved_logs: [], address_labels: {},
    }],
  };
  await backend('save_workspace', { workspace, filePath: path });
}

async function open(path) {
  await host.post('/__test/answers', [path]);
  await choose(/Open Workspace/);
}

describe('a save of Plant A still on its way when another workspace comes', () => {
  const labelOf = (workspace, id) => workspace.sessions.find((s) => s.session_id === id)?.address_labels;
  const ways = [
    ['Open Plant B, while the save fetches its traffic logs', 'get_all_sessions_with_logs',
      async () => open(join(host.dir, 'plant_b.json')), 'Plant B', 'plant_b.json', ['sess_b']],
    ['New Workspace without the settings, while the save writes its file', 'save_workspace', async () => {
      await choose(/New Workspace/);
      const dialog = page.getByRole('dialog', { name: 'New Workspace' });
      await dialog.getByLabel('Workspace Name:').fill('Line 2');
      await dialog.getByLabel('Keep all settings').uncheck();
      await dialog.getByRole('button', { name: 'Create' }).click();
    }, 'Line 2', null, []],
  ];

  for (const [way, heldCommand, replace, nextName, nextFile, nextSessions] of ways) {
    test(`${way}: A's file gets A, the next workspace keeps its own`, async () => {
      const a = join(host.dir, 'plant_a.json');
      const b = join(host.dir, 'plant_b.json');
      await writeWorkspace(a, 'Plant A', 'sess_a');
      await writeWorkspace(b, 'Plant B', 'sess_b');
      await open(a);
      await shows('Plant A', 'plant_a.json');
      await waitForStore(page, 'monitoringSessions', (list) => list.length === 1);

      // A label typed in Plant A; its auto-save comes 2 s later and is held.
      const save = await holdNextCall(context, heldCommand);
      await stores(() => window.__pellorin.stores.setAddressLabel('sess_a', 1, 'Valve'));
      await save.reached;
      await replace();
      // The other workspace waits for the save.
      await panel().getByRole('status').getByText('Loading...').waitFor();
      assert.equal(await current().getByText('Plant A', { exact: true }).count(), 1);
      save.release();
      await shows(nextName, nextFile);
      await panel().getByRole('status').waitFor({ state: 'detached' });
      await waitForStore(page, 'monitoringSessions', (list) => list.map((s) => s.session_id).join() === nextSessions.join());

      const savedA = savedFile(a);
      assert.equal(savedA.name, 'Plant A');
      assert.deepEqual(savedA.sessions.map((s) => s.session_id), ['sess_a']);
      assert.deepEqual(labelOf(savedA, 'sess_a'), { 1: 'Valve' });
      const writtenA = statSync(a).mtimeMs;

      // The next workspace's change is saved into its own file, or none.
      const writtenB = statSync(b).mtimeMs;
      await stores(() => window.__pellorin.stores.addDevice({ id: 9, ip: '192.0.2.9', port: 502, name: 'Pump' }));
      if (nextFile) {
        await until(() => statSync(b).mtimeMs !== writtenB, { what: "Plant B's auto-save" });
        assert.deepEqual(savedFile(b).connections.map((c) => c.name), ['Pump']);
      } else {
        await page.waitForTimeout(3000);
      }
      await shows(nextName, nextFile);
      assert.equal(await current().getByText('plant_a.json', { exact: true }).count(), 0);
      assert.equal(statSync(a).mtimeMs, writtenA, "nothing more is written into Plant A's file");
      await context.unroute('**/__pellorin/call*');
    });
  }
});

test('a change whose save fails before Open is shown as a failed save, and Plant A stays open with it', async () => {
  const folder = join(host.dir, 'site');
  mkdirSync(folder, { recursive: true });
  const a = join(folder, 'plant_a.json');
  const b = join(host.dir, 'plant_b2.json');
  await writeWorkspace(a, 'Plant A', 'sess_a');
  await writeWorkspace(b, 'Plant B', 'sess_b');
  await open(a);
  await shows('Plant A', 'plant_a.json');
  await waitForStore(page, 'monitoringSessions', (list) => list.length === 1);
  // The folder goes away; a label is typed and Open chosen before its auto-save is due.
  rmSync(folder, { recursive: true, force: true });
  const menu = await workspaceMenu(page);
  await host.post('/__test/answers', [b]);
  await stores(() => window.__pellorin.stores.setAddressLabel('sess_a', 1, 'Valve'));
  await menu.getByRole('menuitem', { name: /Open Workspace/ }).click();

  await panel().getByRole('alert').getByText(/^Failed to save workspace: Failed to write workspace file: /).waitFor();
  await shows('Plant A', 'plant_a.json');
  await panel().getByLabel('Workspace has unsaved changes').waitFor();
  assert.deepEqual((await storeValue(page, 'monitoringSessions')).map((s) => s.session_id), ['sess_a']);
  assert.deepEqual((await storeValue(page, 'sessionAddressLabels')).sess_a, { 1: 'Valve' });
});

test('Plant opened again while its session resumes: the file\'s paused session stays as the file holds it', async () => {
  const file = join(host.dir, 'plant.json');
  await writeWorkspace(file, 'Plant', 'sess_plant');
  const before = readFileSync(file, 'utf8');
  await open(file);
  await shows('Plant', 'plant.json');
  await page.locator('[data-session-item]').getByText('PAUSED').click();

  // The device answers the resume's test read 2.5 s late; the file is opened again meanwhile.
  device.setDelay(2500);
  const resumeEnded = page.waitForEvent('console', {
    predicate: (message) => message.text().startsWith('[Resume] Resume process completed'),
    timeout: 20000,
  });
  await page.getByRole('button', { name: 'Resume', exact: true }).click();
  await page.getByRole('button', { name: 'Resuming...' }).waitFor();
  await choose(/plant\.json/);
  await until(async () => (await storeValue(page, 'workspaceModified')) === false, { what: 'the file opened again' });
  await resumeEnded;
  device.setDelay(0);

  const sessions = await storeValue(page, 'monitoringSessions');
  assert.deepEqual(sessions.map((s) => [s.session_id, s.isDisconnected]), [['sess_plant', true]]);
  assert.deepEqual((await backend('get_all_sessions_with_logs')).map((s) => s.session_id), ['sess_plant']);
  await page.locator('[data-session-item]').getByText('PAUSED').waitFor();
  const requests = device.requests;
  // Several poll intervals, and past the auto-save's 2 s: nothing polls, nothing is written.
  await page.waitForTimeout(2500);
  assert.equal(device.requests, requests, 'the device is still polled');
  assert.equal(readFileSync(file, 'utf8'), before);
  assert.equal(await storeValue(page, 'workspaceModified'), false);
});
