// What a confirmation says of files that go to the Recycle Bin, or could not
// go: one file is spoken of as one, in Cleanup and in Deep Scan alike.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { hostTable, json, toastSays, answerConfirm } from './harness/screens.mjs';

const pages = useBrowser();
const MB = 1048576;
const IDS = ['temp', 'brow', 'thumb', 'bin', 'down', 'wu', 'shad'];
const download = (name) => ({ path: 'C:\\Users\\Ada\\Downloads\\' + name, bytes: 2 * MB });

describe('Recycle Bin wording', { skip: bridgeMissing }, () => {
  const cleanupCases = [
    [[download('a.zip')], 'Your old download goes to the Recycle Bin, so you can still restore it.'],
    [[download('a.zip'), download('b.zip')], 'Your old downloads go to the Recycle Bin, so you can still restore them.'],
  ];
  for (const [files, want] of cleanupCases) {
    test('cleanup, ' + files.length + ' old download' + (files.length === 1 ? '' : 's'), async () => {
      const down = json({ bytes: files.length * 2 * MB, count: files.length, files });
      const { page, context, problems } = await pages.open({
        storage: { tq_onboarded: '1' },
        bridge: hostTable({ cleanupSize: { byArg: Object.fromEntries(IDS.map((id) => [id, id === 'down' ? down : json({ bytes: 0 })])) } }),
      });
      await page.click('.nav-item[data-go="clean"]');
      await waitForCall(page, 'cleanupSize', 7);
      await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'sizing done');
      await page.check('#clean-cats input[data-cat="down"]');
      await page.click('#clean-run');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.locator('#confirm-text').textContent(), want);
      await answerConfirm(page, false);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  const file = (name) => ({ bytes: 6e9, ext: 'iso', modified: '2025-01-01', path: 'C:\\Users\\Ada\\' + name });
  const scan = { categories: [], drive: 'C:', freeBytes: 1, healthScore: 90, totalBytes: 2, usedBytes: 1, usedPct: 50, old: [],
    large: [file('one.iso'), file('two.iso')] };
  // Deep Scan reads the chosen files again before it asks: both still there.
  const look = (f) => ({ path: f.path, exists: true, dir: false, bytes: f.bytes, files: 0, stamp: '0123456789abcdef' });
  const looks = { byArg: { [scan.large[0].path]: json([look(scan.large[0])]), [scan.large.map((f) => f.path).join('\n')]: json(scan.large.map(look)) } };
  const deepCases = [
    // files chosen, for good, the confirmation's text, the toast when none could go
    [1, false, 'It goes to the Recycle Bin, so you can still restore it.', 'Could not delete that file - it may be in use.'],
    [2, false, 'They go to the Recycle Bin, so you can still restore them.', 'Could not delete those files - they may be in use.'],
    [1, true, 'It is deleted for good and cannot be restored.', 'Could not delete that file - it may be in use.'],
    [2, true, 'They are deleted for good and cannot be restored.', 'Could not delete those files - they may be in use.'],
  ];
  test('deep scan, one file or more, to the bin or for good', async () => {
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: '[]', deepScan: json(scan), deleteLook: looks, deepDelete: json({ count: 0, freedBytes: 0 }), deepDeletePerm: json({ count: 0, freedBytes: 0 }) }),
    });
    await page.evaluate(() => { go('deep'); });
    await page.waitForSelector('#deep-result:not([hidden])');
    for (const [chosen, forGood, text, failed] of deepCases) {
      const what = JSON.stringify([chosen, forGood]);
      const boxes = page.locator('#deep-files .file-row input');
      for (let i = 0; i < 2; i++) await boxes.nth(i).setChecked(i < chosen);
      await page.locator('#deep-perm').setChecked(forGood);
      await page.click('#deep-delete');
      await page.waitForSelector('#confirm-dialog[open]');
      assert.equal(await page.locator('#confirm-text').textContent(), text, what);
      await answerConfirm(page, true);
      await toastSays(page, failed);
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
