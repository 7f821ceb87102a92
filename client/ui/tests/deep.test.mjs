// The deep scan: the bar that creeps while the scan runs, cleaning chosen
// categories with the right toast, and deleting chosen large or old files.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { PLANTED, hostTable, json, toastSays, answerConfirm, callsOf, countCalls, assertInert } from './harness/screens.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const pages = useBrowser();
const GB = 1e9;

const cat = (id, label, bytes) => ({ bytes, cls: 'safe', explain: label + ' explained', files: 3, id, label });
const scan = {
  categories: [
    cat('temp', 'Temporary files', 2 * GB),
    cat('wu', 'Windows Update leftovers', 0),
    cat('bin', 'Recycle Bin', 1 * GB),
    { bytes: 0, cls: 'protected', explain: 'Core Windows files. Tamsel never touches these.', files: 0, id: 'sys', label: 'Windows & system files' },
  ],
  drive: 'C:', freeBytes: 40 * GB, healthScore: 85, large: [
    { bytes: 6 * GB, ext: 'iso', modified: '2025-01-01', path: 'C:\\Users\\Ada\\' + PLANTED + '.iso' },
    { bytes: 1 * GB, ext: 'mp4', modified: '2025-02-01', path: 'C:\\Users\\Ada\\clip.mp4' },
  ],
  old: [{ bytes: 60e6, days: 400, ext: 'zip', modified: '2024-01-01', path: 'C:\\Users\\Ada\\old.zip' }],
  reviewBytes: 7.06 * GB, safeBytes: 3 * GB, safeFiles: 9, totalBytes: 100 * GB, usedBytes: 60 * GB, usedPct: 60,
};

const width = (page) => page.evaluate(() => parseFloat(document.getElementById('deep-bar').style.width));

describe('deep scan', { skip: bridgeMissing }, () => {
  test('scanning shows a bar that creeps to 92 % at most, then the result', async () => {
    const { page, context, problems } = await pages.open({ storage: { tq_onboarded: '1' }, bridge: hostTable({ listDrives: '[]', deepScan: { hold: true } }), clock: START });
    await page.evaluate(() => { go('deep'); });
    await waitForCall(page, 'deepScan');
    assert.deepEqual(await callsOf(page, 'deepScan'), [['C:']]);
    assert.equal(await page.locator('#deep-progress').isVisible(), true);
    await page.clock.runFor(2000);
    const early = await width(page);
    assert.ok(early > 0 && early < 92, 'moving: ' + early);
    await page.clock.runFor(600000);
    assert.equal(await width(page), 92);
    await page.evaluate((r) => window.__fake.release('deepScan', r), json(scan));
    await page.waitForSelector('#deep-result:not([hidden])');
    assert.equal(await page.locator('#deep-progress').isHidden(), true);
    assert.equal(await page.locator('#deep-score').textContent(), '85');
    assert.deepEqual(await page.locator('#deep-cats .cat-title').allTextContents(),
      ['Temporary files', 'Windows Update leftovers', 'Recycle Bin', 'Windows & system files']);
    // Categories with something in them start ticked, but never the Recycle
    // Bin, which holds what the user sent there to be able to restore it;
    // the protected row has no box.
    assert.deepEqual(await page.locator('#deep-cats input').evaluateAll((l) => l.map((b) => [b.dataset.cat, b.checked])),
      [['temp', true], ['wu', false], ['bin', false]]);
    assert.deepEqual(await page.locator('#deep-files .row-name').allTextContents(), [PLANTED + '.iso', 'clip.mp4']);
    await page.click('[data-deep-tab="old"]');
    assert.deepEqual(await page.locator('#deep-files .row-date').allTextContents(), ['400 days untouched']);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('clean: what goes is shown first; skipped files are told from a fresh look, never the stale scan', async () => {
    const nothingLeft = Object.assign({}, scan, { categories: scan.categories.map((c) => Object.assign({}, c, { bytes: 0 })) });
    const tempLeft = Object.assign({}, scan, { categories: scan.categories.map((c) => Object.assign({}, c, { bytes: c.id === 'temp' ? 1 * GB : 0 })) });
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: '[]', deepScan: { results: [json(scan), json(nothingLeft), json(scan), json(tempLeft)] },
        deepClean: json({ freedBytes: 2.69 * GB }),
        cleanupSize: { byArg: { bin: json({ bytes: 1 * GB, count: 1, token: 'k1', items: [{ name: 'disc.iso', bytes: 1 * GB }] }) } } }),
    });
    await page.evaluate(() => { go('deep'); });
    await page.waitForSelector('#deep-result:not([hidden])');
    // The bin only on the user's own tick; what it holds is read when asked.
    await page.check('#deep-cats input[data-cat="bin"]');
    await page.click('#deep-clean');
    await page.waitForSelector('#confirm-dialog[open]');
    assert.equal(await page.locator('#confirm-title').textContent(), 'Clean 2.8 GB?');
    assert.equal(await page.locator('#confirm-text').textContent(), 'Emptying the Recycle Bin deletes its files for good.');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(),
      ['Temporary files: 3 items, 1.9 GB', 'Recycle Bin: 1 item, 954 MB, deleted for good:', 'disc.iso (954 MB)']);
    assert.deepEqual(await callsOf(page, 'cleanupSize'), [['bin']]);
    // Cancelled: nothing is cleaned.
    await answerConfirm(page, false);
    assert.equal(await countCalls(page, 'deepClean'), 0);
    await page.click('#deep-clean');
    await answerConfirm(page, true);
    // 2.69 of the 3 GB shown came back, and the fresh look finds nothing left:
    // nothing was skipped.
    await toastSays(page, 'Reclaimed 2.5 GB. Your drive has more room now.');
    assert.deepEqual(await callsOf(page, 'deepClean'), [['temp,bin:k1']]);
    assert.equal(await countCalls(page, 'deepScan'), 2);

    await page.waitForFunction(() => !document.getElementById('deep-rescan').disabled);
    await page.click('#deep-rescan');
    await waitForCall(page, 'deepScan', 3);
    await page.waitForSelector('#deep-result:not([hidden]) #deep-cats input:checked');
    await page.evaluate((r) => window.__fake.set('deepClean', r), json({ freedBytes: 2 * GB }));
    await page.waitForFunction(() => !document.getElementById('deep-clean').disabled);
    await page.click('#deep-clean');
    await answerConfirm(page, true);
    await toastSays(page, 'Reclaimed 1.9 GB. 954 MB could not be cleared - files in use by open apps are skipped. Close them and clean again to clear the rest.');
    await waitForCall(page, 'deepScan', 4);
    await page.waitForFunction(() => !document.getElementById('deep-clean').disabled);
    for (const box of await page.locator('#deep-cats input').all()) await box.uncheck();
    await page.click('#deep-clean');
    await toastSays(page, 'Pick at least one thing to clean.');
    assert.equal(await countCalls(page, 'deepClean'), 2);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a Recycle Bin that changed after its list was shown is left as it is', async () => {
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: '[]', deepScan: json(scan),
        cleanupSize: { byArg: { bin: json({ bytes: 1 * GB, count: 1, token: 'k1', items: [{ name: 'a.txt', bytes: 1 * GB }] }) } },
        deepClean: json({ freedBytes: 0, changed: ['bin'] }) }),
    });
    await page.evaluate(() => { go('deep'); });
    await page.waitForSelector('#deep-result:not([hidden])');
    await page.locator('#deep-cats input[data-cat="temp"]').uncheck();
    await page.check('#deep-cats input[data-cat="bin"]');
    await page.click('#deep-clean');
    await answerConfirm(page, true);
    await toastSays(page, 'The Recycle Bin changed since you looked, so it was left as it is. Clean again to see what it holds now.');
    assert.deepEqual(await callsOf(page, 'deepClean'), [['bin:k1']]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  const ISO = 'C:\\Users\\Ada\\' + PLANTED + '.iso';
  const ZIP = 'C:\\Users\\Ada\\old.zip';
  const there = (path, bytes, stamp) => ({ path, exists: true, dir: false, bytes, files: 0, stamp });
  const gone = (path) => ({ path, exists: false });
  const S1 = '00000000000000a1';
  const S2 = '00000000000000b2';

  test('delete chosen files: to the Recycle Bin or for good, rows go', async () => {
    const both = json([there(ISO, 6 * GB, S1), there(ZIP, 60e6, S2)]);
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: '[]', deepScan: json(scan), deepDelete: json({ count: 0, freedBytes: 0 }),
        deepDeletePerm: json({ count: 2, freedBytes: 6.06 * GB }),
        // Read for each confirmation and again after each delete.
        deleteLook: { results: [both, both, both, json([gone(ISO), gone(ZIP)])] } }),
    });
    await page.evaluate(() => { go('deep'); });
    await page.waitForSelector('#deep-result:not([hidden])');
    await page.click('#deep-delete');
    await toastSays(page, 'Pick at least one file to delete.');
    await page.locator('#deep-files .file-row').first().locator('input').check();
    await page.click('[data-deep-tab="old"]');
    await page.locator('#deep-files .file-row').first().locator('input').check();
    await page.click('#deep-delete');
    await page.waitForSelector('#confirm-dialog[open]');
    // Their names and folders are shown before they go.
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(),
      [PLANTED + '.iso - in C:\\Users\\Ada (5.6 GB)', 'old.zip - in C:\\Users\\Ada (57 MB)']);
    await answerConfirm(page, true);
    await toastSays(page, 'Could not delete those files - they may be in use.');
    assert.deepEqual(await callsOf(page, 'deepDelete'), [[ISO + '\t' + S1 + '\n' + ZIP + '\t' + S2]]);
    await page.check('#deep-perm');
    await page.click('#deep-delete');
    await answerConfirm(page, true);
    await toastSays(page, 'Deleted 2 files · 5.6 GB freed.');
    assert.deepEqual(await callsOf(page, 'deepDeletePerm'), [[ISO + '\t' + S1 + '\n' + ZIP + '\t' + S2]]);
    await waitUntil(page, () => document.querySelectorAll('#deep-files .file-row').length, null, (n) => n === 0, 'the old rows gone');
    assert.equal(await page.locator('#deep-files-empty').isVisible(), true);
    await page.click('[data-deep-tab="large"]');
    assert.deepEqual(await page.locator('#deep-files .row-name').allTextContents(), ['clip.mp4']);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // The scan is minutes old by the time the user deletes: what the
  // confirmation shows, and what goes, is the file as it is then.
  test('delete: a file grown since the scan shows its size now, a vanished one is left out, one changed after the confirmation stays', async () => {
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: '[]', deepScan: json(scan),
        deleteLook: { results: [json([there(ISO, 7 * GB, S1), gone(ZIP)]), json([there(ISO, 8 * GB, S2)])] },
        deepDelete: json({ count: 0, freedBytes: 0, changed: [ISO] }) }),
    });
    await page.evaluate(() => { go('deep'); });
    await page.waitForSelector('#deep-result:not([hidden])');
    await page.locator('#deep-files .file-row').first().locator('input').check();
    await page.click('[data-deep-tab="old"]');
    await page.locator('#deep-files .file-row').first().locator('input').check();
    await page.click('#deep-delete');
    await page.waitForSelector('#confirm-dialog[open]');
    assert.deepEqual(await callsOf(page, 'deleteLook'), [[ISO + '\n' + ZIP]]);
    assert.equal(await page.locator('#confirm-title').textContent(), 'Delete ' + PLANTED + '.iso?');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(),
      [PLANTED + '.iso - in C:\\Users\\Ada (6.5 GB)', 'No longer there, so left out: old.zip']);
    // The vanished file's row went when it was found gone.
    assert.equal(await page.locator('#deep-files .file-row').count(), 0);
    await answerConfirm(page, true);
    await toastSays(page, PLANTED + '.iso changed after you confirmed, so it was left as it is.');
    // Only what the confirmation listed, with the stamp of that reading.
    assert.deepEqual(await callsOf(page, 'deepDelete'), [[ISO + '\t' + S1]]);
    await page.click('[data-deep-tab="large"]');
    await waitUntil(page, () => [...document.querySelectorAll('#deep-files .row-size')].map((e) => e.textContent).join(','), null,
      (t) => t === '7.5 GB,954 MB', 'the kept file at its size now');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('delete: nothing goes when the files cannot be read again, or are all gone', async () => {
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: '[]', deepScan: json(scan), deleteLook: { results: ['', json([gone(ISO)])] } }),
    });
    await page.evaluate(() => { go('deep'); });
    await page.waitForSelector('#deep-result:not([hidden])');
    await page.locator('#deep-files .file-row').first().locator('input').check();
    await page.click('#deep-delete');
    await toastSays(page, 'Could not read those files just now, so nothing was deleted. Try again.');
    await page.click('#deep-delete');
    await toastSays(page, PLANTED + '.iso is no longer there.');
    assert.deepEqual(await page.locator('#deep-files .row-name').allTextContents(), ['clip.mp4']);
    assert.equal(await page.locator('#confirm-dialog[open]').count(), 0);
    assert.equal(await countCalls(page, 'deepDelete') + await countCalls(page, 'deepDeletePerm'), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
