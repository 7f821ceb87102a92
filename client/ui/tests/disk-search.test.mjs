// File search on the disk screen: when a query is sent, indexing once, the
// newest answer winning, the one re-indexing of a drive, the texts, the
// highlight built from text, and thousands of results kept to the rows in view.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { PLANTED, hostTable, json, countCalls, callsOf, assertInert } from './harness/screens.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const pages = useBrowser();

const hit = (name, extra) => Object.assign({ bytes: 1024, dir: false, drive: 'C:', modified: 1767225600, name, path: 'C:\\Docs\\' + name }, extra);
const answer = (items, extra) => json(Object.assign({ capped: false, items, ms: 4, ok: true, query: 'x', shown: items.length, total: items.length }, extra));
const built = json({ drives: [{ drive: 'C:', files: 1200, ntfs: true, ok: true }, { drive: 'D:', error: 'empty', ok: false }], files: 1200, indexed: 1, ms: 2340, ok: true });
const drives = json([{ freeGB: 10, label: '', path: 'C:', totalGB: 20 }, { freeGB: 10, label: '', path: 'F:', totalGB: 20 }]);

const status = (page) => page.evaluate(() => document.getElementById('disk-search-status').textContent);
const names = (page) => page.locator('#disk-search-results .row-name').allTextContents();

async function openDisk(extra, clock) {
  const opened = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
    bridge: hostTable(Object.assign({ listDrives: drives, diskList: json({ items: [], path: 'C:\\' }), searchBuildAll: built }, extra)),
    clock,
  });
  await opened.page.click('.nav-item[data-go="disk"]');
  await waitForCall(opened.page, 'diskList');
  return opened;
}

describe('file search', { skip: bridgeMissing }, () => {
  test('the results are walked with the arrow keys and Enter shows one in File Explorer', async () => {
    const { page, context, problems } = await openDisk({ searchQueryAll: answer([hit('one.txt'), hit('two.txt'), hit('three.txt')]), revealPath: '1' }, START);
    await page.locator('#disk-search').pressSequentially('tx');
    await page.clock.runFor(70);
    await waitForCall(page, 'searchQueryAll');
    await waitUntil(page, () => document.querySelectorAll('#disk-search-results .result-row').length, null, (n) => n === 3, 'the results');
    await page.focus('#disk-search-results');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.row-name').textContent), 'two.txt');
    await page.keyboard.press('Enter');
    await waitForCall(page, 'revealPath');
    assert.deepEqual(await callsOf(page, 'revealPath'), [['C:\\Docs\\two.txt']]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('two characters after trimming, 70 ms after the last key; indexing once; Escape clears', async () => {
    const { page, context, problems } = await openDisk({ searchQueryAll: answer([hit('report.txt')]) }, START);
    const input = page.locator('#disk-search');
    await input.pressSequentially(' r ');
    await page.clock.runFor(500);
    assert.equal(await countCalls(page, 'searchBuildAll'), 0, 'one character sends nothing');
    assert.equal(await countCalls(page, 'searchQueryAll'), 0);
    await input.pressSequentially('e');
    await page.clock.runFor(69);
    assert.equal(await countCalls(page, 'searchBuildAll'), 0, 'not before 70 ms');
    await page.clock.runFor(1);
    await waitForCall(page, 'searchQueryAll');
    assert.deepEqual(await callsOf(page, 'searchQueryAll'), [['r e', '200']]);
    assert.equal(await page.evaluate(() => document.getElementById('disk-search-index').textContent), 'Indexed 1,200 files on C: in 2.3 s');
    await waitUntil(page, () => document.getElementById('disk-search-status').textContent, null, (t) => t !== '', 'the count');
    assert.equal(await status(page), '1 result in 4 ms');
    await input.pressSequentially('p');
    await page.clock.runFor(70);
    await waitForCall(page, 'searchQueryAll', 2);
    assert.equal(await countCalls(page, 'searchBuildAll'), 1, 'the indexes are built once');
    await input.press('Escape');
    assert.equal(await input.inputValue(), '');
    assert.equal(await page.locator('#disk-search-panel').isHidden(), true);
    assert.equal(await page.locator('#disk-browse').isVisible(), true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an older answer arriving after a newer one is dropped', async () => {
    const { page, context, problems } = await openDisk({ searchQueryAll: { hold: true } });
    const input = page.locator('#disk-search');
    await input.fill('rep');
    await waitForCall(page, 'searchQueryAll');
    await input.fill('report');
    await waitForCall(page, 'searchQueryAll', 2);
    await page.evaluate((r) => window.__fake.releaseNth('searchQueryAll', 1, r), answer([hit('report.txt')]));
    await waitUntil(page, () => document.querySelectorAll('#disk-search-results .row-name').length, null, (n) => n === 1, 'the newer answer');
    await page.evaluate((r) => window.__fake.releaseNth('searchQueryAll', 0, r), answer([hit('rep-old.txt'), hit('rep2.txt')]));
    // A later round trip through the bridge: the older answer was handled before it.
    await page.evaluate(() => tq.call('uiState'));
    assert.deepEqual(await names(page), ['report.txt']);
    assert.equal(await status(page), '1 result in 4 ms');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a chosen drive that is not indexed is indexed once and asked again', async () => {
    const notIndexed = json({ error: 'not_indexed', ok: false });
    const { page, context, problems } = await openDisk({
      searchQuery: { results: [notIndexed, answer([hit('a.txt', { drive: 'F:' })])] },
      searchBuild: json({ drive: 'F:', files: 3, ms: 5, ntfs: false, ok: true }),
    });
    await page.selectOption('#disk-search-drive', 'F:');
    await page.locator('#disk-search').fill('a.t');
    await waitUntil(page, () => document.querySelectorAll('#disk-search-results .row-name').length, null, (n) => n === 1, 'the answer');
    assert.deepEqual(await callsOf(page, 'searchQuery'), [['F:', 'a.t', '200'], ['F:', 'a.t', '200']]);
    assert.deepEqual(await callsOf(page, 'searchBuild'), [['F:']]);
    // Still not indexed after that: no second build, the failure is said.
    await page.evaluate((r) => window.__fake.set('searchQuery', r), notIndexed);
    await page.locator('#disk-search').fill('b.t');
    await waitUntil(page, () => document.getElementById('disk-search-status').textContent, null,
      (t) => t === 'Could not index your drives. Try running Tamsel as administrator.', 'the failure');
    assert.equal(await countCalls(page, 'searchBuild'), 2, 'one build per query');
    assert.equal(await countCalls(page, 'searchQuery'), 4);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('texts: count, "+" when capped, the first N, no match, index failure', async () => {
    const { page, context, problems } = await openDisk({
      searchBuildAll: json({ drives: [], files: 0, indexed: 0, ms: 1, ok: false }),
      searchQueryAll: { results: [answer([hit('a.txt'), hit('ab.txt')], { capped: true, total: 1000, ms: 12 }), answer([])] },
    });
    await page.locator('#disk-search').fill('ab');
    await waitUntil(page, () => document.getElementById('disk-search-status').textContent, null, (t) => t.includes('results'), 'the count');
    assert.equal(await status(page), '1,000+ results in 12 ms (showing the first 2)');
    assert.equal(await page.evaluate(() => document.getElementById('disk-search-index').textContent),
      'Could not index your drives. Try running Tamsel as administrator.');
    await page.locator('#disk-search').fill('zz');
    await waitUntil(page, () => document.getElementById('disk-search-status').textContent, null, (t) => t === 'Nothing on this PC matches that.', 'no match');
    assert.equal(await page.locator('#disk-search-results .result-row').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('highlight from text: planted markup stays text; a click reveals the file', async () => {
    const planted = hit('report ' + PLANTED + ' İstanbul.txt', { path: 'C:\\' + PLANTED + '\\report.txt' });
    const { page, context, problems } = await openDisk({ searchQueryAll: answer([planted]), revealPath: '' });
    await page.locator('#disk-search').fill('report img İst');
    await page.waitForSelector('#disk-search-results mark');
    assert.deepEqual(await page.locator('#disk-search-results mark').allTextContents(), ['report', 'img', 'İst']);
    assert.deepEqual(await names(page), ['report ' + PLANTED + ' İstanbul.txt']);
    assert.equal(await page.locator('#disk-search-results .row-sub').textContent(), 'C:\\' + PLANTED);
    await page.locator('#disk-search-results .result-row').click();
    await waitForCall(page, 'revealPath');
    assert.deepEqual(await callsOf(page, 'revealPath'), [['C:\\' + PLANTED + '\\report.txt']]);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('focus rebuilds indexes older than 600 seconds', async () => {
    const { page, context, problems } = await openDisk({
      searchQueryAll: answer([]),
      searchStatusAll: { results: [json({ age_s: 600, drives: ['C:'], files: 5, indexed: true }), json({ age_s: 601, drives: ['C:'], files: 5, indexed: true })] },
    });
    const input = page.locator('#disk-search');
    await input.fill('ab');
    await waitForCall(page, 'searchQueryAll');
    await input.blur();
    await input.focus();
    await waitForCall(page, 'searchStatusAll');
    await input.blur();
    await input.focus();
    await waitForCall(page, 'searchStatusAll', 2);
    await waitForCall(page, 'searchBuildAll', 2);
    assert.equal(await countCalls(page, 'searchBuildAll'), 2, 'only the index older than 600 s was rebuilt');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('5,000 results keep only the rows in view in the page and scroll to the last', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => hit('file ' + i + '.txt'));
    const { page, context, problems } = await openDisk({ searchQueryAll: answer(many, { total: 5000, shown: 5000 }) });
    await page.locator('#disk-search').fill('file');
    await waitUntil(page, () => document.querySelectorAll('#disk-search-results .result-row').length, null, (n) => n > 0, 'the rows');
    const drawn = await page.locator('#disk-search-results .result-row').count();
    assert.ok(drawn < 60, drawn + ' rows in the page for 5,000 results');
    await page.evaluate(() => {
      const box = document.getElementById('disk-search-results');
      box.scrollTop = box.scrollHeight;
    });
    await waitUntil(page, () => [...document.querySelectorAll('#disk-search-results .row-name')].map((n) => n.textContent), null,
      (list) => list.includes('file 4999.txt'), 'the last row');
    assert.ok((await page.locator('#disk-search-results .result-row').count()) < 60);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
