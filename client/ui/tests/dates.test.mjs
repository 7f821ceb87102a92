// Every date a screen shows is in the reader's own form, from the browser's
// locale: the firmware's date, a found file's last change, a large file's.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { hostTable, json } from './harness/screens.mjs';

const pages = useBrowser();

// Noon UTC on 1 January 2026: the same day in every time zone a test runs in.
const NEW_YEAR_NOON = 1767268800;
const report = { cpu: {}, gpus: [], ram: {}, board: {}, bios: { version: 'F12', date: '20120608000000.000000+000' }, disks: [], os: {}, checks: [] };
const scan = {
  categories: [], drive: 'C:', freeBytes: 1, healthScore: 90, totalBytes: 2, usedBytes: 1, usedPct: 50, old: [],
  large: [{ bytes: 6e9, ext: 'iso', modified: '2025-03-04', path: 'C:\\Users\\Ada\\disc.iso' }],
};
const found = { bytes: 1024, dir: false, drive: 'C:', modified: NEW_YEAR_NOON, name: 'notes.txt', path: 'C:\\Docs\\notes.txt' };

describe('dates', { skip: bridgeMissing }, () => {
  const cases = [
    // locale, firmware date, found file's day, large file's day
    ['de-DE', '8. Juni 2012', '1. Jan. 2026', '4. März 2025'],
    ['en-GB', '8 Jun 2012', '1 Jan 2026', '4 Mar 2025'],
    ['en-US', 'Jun 8, 2012', 'Jan 1, 2026', 'Mar 4, 2025'],
  ];
  for (const [locale, firmware, foundDay, largeDay] of cases) {
    test('in the reader\'s own form: ' + locale, async () => {
      const { page, context, problems } = await pages.open({
        locale,
        storage: { tq_onboarded: '1' },
        bridge: hostTable({
          pcReport: json(report),
          getVitals: '{}',
          listDrives: '[]',
          diskList: json({ items: [], path: 'C:\\' }),
          searchBuildAll: json({ drives: [{ drive: 'C:', files: 1, ntfs: true, ok: true }], files: 1, indexed: 1, ms: 5, ok: true }),
          searchQueryAll: json({ capped: false, items: [found], ms: 1, ok: true, query: 'no', shown: 1, total: 1 }),
          deepScan: json(scan),
        }),
      });
      await page.evaluate(() => go('hw'));
      await page.waitForSelector('#hw-inventory dd');
      const rows = await page.locator('#hw-inventory dt').allTextContents();
      const values = await page.locator('#hw-inventory dd').allTextContents();
      assert.equal(values[rows.indexOf('Firmware date')], firmware);

      await page.evaluate(() => go('disk'));
      await waitForCall(page, 'diskList');
      await page.locator('#disk-search').pressSequentially('no');
      await waitForCall(page, 'searchQueryAll');
      await waitUntil(page, () => document.querySelectorAll('#disk-search-results .row-date').length, null, (n) => n === 1, 'the result');
      assert.equal(await page.locator('#disk-search-results .row-date').textContent(), foundDay);
      await page.press('#disk-search', 'Escape');

      await page.evaluate(() => go('deep'));
      await page.waitForSelector('#deep-result:not([hidden])');
      assert.equal(await page.locator('#deep-files .row-date').textContent(), largeDay);
      assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /\d{4}-\d{2}-\d{2}/);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
