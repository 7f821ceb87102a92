// The keyboard at the program's questions: every confirmation opens on the
// safe choice, Enter at once never confirms, and Escape cancels, so that
// nothing is removed, boosted or deleted by a key pressed too soon.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitUntil } from './harness/page.mjs';
import { hostTable, json, toastSays, callsOf, countCalls } from './harness/screens.mjs';

const pages = useBrowser();
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

async function open(extra) {
  const opened = await pages.open({ storage: { tq_onboarded: '1' }, bridge: hostTable(extra) });
  return opened;
}

describe('confirmations from the keyboard', { skip: bridgeMissing }, () => {
  test('each screen’s question opens on Cancel; Escape, and Enter on the first focus, send nothing', async () => {
    const status = {
      defender: { realtime: true, pua: 1, cfa: 1, sigAgeDays: 1 },
      firewall: { Domain: true, Private: true, Public: true },
      updates: { lastPatchDays: 3, rebootPending: false },
      detections: [],
      files: [{ name: 'invoice.pdf.exe', path: 'C:\\Users\\a\\Downloads\\invoice.pdf.exe', signed: false, fromWeb: true, doubleExt: true, sizeKB: 1 }],
      startup: [],
    };
    const { page, context, problems } = await open({
      securityScan: json(status),
      deleteLook: json([{ path: status.files[0].path, exists: true, dir: false, bytes: 1024, files: 0, stamp: '0123456789abcdef' }]),
      recycleListed: '0',
      boost: '0',
      getVitals: '{}',
      tweakStates: '{}',
      powerPlan: 'Balanced',
    });
    // Each case opens its question; the command it would send must not go.
    const cases = [
      ['perf', 'boost', async () => page.click('#perf-boost')],
      ['sec', 'recycleListed', async () => {
        await page.click('#sec-scan');
        await page.waitForSelector('#sec-findings li button', { timeout: 20000 });
        await page.click('#sec-findings li button');
      }],
    ];
    for (const [screen, command, ask] of cases) {
      await page.evaluate((s) => go(s), screen);
      for (const key of ['Escape', 'Enter']) {
        await ask();
        await page.waitForSelector('#confirm-dialog[open]');
        assert.equal(await focused(page), 'confirm-cancel', screen + ': the focus when the question opens');
        await page.keyboard.press(key);
        await waitUntil(page, () => document.getElementById('confirm-dialog').open, null, (o) => !o, screen + ': closed by ' + key);
        assert.equal(await countCalls(page, command), 0, screen + ': ' + key + ' sent ' + command);
      }
      // The choice is still there for whoever wants it.
      await ask();
      await page.waitForSelector('#confirm-dialog[open]');
      await page.click('#confirm-ok');
      await waitUntil(page, (c) => window.__fake.calls.filter((x) => x.name === c).length, command, (n) => n === 1, screen + ': confirmed');
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the leftover choice opens on “Keep everything”, and Escape keeps them', async () => {
    const program = { broken: false, icon: '', installLocation: 'C:\\Apps\\Small', name: 'Small', publisher: 'Maker', quietCmd: '', regKey: 'm64|Small', scope: 'machine', sizeKb: 100, uninstall: '"C:\\Apps\\Small\\uninst.exe"', version: '1.0' };
    const { page, context } = await open({
      uninstList: { results: [json([program]), json([]), json([])] },
      uninstRun: '0',
      uninstStatus: json({ state: 'done', code: 0 }),
      uninstLeftovers: json([{ path: 'C:\\Users\\Ada\\AppData\\Local\\Small', scope: 'user', sizeKb: 4, type: 'dir' }]),
    });
    await page.click('.nav-item[data-go="uninst"]');
    await page.waitForSelector('#un-list .program-row');
    await page.locator('#un-list .program-row').getByRole('button').click();
    await page.waitForSelector('#confirm-dialog[open]');
    await page.click('#confirm-ok');
    await page.waitForSelector('#leftover-actions:not([hidden])');
    assert.equal(await focused(page), 'leftover-keep');
    await page.keyboard.press('Escape');
    await toastSays(page, 'Small uninstalled. Leftovers kept.');
    assert.deepEqual(await callsOf(page, 'uninstPurge'), []);
    await context.close();
  });
});
