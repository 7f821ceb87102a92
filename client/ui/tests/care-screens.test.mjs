// The device, automation and performance screens against a fake web view,
// with the page's clock held by the test.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bridgeCalls, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { START, STATUS, count, openOn as openOnWith, text } from './harness/care.mjs';

const { dailyDiagKey } = createRequire(import.meta.url)('../page/logic/rules.js');
const pages = useBrowser();
const openOn = (...args) => openOnWith(pages, ...args);

describe('device screen', { skip: bridgeMissing }, () => {
  test('inventory checks with the thermals row; a "modest" benchmark rings like a slow one', async () => {
    const report = { cpu: { name: 'CPU <i>x</i>' }, gpus: [], ram: {}, board: {}, bios: { version: 'Wine', date: '20120608' }, disks: [], os: {}, checks: [{ label: 'Disk health (SMART)', ok: true, detail: 'All drives report OK' }] };
    const { page } = await openOn('hw', {
      pcReport: JSON.stringify(report),
      getVitals: '{"cpu":{"loadPct":10,"tempC":91}}',
      benchmark: '{"single":10,"multi":20,"memGBs":0.5,"rating":"modest"}',
    });
    await waitUntil(page, () => document.querySelectorAll('#hw-checks li').length, null, (n) => n === 2, 'the checks');
    assert.deepEqual(await page.locator('#hw-checks .care-row-sub').allTextContents(), ['All drives report OK', 'Running warm at 91°C']);
    assert.equal(await page.locator('#hw-inventory i').count(), 0);
    // The firmware's date in the reader's form (the harness reads en-US), on its own row.
    await page.waitForSelector('#hw-inventory dd');
    const rows = await page.locator('#hw-inventory dt').allTextContents();
    const values = await page.locator('#hw-inventory dd').allTextContents();
    assert.equal(values[rows.indexOf('Firmware date')], 'Jun 8, 2012');
    assert.equal(values[rows.indexOf('Firmware')], 'Wine');
    await page.click('#hw-bench-run');
    await waitUntil(page, () => document.querySelector('#hw-ring .care-ring-value').textContent, null, (t) => t !== '–', 'the ring');
    assert.equal(await text(page, '#hw-ring .care-ring-value'), '26');
    assert.equal(await text(page, '#hw-verdict'), 'Running slower than it should, often heat or throttling. Rating 26 of 100 (benchmark score 59).');
    const widths = await page.locator('#hw-bars .progress-bar').evaluateAll((els) => els.map((e) => e.style.width));
    assert.deepEqual(widths, ['4%', '4%', '4%']);
  });
});

describe('device screen, a health not read', { skip: bridgeMissing }, () => {
  test('a drive health Windows did not report is shown as not known, neither good nor a warning', async () => {
    const unknown = { label: 'Disk health (SMART)', ok: false, detail: 'No drive reported its health to Windows, so it is not known', known: false };
    const report = { cpu: {}, gpus: [], ram: {}, board: {}, bios: {}, disks: [{ model: 'Wine Disk Drive', status: 'OK', healthy: true }], os: {}, checks: [unknown] };
    const { page } = await openOn('hw', { pcReport: JSON.stringify(report), getVitals: '{}', benchmark: '{}' });
    await waitUntil(page, () => document.querySelectorAll('#hw-checks li').length, null, (n) => n === 1, 'the check');
    assert.equal(await text(page, '#hw-checks .care-row-sub'), unknown.detail);
    assert.equal(await page.locator('#hw-checks li.state-unknown').count(), 1);
    assert.equal(await page.locator('#hw-checks li.state-good, #hw-checks li.state-warn').count(), 0);
  });
});

describe('automation', { skip: bridgeMissing }, () => {
  const config = { restore_point: true, alerts: true, cleanup_cats: 'temp,storage_sense', jobs: {} };
  test('due cleanup and scan: restore point first, then each job in order, marked and notified; a failed restore point warns once', async () => {
    const scan = Object.assign({}, STATUS, { files: [], startup: [] });
    const { page } = await openOn('home', {
      autoConfig: JSON.stringify(config),
      restorePoint: '0',
      tweakSet: '1',
      cleanupRun: '{"freedBytes":5242880}',
      securityScan: JSON.stringify(scan),
      autoMarkRan: '0',
      notifyPush: '1',
      trayNotify: '1',
    });
    await page.evaluate(() => runAutomation(['cleanup', 'scan']));
    // The dashboard's own live readings run beside the jobs; they are not the jobs' calls.
    const calls = (await bridgeCalls(page)).filter((c) => !['selfPath', 'apiBase', 'getSettings', 'aiDisarm', 'notifications', 'settingSet', 'uiScreen', 'getVitals', 'getDiskFree'].includes(c.name));
    assert.deepEqual(
      calls.map((c) => [c.name, ...c.args]),
      [
        ['autoConfig'],
        ['restorePoint', 'Before scheduled maintenance'],
        ['notifyPush', 'med', 'Couldn’t create a restore point', 'System Protection looks switched off, so Tamsel ran without one. Turn it on in System Properties › System Protection to keep the undo option.'],
        ['tweakSet', 'storage_sense', '1'],
        ['cleanupRun', 'temp'],
        ['autoMarkRan', 'cleanup'],
        ['notifyPush', 'good', 'Scheduled cleanup done', 'Freed 5 MB of junk files. Storage Sense kept on.'],
        ['securityScan'],
        ['autoMarkRan', 'scan'],
        ['notifyPush', 'high', 'Security scan: 2 threats found', 'Trojan:Win32/Same, PUA:Win32/UsAndMore. Open Security to remove them.'],
        ['trayNotify', 'Security scan: 2 threats found', 'Trojan:Win32/Same, PUA:Win32/UsAndMore. Open Security to remove them.'],
      ],
    );
    await page.evaluate(() => runAutomation(['cleanup']));
    const pushes = (await bridgeCalls(page)).filter((c) => c.name === 'notifyPush').map((c) => c.args[1]);
    assert.equal(pushes.filter((t) => t === 'Couldn’t create a restore point').length, 1);
    assert.equal(await count(page, 'restorePoint'), 2);
  });

  test('without the user ticking it, scheduled cleanups leave the Recycle Bin alone', async () => {
    const deep = { categories: ['temp', 'bin', 'wu'].map((id) => ({ id, cls: 'safe', bytes: 1000, label: id, explain: '' })) };
    const { page } = await openOn('home', {
      autoConfig: JSON.stringify(Object.assign({}, config, { restore_point: false, cleanup_cats: '', deepclean_cats: '' })),
      cleanupRun: '{"freedBytes":0,"movedBytes":0}',
      deepScan: JSON.stringify(deep),
      deepClean: '{"freedBytes":2000}',
      autoMarkRan: '0',
      notifyPush: '1',
    });
    await page.evaluate(() => runAutomation(['cleanup', 'deepclean']));
    const runs = (await bridgeCalls(page)).filter((c) => c.name === 'cleanupRun' || c.name === 'deepClean').map((c) => [c.name, ...c.args]);
    assert.deepEqual(runs, [['cleanupRun', 'temp,brow,thumb,wu,shad'], ['deepClean', 'temp,wu']]);
    // Ticked, it goes.
    await page.evaluate((c) => window.__fake.set('autoConfig', c), JSON.stringify(Object.assign({}, config, { restore_point: false, cleanup_cats: 'bin', deepclean_cats: 'bin,temp' })));
    await page.evaluate(() => runAutomation(['cleanup', 'deepclean']));
    const again = (await bridgeCalls(page)).filter((c) => c.name === 'cleanupRun' || c.name === 'deepClean').map((c) => [c.name, ...c.args]);
    assert.deepEqual(again.slice(2), [['cleanupRun', 'bin'], ['deepClean', 'temp,bin']]);
  });

  test('e-mail reports cannot be switched on while signed out', async () => {
    const { page } = await openOn('auto', { autoConfig: JSON.stringify(Object.assign({}, config, { email_reports: true })) });
    await page.waitForSelector('input[data-auto="email_reports"]');
    for (const key of ['email_reports', 'scan_email']) {
      const input = page.locator('input[data-auto="' + key + '"]');
      assert.equal(await input.isDisabled(), true, key);
      assert.equal(await input.isChecked(), false, key);
      assert.equal(await page.locator('label.setting-row', { has: input }).locator('.setting-sub').textContent(), 'Sign in to get e-mail reports');
    }
    assert.equal(await page.locator('input[data-auto="alerts"]').isDisabled(), false);
  });

  test('no restore point when the schedule says so or no job changes the PC', async () => {
    const { page } = await openOn('home', {
      autoConfig: JSON.stringify(Object.assign({}, config, { restore_point: false })),
      cleanupRun: '{"freedBytes":0}',
      watchStartup: '{"added":[],"first_run":true,"removed":[],"total":3}',
      autoMarkRan: '0',
    });
    await page.evaluate(() => runAutomation(['cleanup']));
    await page.evaluate(() => runAutomation(['startup']));
    assert.equal(await count(page, 'restorePoint'), 0);
    const pushes = (await bridgeCalls(page)).filter((c) => c.name === 'notifyPush').map((c) => c.args.slice(0, 2).join(' | '));
    assert.deepEqual(pushes, ['good | Scheduled cleanup done', 'info | Startup Guard is watching']);
  });

  for (const [skip, asks] of [
    ['1', false],
    [null, true],
  ]) {
    test('turning a job on ' + (asks ? 'asks first' : 'does not ask once told not to'), async () => {
      const { page } = await openOn('auto', { autoSet: '0', autoConfig: JSON.stringify(config) }, skip ? { tq_auto_confirm_skip: skip } : undefined);
      await waitUntil(page, () => document.querySelectorAll('#auto-jobs li').length, null, (n) => n === 6, 'the jobs');
      await page.locator('#auto-jobs li[data-job="deepclean"] input.switch').click();
      if (asks) {
        await waitUntil(page, () => document.getElementById('confirm-dialog').open, null, (o) => o, 'the dialog');
        assert.equal(await count(page, 'autoSet'), 0);
        await page.click('#confirm-ok');
      }
      await waitForCall(page, 'autoSet');
      assert.deepEqual((await bridgeCalls(page)).find((c) => c.name === 'autoSet').args, ['deepclean_enabled', '1']);
      assert.equal(await page.evaluate(() => document.getElementById('confirm-dialog').open), false);
    });
  }
});

describe('performance screen', { skip: bridgeMissing }, () => {
  test('vitals every second with one reading in flight, and none once the screen is left', async () => {
    // Today's diagnostics report already went out: its probe reads vitals too.
    const getSettings = JSON.stringify({ diagSent: dailyDiagKey(undefined, START) });
    const { page } = await openOn('perf', { getSettings, getVitals: { hold: true }, tweakStates: '{}' });
    await waitForCall(page, 'getVitals');
    await page.clock.runFor(5000);
    assert.equal(await count(page, 'getVitals'), 1);
    await page.evaluate(() => window.__fake.release('getVitals', '{"cpu":{"loadPct":41.6,"tempC":null},"mem":{"usedPct":62.2}}'));
    await waitUntil(page, () => document.getElementById('perf-load').textContent, null, (t) => t === '42%', 'the load');
    assert.equal(await text(page, '#perf-temp'), 'Not reported');
    await page.clock.runFor(1000);
    await waitForCall(page, 'getVitals', 2);
    await page.evaluate(() => window.__fake.release('getVitals', '{}'));
    // A screen that reads no vitals of its own (the dashboard would).
    await page.evaluate(() => go('startup'));
    const seen = await count(page, 'getVitals');
    await page.clock.runFor(5000);
    assert.equal(await count(page, 'getVitals'), seen);
  });

  test('texts of the boost, a tweak that fails and one that saves, and the tools', async () => {
    const { page } = await openOn('perf', {
      getVitals: '{}',
      tweakStates: '{"game_mode":true,"visual_fx":false}',
      tweakSet: { results: ['0', '1'] },
      boost: '2',
      openOcTool: { results: ['0', '1'] },
      powerPlan: 'Unknown',
      hardwareInfo: JSON.stringify({ cpu: { vendor: 'intel', name: 'Core' }, gpu: { vendor: 'amd', name: 'Radeon' } }),
      gpuState: JSON.stringify({ vendor: 'amd', supported: false, reason: 'amd GPU detected - in-app tuning turns on once the vendor SDK is linked (build flag)' }),
    });
    await waitForCall(page, 'powerPlan');
    // Only the tools that fit the processor and graphics found; the reply's
    // reason, written for the log, is not what the user reads.
    assert.deepEqual(await page.locator('#perf-tools button').allTextContents(), ['Intel XTU', 'MSI Afterburner']);
    assert.equal(await text(page, '#perf-gpu'), 'Tamsel cannot tune this AMD graphics card itself yet. The maker’s tool under Tuning tools can.');
    await waitUntil(page, () => document.getElementById('perf-plan').textContent, null, (t) => t !== '', 'the plan');
    assert.equal(await text(page, '#perf-plan'), 'The active plan could not be read. Windows did not name it; Settings > System > Power shows it.');
    assert.equal(await page.locator('input[data-tweak="game_mode"]').isChecked(), true);
    await page.locator('input[data-tweak="game_mode"]').click();
    await waitForCall(page, 'tweakSet');
    await waitUntil(page, () => document.getElementById('perf-tweak-status').textContent, null, (t) => t !== '', 'the failure');
    assert.equal(await text(page, '#perf-tweak-status'), 'Could not change that setting. Windows refused to change Game Mode - this needs administrator rights. Run Tamsel as administrator and try again.');
    assert.equal(await page.locator('input[data-tweak="game_mode"]').isChecked(), true);
    await page.locator('input[data-tweak="visual_fx"]').click();
    await waitForCall(page, 'tweakSet', 2);
    await waitUntil(page, () => document.getElementById('perf-tweak-status').textContent, null, (t) => t.startsWith('Saved'), 'saved');
    assert.equal(await text(page, '#perf-tweak-status'), 'Saved - some visual changes finish after you sign out and back in.');
    assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'tweakSet').map((c) => c.args), [['game_mode', '0'], ['visual_fx', '1']]);
    await page.click('#perf-boost');
    await page.click('#confirm-ok');
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t.includes('hot'), 'the boost toast');
    assert.equal(await text(page, '#toast'), 'Your CPU is running hot right now - let it cool down before boosting.');
    for (const want of ['Opening Intel XTU…', 'Opening the Intel XTU download page…']) {
      await page.locator('#screen-perf button', { hasText: 'Intel XTU' }).click();
      await waitUntil(page, (w) => document.getElementById('toast').textContent, want, (t) => t === want, want);
    }
  });

  test('Revert only once something is boosted, and games only from outside the Windows folder', async () => {
    const { page, problems } = await openOn('perf', {
      getVitals: '{}',
      tweakStates: '{}',
      powerPlan: { results: ['Balanced', 'Balanced'] },
      boost: '0',
      listApps: JSON.stringify([
        { pid: 10, title: 'system32', exe: 'C:\\Windows\\explorer.exe' },
        { pid: 11, title: 'Settings', exe: 'c:\\windows\\ImmersiveControlPanel\\SystemSettings.exe' },
        { pid: 12, title: 'Locked away', exe: '' },
        { pid: 13, title: 'Space Game', exe: 'D:\\Games\\Space\\space.exe' },
      ]),
    });
    await waitForCall(page, 'powerPlan');
    await waitUntil(page, () => document.getElementById('perf-plan').textContent, null, (t) => t !== '', 'the plan');
    assert.deepEqual(await page.locator('#perf-games option').allTextContents(), ['Space Game']);
    // Balanced is what Windows names: nothing to revert, and it says so.
    assert.equal(await page.locator('#perf-revert').isDisabled(), true);
    assert.equal(await text(page, '#perf-revert-note'), 'Nothing to revert: this PC is not boosted.');
    await page.click('#perf-boost');
    await page.click('#confirm-ok');
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === 'Boost is on.', 'boosted');
    assert.equal(await page.locator('#perf-revert').isDisabled(), false);
    assert.equal(await page.locator('#perf-revert-note').isVisible(), false);
    await page.click('#perf-revert');
    await waitForCall(page, 'powerPlan', 2);
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === 'Back to normal.', 'reverted');
    assert.equal(await page.locator('#perf-revert').isDisabled(), true);
    assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'boost').map((c) => c.args), [['1'], ['0']]);
    assert.deepEqual(problems, []);
  });

  test('with no game open, the game buttons are disabled with the reason beside them', async () => {
    const { page } = await openOn('perf', { getVitals: '{}', tweakStates: '{}', powerPlan: 'Balanced', listApps: JSON.stringify([{ pid: 10, title: 'system32', exe: 'C:\\Windows\\explorer.exe' }]) });
    await waitForCall(page, 'powerPlan');
    await waitUntil(page, () => document.getElementById('perf-games-note').textContent, null, (t) => t !== '', 'the reason');
    assert.equal(await page.locator('#perf-games option').count(), 0);
    assert.deepEqual(await page.$$eval('#perf-game-row .btn', (b) => b.map((x) => x.disabled)), [true, true]);
    assert.equal(await text(page, '#perf-games-note'), 'Open a game first: only programs running in a window of their own, outside the Windows folder, are listed.');
  });
});
