// The maintenance screens inside the real tamsel.exe (under Wine): each shows
// what the program reads from this machine: the drives, a planted folder
// tree on the fixture drive with its sizes, a name search on it, the deep
// scan of that drive, the cleanup sizes, and planted startup and uninstall
// entries, whose names carry markup that must stay text.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { openProgram, closeProgram, wine64 } = require('./tamsel_wine.js');

// Every planted name carries this tag and the process id, so the other test
// programs sharing the prefix never meet them.
const TAG = 'TamselScreensE2E' + process.pid;
const MARKUP = '<b>bold</b>';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const UNINST_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\' + TAG;
const fixtureDir = process.env.TAMSEL_FIXTURE_DIR;
const fixtureDrive = process.env.TAMSEL_FIXTURE_DRIVE || 'F:';
const shots = process.env.TAMSEL_SCREENSHOT_DIR || '';

const session = {};
let page;
const problems = [];
let tree = '';

function reg(...args) {
  const run = spawnSync(wine64(), ['reg', ...args], { env: { ...process.env, WINEDEBUG: '-all' }, encoding: 'utf8', timeout: 60000 });
  if (run.status !== 0) throw new Error('reg ' + args.join(' ') + ' failed: ' + run.stderr);
}

function plant() {
  tree = path.join(fixtureDir, TAG);
  fs.mkdirSync(path.join(tree, 'Big'), { recursive: true });
  fs.mkdirSync(path.join(tree, 'Small'), { recursive: true });
  fs.writeFileSync(path.join(tree, 'Big', 'blob' + TAG + '.bin'), Buffer.alloc(300 * 1024, 7));
  fs.writeFileSync(path.join(tree, 'Small', 'a.txt'), Buffer.alloc(1024, 7));
  // A large file the deep scan lists; sparse, so it takes no room.
  fs.closeSync(fs.openSync(path.join(tree, 'image ' + TAG + '.iso'), 'w'));
  fs.truncateSync(path.join(tree, 'image ' + TAG + '.iso'), 600 * 1048576);
  reg('add', RUN_KEY, '/v', TAG + ' ' + MARKUP, '/t', 'REG_SZ', '/d', 'C:\\windows\\notepad.exe', '/f');
  reg('add', UNINST_KEY, '/v', 'DisplayName', '/t', 'REG_SZ', '/d', TAG + ' app ' + MARKUP, '/f');
  reg('add', UNINST_KEY, '/v', 'Publisher', '/t', 'REG_SZ', '/d', 'Maker ' + MARKUP, '/f');
  reg('add', UNINST_KEY, '/v', 'UninstallString', '/t', 'REG_SZ', '/d', 'C:\\windows\\notepad.exe', '/f');
  reg('add', UNINST_KEY, '/v', 'EstimatedSize', '/t', 'REG_DWORD', '/d', '2048', '/f');
}

function unplant() {
  if (tree) fs.rmSync(tree, { recursive: true, force: true });
  for (const args of [['delete', RUN_KEY, '/v', TAG + ' ' + MARKUP, '/f'], ['delete', UNINST_KEY, '/f']]) {
    try {
      reg(...args);
    } catch (err) {
      // already gone
    }
  }
}

async function show(screen) {
  await page.evaluate((s) => {
    go(s);
  }, screen);
  await page.waitForSelector('#screen-' + screen + ':not([hidden])');
}

async function snap(name) {
  if (shots) await page.screenshot({ path: path.join(shots, 'program-' + name + '.png') });
}

before(async () => {
  if (!fixtureDir) throw new Error('TAMSEL_FIXTURE_DIR is not set (scripts/test.sh sets it)');
  plant();
  page = await openProgram(session, problems, { viewport: { width: 1180, height: 780 } });
});

after(async () => {
  await closeProgram(session);
  unplant();
});

test('home: the system drive and the checkup from the program', async () => {
  await show('home');
  await page.waitForFunction(() => /GB$/.test(document.getElementById('vital-disk-value').textContent), null, { timeout: 30000 });
  await page.click('#home-checkup');
  await page.waitForFunction(() => /^\d+$/.test(document.getElementById('home-score').textContent), null, { timeout: 60000 });
  const rows = await page.locator('#home-checkup-rows .checkup-text').allTextContents();
  assert.match(rows[1], /^\d+ apps? run at startup$/);
  assert.match(rows[3], /^\d+% used on C: · \d+ GB free$/);
  assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /NaN/);
  await snap('home');
});

test('disk: the fixture drive, the planted folders and their sizes', async () => {
  await show('disk');
  await page.waitForSelector('#disk-drives .drive-card');
  const letters = await page.locator('#disk-drives .drive-letter').allTextContents();
  assert.ok(letters.includes('C:') && letters.includes(fixtureDrive), letters.join(','));
  await page.evaluate((p) => openDiskFolder(p), fixtureDrive + '\\' + TAG);
  await page.waitForFunction(() => document.getElementById('disk-sizing').textContent === '' &&
    document.querySelectorAll('#disk-list .folder-row').length === 3, null, { timeout: 60000 });
  const names = await page.locator('#disk-list .row-name').allTextContents();
  const sizes = await page.locator('#disk-list .row-size').allTextContents();
  assert.deepEqual(names, ['Big', 'Small', 'image ' + TAG + '.iso']);
  assert.deepEqual(sizes, ['300 KB', '1.0 KB', '600 MB']);
  await snap('disk');
});

test('disk search: a name on the fixture drive', async () => {
  await show('disk');
  await page.selectOption('#disk-search-drive', fixtureDrive);
  await page.fill('#disk-search', 'blob' + TAG);
  await page.waitForSelector('#disk-search-results .result-row', { timeout: 180000 });
  const names = await page.locator('#disk-search-results .row-name').allTextContents();
  assert.deepEqual(names, ['blob' + TAG + '.bin']);
  assert.equal(await page.locator('#disk-search-results mark').textContent(), 'blob' + TAG);
  assert.match(await page.locator('#disk-search-status').textContent(), /^1 result in \d+ ms$/);
  assert.equal((await page.locator('#disk-search-results .row-sub').textContent()).toLowerCase(), (fixtureDrive + '\\' + TAG + '\\Big').toLowerCase());
  await snap('search');
  await page.press('#disk-search', 'Escape');
});

test('deep scan of the fixture drive lists the planted large file', async () => {
  await page.evaluate((d) => deepChooseDrive(d), fixtureDrive);
  await show('deep');
  await page.waitForSelector('#deep-result:not([hidden])', { timeout: 180000 });
  assert.equal(await page.locator('#deep-cats .cat-row').count(), 10);
  const files = await page.locator('#deep-files .row-name').allTextContents();
  assert.ok(files.includes('image ' + TAG + '.iso'), files.join(','));
  await snap('deep');
});

test('the Recycle Bin is never ticked by default, and Cleanup names what the deep scan just sent there before emptying it', async () => {
  assert.equal(await page.locator('#deep-cats input[data-cat="bin"]').count(), 1);
  assert.equal(await page.locator('#deep-cats input[data-cat="bin"]').isChecked(), false);
  const name = 'sent ' + TAG + '.txt';
  fs.writeFileSync(path.join(tree, name), 'restore me');
  const moved = JSON.parse(await page.evaluate((p) => window.tamselCall('deepDelete', p), fixtureDrive + '\\' + TAG + '\\' + name));
  assert.equal(moved.count, 1, JSON.stringify(moved));
  await show('clean');
  await page.waitForFunction(() => document.getElementById('clean-progress').hidden &&
    [...document.querySelectorAll('#clean-cats .cat-size')].every((s) => / MB$/.test(s.textContent)), null, { timeout: 180000 });
  assert.equal(await page.locator('#clean-cats input:checked').count(), 0);
  await page.check('#clean-cats input[data-cat="bin"]');
  await page.click('#clean-run');
  await page.waitForSelector('#confirm-dialog[open]', { timeout: 180000 });
  const lines = await page.locator('#confirm-list li').allTextContents();
  assert.match(lines[0], /^Recycle Bin: \d+ items?, .*, deleted for good:$/);
  assert.ok(lines.some((l) => l.startsWith(name)), lines.join(' | '));
  await page.click('#confirm-cancel');
  await page.uncheck('#clean-cats input[data-cat="bin"]');
  const bin = JSON.parse(await page.evaluate(() => window.tamselCall('cleanupSize', 'bin')));
  assert.ok(bin.items.some((i) => i.name === name), JSON.stringify(bin));
});

test('cleanup: seven sizes from the program', async () => {
  await show('clean');
  await page.waitForFunction(() => document.getElementById('clean-progress').hidden &&
    [...document.querySelectorAll('#clean-cats .cat-size')].every((s) => / MB$/.test(s.textContent)), null, { timeout: 180000 });
  assert.equal(await page.locator('#clean-cats .cat-row').count(), 7);
  await snap('clean');
});

test('startup: the planted entry as text, and its switch stored by the program', async () => {
  await show('startup');
  const row = page.locator('#su-list .app-row', { hasText: TAG });
  await row.waitFor({ timeout: 30000 });
  assert.equal(await row.locator('.app-name').textContent(), TAG + ' ' + MARKUP);
  assert.equal(await row.locator('.app-sub').textContent(), 'C:\\windows\\notepad.exe');
  const toggle = row.locator('.switch');
  assert.equal(await toggle.isChecked(), true);
  await toggle.click();
  await page.waitForFunction(() => ![...document.querySelectorAll('#su-list .switch')].some((s) => s.disabled));
  assert.equal(await toggle.isChecked(), false);
  const stored = JSON.parse(await page.evaluate(() => window.tamselCall('startupList'))).find((e) => e.id === 'run|hkcu|' + TAG + ' ' + MARKUP);
  assert.equal(stored.on, false);
  await snap('startup');
  await toggle.click();
  await page.waitForFunction(() => ![...document.querySelectorAll('#su-list .switch')].some((s) => s.disabled));
  assert.equal(await toggle.isChecked(), true);
});

test('uninstaller: the planted program as text', async () => {
  await show('uninst');
  await page.fill('#un-filter', TAG);
  const row = page.locator('#un-list .program-row', { hasText: TAG });
  await row.waitFor({ timeout: 60000 });
  assert.equal(await row.locator('.app-name').textContent(), TAG + ' app ' + MARKUP);
  assert.equal(await row.locator('.app-sub').textContent(), 'Maker ' + MARKUP);
  assert.equal(await row.locator('.row-size').textContent(), '2.0 MB');
  await page.fill('#un-filter', '');
  await snap('uninst');
  assert.equal(await page.locator('main b').count(), 0, 'planted markup became an element');
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});
