// The security, device, diagnostics and automation screens inside the real
// tamsel.exe under Wine: each reaches its real commands and shows what Wine
// offers, including the screens' own empty and unavailable states.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openProgram, closeProgram } = require('./tamsel_wine.js');

const session = {};
let page;
const problems = [];

async function open(screen) {
  await page.click('.nav-item[data-go="' + screen + '"]');
  await page.waitForFunction((s) => !document.getElementById('screen-' + s).hidden, screen);
}

before(async () => {
  page = await openProgram(session, problems);
});

after(async () => {
  await closeProgram(session);
});

test('security: a scan ends in a score or the screen\'s own failure text, never stuck', async () => {
  await open('sec');
  await page.click('#sec-scan');
  await page.waitForFunction(() => !document.getElementById('sec-scan').disabled, null, { timeout: 60000 });
  const title = await page.locator('#sec-title').textContent();
  const sub = await page.locator('#sec-sub').textContent();
  if (title === 'Scan didn’t finish') {
    assert.match(sub, /^Couldn’t reach Windows Security this time\. Try Scan again\. \((code -?\d+|timed out - the scan didn’t respond)\)$/);
  } else {
    assert.match(title, /^(Protection score \d+|Protection could not be read)$/);
    assert.equal(await page.locator('#sec-tiles .sec-tile').count(), 6);
    // What could not be read is never shown as on (Wine has no Windows Security).
    if (sub.startsWith('Windows Security is unavailable')) {
      for (const tile of ['realtime', 'pua', 'cfa', 'signatures'])
        assert.equal(await page.locator('.sec-tile[data-tile="' + tile + '"] .sec-tile-state').textContent(), 'Unknown', tile);
    }
    assert.match(await page.locator('#sec-findings-title').textContent(), /^(All clear|\d+ things? worth your attention)$/);
    // Every finding says why it is listed and how sure that is.
    for (const row of await page.locator('#sec-findings li').all()) {
      assert.notEqual((await row.locator('.finding-why').textContent()).trim(), '');
      assert.match(await row.locator('.tag').textContent(), /^(Very likely unwanted|Suspicious|Worth a check)$/);
    }
    // A tile that could not be read keeps a neutral edge, never the red of
    // a protection that is off.
    for (const tile of await page.locator('.sec-tile.state-unknown').all()) {
      const [left, top] = await tile.evaluate((e) => [getComputedStyle(e).borderLeftColor, getComputedStyle(e).borderTopColor]);
      assert.equal(left, top);
    }
  }
  console.log('# security under Wine: ' + title + ' / ' + sub);
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});

test('device: the inventory with its disk check, and a benchmark that fills the ring', async () => {
  await open('hw');
  await page.waitForFunction(() => document.querySelectorAll('#hw-checks li').length > 0, null, { timeout: 60000 });
  const checks = await page.locator('#hw-checks .care-row-title').allTextContents();
  assert.ok(checks.includes('Disk health (SMART)'), JSON.stringify(checks));
  // Wine's drives report no status: their health is not claimed.
  const disk = page.locator('#hw-checks li', { hasText: 'Disk health (SMART)' });
  assert.equal(await disk.locator('.care-row-sub').textContent(), 'No drive reported its health to Windows, so it is not known');
  assert.match(await disk.getAttribute('class'), /\bstate-unknown\b/);
  await page.click('#hw-bench-run');
  await page.waitForFunction(() => !document.getElementById('hw-bench-run').disabled, null, { timeout: 60000 });
  const ring = Number(await page.locator('#hw-ring .care-ring-value').textContent());
  assert.ok(ring >= 20 && ring <= 100, 'ring ' + ring);
  assert.match(await page.locator('#hw-verdict').textContent(), /^(Top-tier performance\.|Solid, running as expected\.|Running slower than it should, often heat or throttling\.) Rating \d+ of 100 \(benchmark score \d+\)\.$/);
  console.log('# device under Wine: checks ' + JSON.stringify(checks) + ', ring ' + ring);
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});

test('diagnostics: the real repair list, and no reliability data under Wine', async () => {
  await open('diag');
  await page.waitForFunction(() => document.querySelectorAll('#diag-fixes li').length > 0, null, { timeout: 60000 });
  const fixes = await page.locator('#diag-fixes button').evaluateAll((els) => els.map((e) => e.dataset.fix));
  assert.ok(fixes.includes('sfc') && fixes.includes('flushdns'), JSON.stringify(fixes));
  await page.waitForFunction(() => document.getElementById('diag-title').textContent !== 'Stability', null, { timeout: 60000 });
  assert.equal(await page.locator('#diag-title').textContent(), 'No reliability data yet');
  assert.equal(await page.locator('#diag-collector').isVisible(), true);
  // A real repair to its end: success, or its code said in words with a
  // next step, never a bare number.
  await page.click('#diag-fixes button[data-fix="flushdns"]');
  await page.waitForFunction(() => /^(Finished|Could not start)/.test(document.getElementById('diag-status').textContent), null, { timeout: 120000 });
  const outcome = await page.locator('#diag-status').textContent();
  assert.match(outcome, /^(Finished successfully ✓|Finished \(exit code -?\d+\)\. \S.*\.)$/);
  assert.doesNotMatch(outcome, /Check Disk/);
  console.log('# flush DNS under Wine: ' + outcome);
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});

test('automation: the real schedule, a switch stored by the program, and a due job run and marked', async () => {
  await open('auto');
  await page.waitForFunction(() => document.querySelectorAll('#auto-jobs li').length === 6, null, { timeout: 30000 });
  await page.evaluate(() => localStorage.setItem('tq_auto_confirm_skip', '1'));
  const toggle = page.locator('#auto-jobs li[data-job="startup"] input.switch');
  const was = await toggle.isChecked();
  await toggle.click();
  await page.waitForFunction(
    async (want) => JSON.parse(await window.tamselCall('autoConfig')).jobs.startup.enabled === want,
    !was,
    { timeout: 60000, polling: 100 },
  );
  await page.evaluate(() => runAutomation(['startup']));
  const config = JSON.parse(await page.evaluate(() => window.tamselCall('autoConfig')));
  assert.ok(config.jobs.startup.last_run > 0, JSON.stringify(config.jobs.startup));
  const list = JSON.parse(await page.evaluate(() => window.tamselCall('notifications')));
  const titles = list.items.map((i) => i.title);
  assert.ok(titles.includes('Startup Guard is watching'), JSON.stringify(titles));
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});

test('junk totals: Cleanup and the dashboard read anew after junk was cleared elsewhere', async () => {
  const MB = 1048576;
  const sizeOf = async (id) => JSON.parse(await page.evaluate((i) => window.tamselCall('cleanupSize', i), id)).bytes;
  const sized = () => page.waitForFunction(() => document.getElementById('clean-progress').hidden &&
    [...document.querySelectorAll('#clean-cats .cat-size')].every((s) => / MB$/.test(s.textContent)), null, { timeout: 180000 });
  const tempRow = () => page.locator('#clean-cats .cat-size').first().textContent();
  // The row may still show an earlier read while the checkup sizes again, so
  // the wait is for the words of the read the test expects.
  const junkRowReads = (want) => page.waitForFunction((w) =>
    document.querySelector('#home-checkup-rows [data-row="junk"] .checkup-text')?.textContent === w, want, { timeout: 180000 });
  // What the program finds now, in the words the dashboard uses.
  const junkNowText = async () => {
    let total = 0;
    for (const id of ['temp', 'brow', 'thumb', 'bin', 'down', 'wu', 'shad']) total += await sizeOf(id);
    return page.evaluate((t) => humanBytes(t) + ' can be cleared safely', total);
  };
  // Junk in the program's temporary folder: the one its user's environment
  // names in the prefix.
  const reg = fs.readFileSync(path.join(process.env.WINEPREFIX, 'user.reg'), 'utf8');
  const named = /^"TEMP"="[Cc]:\\\\(.+)"$/m.exec(reg);
  assert.ok(named, 'no TEMP folder on drive C: in the prefix\'s user environment');
  const temp = path.join(process.env.WINEPREFIX, 'drive_c', ...named[1].split('\\\\'));
  fs.mkdirSync(temp, { recursive: true });
  const planted = path.join(temp, 'junk' + process.pid + '.tmp');
  fs.writeFileSync(planted, Buffer.alloc(8 * MB, 1));
  assert.ok((await sizeOf('temp')) >= 8 * MB, 'the planted file is not in the folder the program sizes');

  await open('clean');
  await sized();
  assert.ok(parseFloat((await tempRow()).replace(/,/g, '')) >= 8, await tempRow());
  await open('home');
  await page.click('#home-checkup');
  const before = await junkNowText();
  await junkRowReads(before);

  // Cleared elsewhere, as a scheduled cleanup or the assistant clears it.
  const cleared = JSON.parse(await page.evaluate(() => window.tamselCall('cleanupRun', 'temp')));
  assert.ok(cleared.freedBytes >= 8 * MB && !fs.existsSync(planted), JSON.stringify(cleared));
  const tempNow = await page.evaluate((b) => megabytesText(b), await sizeOf('temp'));
  await open('clean');
  await page.waitForFunction((w) => document.querySelector('#clean-cats .cat-size')?.textContent === w, tempNow, { timeout: 180000 });
  const after = await junkNowText();
  assert.notEqual(after, before);
  await open('home');
  await junkRowReads(after);
  console.log('# junk under Wine: ' + before + ', then ' + after);
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});
