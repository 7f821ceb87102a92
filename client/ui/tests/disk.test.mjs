// The disk analyzer: drives, a folder with its child folders sized one after
// another, sizes for a folder no longer shown dropped, deleting to the
// Recycle Bin, and outside names shown as text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeCalls, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { PLANTED, hostTable, json, toastSays, answerConfirm, callsOf, countCalls, assertInert } from './harness/screens.mjs';

const pages = useBrowser();
const GB = 1073741824;

const drives = [
  { freeGB: 40, label: 'System ' + PLANTED, path: 'C:', totalGB: 100 },
  { freeGB: 1, label: '', path: 'F:', totalGB: 2 },
];
const item = (folder, name, dir, bytes = 0, reparse = false) => ({ bytes, dir, name, path: folder + name, reparse });
const root = {
  items: [
    item('F:\\', 'Small', true),
    item('F:\\', 'Big', true),
    item('F:\\', 'Link', true, 0, true),
    item('F:\\', 'notes ' + PLANTED + '.txt', false, 2048),
  ],
  path: 'F:\\',
};
const big = { items: [item('F:\\Big\\', 'Inner', true), item('F:\\Big\\', 'movie.mkv', false, 3 * GB)], path: 'F:\\Big\\' };

const NOTES = 'F:\\notes ' + PLANTED + '.txt';
const STAMP = '0123456789abcdef';
const NOTES_NOW = { path: NOTES, exists: true, dir: false, bytes: 3072, files: 0, stamp: STAMP };
const rowNames = (page) => page.locator('#disk-list .folder-row .row-name').allTextContents();
const rowSizes = (page) => page.locator('#disk-list .folder-row .row-size').allTextContents();

// The drive's root listed, past the first-run onboarding (whose dialog would
// cover the screen), with the first folder size asked for and held.
async function openRootWithSizesHeld() {
  const opened = await pages.open({
    storage: { tq_onboarded: '1' },
    bridge: hostTable({ listDrives: json(drives), diskList: { results: [json(root), json(big)] }, dirSize: { hold: true } }),
  });
  await opened.page.evaluate(() => (diskLastFolder = 'F:\\'));
  await opened.page.click('.nav-item[data-go="disk"]');
  await waitForCall(opened.page, 'dirSize');
  return opened;
}

describe('disk analyzer', { skip: bridgeMissing }, () => {
  test('a folder lists at once, then its folders are sized in turn, links never', async () => {
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: json(drives), diskList: json(root), dirSize: { hold: true } }),
    });
    await page.evaluate(() => (diskLastFolder = 'F:\\'));
    await page.click('.nav-item[data-go="disk"]');
    await waitForCall(page, 'dirSize');
    assert.deepEqual(await page.locator('#disk-drives .drive-label').allTextContents(), ['System ' + PLANTED, 'Local Disk']);
    assert.deepEqual(await page.locator('#disk-drives .drive-free').allTextContents(), ['40 GB free of 100 GB', '1 GB free of 2 GB']);
    assert.deepEqual(await callsOf(page, 'diskList'), [['F:\\']]);
    assert.deepEqual(await rowNames(page), ['Big', 'Link', 'Small', 'notes ' + PLANTED + '.txt']);
    assert.deepEqual(await rowSizes(page), ['…', 'link', '…', '2.0 KB']);
    // One at a time, in the listed order.
    assert.equal(await page.evaluate(() => window.__fake.heldCount('dirSize')), 1);
    await page.evaluate((r) => window.__fake.release('dirSize', r), json({ bytes: 5 * GB }));
    await waitForCall(page, 'dirSize', 2);
    await page.evaluate((r) => window.__fake.release('dirSize', r), json({ bytes: 1024 }));
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    assert.deepEqual(await callsOf(page, 'dirSize'), [['F:\\Big'], ['F:\\Small']]);
    assert.deepEqual(await rowNames(page), ['Big', 'Small', 'Link', 'notes ' + PLANTED + '.txt']);
    assert.deepEqual(await rowSizes(page), ['5.0 GB', '1.0 KB', 'link', '2.0 KB']);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('sizes asked for a folder no longer shown are dropped and no more are asked', async () => {
    const { page, context, problems } = await openRootWithSizesHeld();
    // Open Big while the size of Big (the first child) is still out.
    await page.locator('#disk-list .folder-row', { hasText: 'Big' }).click();
    await waitUntil(page, () => document.getElementById('disk-path').textContent, null, (t) => t === 'F:\\Big', 'the new folder');
    await waitForCall(page, 'dirSize', 2);
    // The answer for Big of the drive root arrives now, after Inner was
    // asked; Inner's own answer follows it, so once Inner shows its size the
    // old answer has been handled too.
    await page.evaluate((r) => window.__fake.releaseNth('dirSize', 0, r), json({ bytes: 7 * GB }));
    await page.evaluate((r) => window.__fake.releaseNth('dirSize', 0, r), json({ bytes: 10 }));
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    assert.deepEqual(await callsOf(page, 'dirSize'), [['F:\\Big'], ['F:\\Big\\Inner']], 'Small of the old folder was never asked');
    assert.deepEqual(await rowNames(page), ['Inner', 'movie.mkv']);
    assert.deepEqual(await rowSizes(page), ['10 B', '3.0 GB'], 'the old answer did not land here');
    // Up goes back to the drive root.
    await page.evaluate(() => window.__fake.set('diskList', JSON.stringify({ items: [], path: 'F:\\' })));
    await page.click('#disk-up');
    await waitUntil(page, () => document.getElementById('disk-path').textContent, null, (t) => t === 'F:\\', 'back up');
    assert.equal(await page.locator('#disk-empty').isVisible(), true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('rows the deletion guard refuses show no delete control and say they are protected', async () => {
    const system = { items: [Object.assign(item('C:\\', 'Windows', true), { protected: true }), item('C:\\', 'Games', true),
      Object.assign(item('C:\\', 'pagefile.sys', false, GB), { protected: true })], path: 'C:\\' };
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: json(drives), diskList: json(system), dirSize: json({ bytes: 1 }) }),
    });
    await page.click('.nav-item[data-go="disk"]');
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    const deletable = await page.locator('#disk-list .folder-row').evaluateAll((rows) =>
      rows.map((r) => [r.querySelector('.row-name').textContent, !!r.querySelector('button[title="Delete"]'), r.querySelector('.row-protected')?.title || '']));
    assert.deepEqual(deletable, [
      ['Games', true, ''],
      ['Windows', false, 'A protected location - Tamsel never deletes it.'],
      ['pagefile.sys', false, 'A protected location - Tamsel never deletes it.'],
    ]);
    // The missing delete control must not pull the size out of its column.
    const sizeBoxes = await page.locator('#disk-list .folder-row .row-size').evaluateAll((cells) =>
      cells.map((c) => { const r = c.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right)]; }));
    assert.equal(sizeBoxes.length, 3);
    assert.ok(sizeBoxes[0][1] > sizeBoxes[0][0], 'the size cell has a width');
    assert.deepEqual(sizeBoxes.slice(1), [sizeBoxes[0], sizeBoxes[0]], 'protected sizes sit where the deletable one does');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the keyboard walks the list: arrows move, Enter opens, Shift+Enter shows, Delete asks', async () => {
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: json(drives), diskList: { results: [json(root), json(big)] }, dirSize: json({ bytes: 1 }), revealPath: '1',
        deleteLook: json([NOTES_NOW]) }),
    });
    await page.evaluate(() => (diskLastFolder = 'F:\\'));
    await page.click('.nav-item[data-go="disk"]');
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    const focused = () => page.evaluate(() => document.activeElement.querySelector('.row-name')?.textContent || null);
    await page.focus('#disk-list');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Big');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Small');
    await page.keyboard.press('Shift+Enter');
    await waitForCall(page, 'revealPath');
    assert.deepEqual(await callsOf(page, 'revealPath'), [['F:\\Small']]);
    await page.keyboard.press('End');
    assert.equal(await focused(), 'notes ' + PLANTED + '.txt');
    await page.keyboard.press('Delete');
    await page.waitForSelector('#confirm-dialog[open]');
    await answerConfirm(page, false);
    await page.focus('#disk-list');
    await page.keyboard.press('Home');
    assert.equal(await focused(), 'Big');
    await page.keyboard.press('Enter');
    await waitForCall(page, 'diskList', 2);
    assert.deepEqual(await callsOf(page, 'diskList'), [['F:\\'], ['F:\\Big']]);
    assert.equal(await countCalls(page, 'recycleListed'), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Enter on a folder keeps the keyboard in the list while the new folder is listed and sized', async () => {
    const { page, context, problems } = await openRootWithSizesHeld();
    await page.evaluate((r) => window.__fake.release('dirSize', r), json({ bytes: 1024 }));
    await waitForCall(page, 'dirSize', 2);
    await page.evaluate((r) => window.__fake.release('dirSize', r), json({ bytes: 1024 }));
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    const inList = () => page.evaluate(() => document.getElementById('disk-list').contains(document.activeElement));
    const focused = () => page.evaluate(() => document.activeElement.querySelector('.row-name')?.textContent || null);
    await page.focus('#disk-list');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Big');
    await page.keyboard.press('Enter');
    // Listed: the size of Inner is asked only after its row is drawn.
    await waitForCall(page, 'dirSize', 3);
    assert.deepEqual(await rowNames(page), ['Inner', 'movie.mkv']);
    assert.equal(await inList(), true, 'the listing took the focus with it');
    // A row focused while its size arrives (larger than any: every row is
    // drawn again), then the sorted listing replaces the rows once more.
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Inner');
    await page.evaluate((r) => window.__fake.release('dirSize', r), json({ bytes: 7 * GB }));
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    assert.deepEqual(await rowSizes(page), ['7.0 GB', '3.0 GB']);
    assert.equal(await inList(), true, 'redrawn and sorted rows kept the focus in the list');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Inner', 'the arrows still walk the new listing from its top');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('delete: confirmation, the Recycle Bin, and both outcomes', async () => {
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: json(drives), diskList: json(root), dirSize: json({ bytes: 1 }), deleteLook: json([NOTES_NOW]),
        recycleListed: '1' }),
    });
    await page.evaluate(() => (diskLastFolder = 'F:\\'));
    await page.click('.nav-item[data-go="disk"]');
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    const fileRow = page.locator('#disk-list .folder-row', { hasText: 'notes' });
    await fileRow.locator('button[title="Delete"]').click();
    // The file as it is now: it grew from 2 KB since the folder was listed.
    await page.waitForSelector('#confirm-dialog[open]');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(), ['notes ' + PLANTED + '.txt - 3.0 KB']);
    assert.equal(await fileRow.locator('.row-size').textContent(), '3.0 KB');
    await answerConfirm(page, false);
    assert.deepEqual(await callsOf(page, 'recycleListed'), [], 'cancelled: nothing deleted');
    await fileRow.locator('button[title="Delete"]').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Could not move notes ' + PLANTED + '.txt to the Recycle Bin - it may be open in another app, or Windows protects it.');
    assert.equal(await fileRow.count(), 1);
    await page.evaluate(() => window.__fake.set('recycleListed', '0'));
    await fileRow.locator('button[title="Delete"]').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Moved notes ' + PLANTED + '.txt to the Recycle Bin.');
    assert.equal(await fileRow.count(), 0);
    assert.deepEqual(await callsOf(page, 'recycleListed'), [[NOTES, STAMP], [NOTES, STAMP]]);
    assert.deepEqual(await callsOf(page, 'deleteLook'), [[NOTES], [NOTES], [NOTES]]);
    // Reveal hands the path to the program.
    await page.locator('#disk-list .folder-row', { hasText: 'Small' }).locator('button[title="Show in File Explorer"]').click();
    await waitForCall(page, 'revealPath');
    assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'revealPath').map((c) => c.args), [['F:\\Small']]);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // A folder's size on the row can be long out of date: the confirmation shows
  // what it holds now, and it is moved only while it still holds just that.
  test('delete: a grown folder is confirmed as it is now; one changed after the confirmation, or gone, stays as it is', async () => {
    const bigNow = { path: 'F:\\Big', exists: true, dir: true, bytes: 5 * GB, files: 12, stamp: STAMP };
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ listDrives: json(drives), diskList: json(root), dirSize: json({ bytes: 1 }),
        deleteLook: { results: [json([bigNow]), '', json([{ path: 'F:\\Big', exists: false }])] }, recycleListed: '5' }),
    });
    await page.evaluate(() => (diskLastFolder = 'F:\\'));
    await page.click('.nav-item[data-go="disk"]');
    await waitUntil(page, () => document.getElementById('disk-sizing').textContent, null, (t) => t === '', 'sizing done');
    const bigRow = page.locator('#disk-list .folder-row', { hasText: 'Big' });
    assert.equal(await bigRow.locator('.row-size').textContent(), '1 B');
    await bigRow.locator('button[title="Delete"]').click();
    await page.waitForSelector('#confirm-dialog[open]');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(), ['Big - folder, 12 files, 5.0 GB']);
    assert.equal(await bigRow.locator('.row-size').textContent(), '5.0 GB');
    await answerConfirm(page, true);
    await toastSays(page, 'Big changed after you confirmed, so it was left as it is. Delete it again to see it as it is now.');
    assert.deepEqual(await callsOf(page, 'recycleListed'), [['F:\\Big', STAMP]]);
    assert.equal(await bigRow.count(), 1);
    // Unreadable now: said so, nothing asked or moved.
    await bigRow.locator('button[title="Delete"]').click();
    await toastSays(page, 'Could not read Big just now, so nothing was moved. Try again.');
    await bigRow.locator('button[title="Delete"]').click();
    await toastSays(page, 'Big is no longer there.');
    assert.equal(await bigRow.count(), 0);
    assert.equal(await page.locator('#confirm-dialog[open]').count(), 0);
    assert.equal(await countCalls(page, 'recycleListed'), 1);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
