// The security, diagnostics, device and automation screens against a fake
// web view, with the page's clock held by the test.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useBrowser, bridgeCalls, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';

const { dailyDiagKey } = createRequire(import.meta.url)('../page/logic/rules.js');

const START = new Date('2026-03-01T10:00:00Z');
const pages = useBrowser();

function table(extra) {
  return Object.assign(
    {
      selfPath: 'C:\\Program Files\\Tamsel\\Tamsel.exe',
      apiBase: '',
      getSettings: '{}',
      notifications: '{"items":[],"unread":0}',
      autoDue: '[]',
      autoConfig: '{}',
    },
    extra || {},
  );
}

const STATUS = {
  defender: { realtime: true, antivirus: true, sigAgeDays: 1, tamper: true, pua: 0, cfa: 0 },
  firewall: { Domain: true, Private: true, Public: true },
  updates: { lastPatchDays: null, rebootPending: false },
  detections: [
    { threat: 'Trojan:Win32/Same', severity: '5', files: ['file:_C:\\Users\\a\\bad.exe'] },
    { threat: 'Trojan:Win32/Same', severity: '5', files: ['file:_C:\\Users\\a\\bad.exe'] },
    { threat: 'PUA:Win32/OnlyUs', severity: '1', files: ['file:_C:\\Program Files\\Tamsel\\Tamsel.exe'] },
    { threat: 'PUA:Win32/UsAndMore', severity: '1', files: ['file:_C:\\Program Files\\Tamsel\\Tamsel.exe', 'file:_C:\\tmp\\x.dll'] },
  ],
  files: [{ name: '<img src=x onerror="window.__pwned=1">.exe', path: 'C:\\Users\\a\\Desktop\\<b>x</b>.exe', signed: false, fromWeb: true, doubleExt: false, sizeKB: 3 }],
  startup: [{ name: 'Updater', cmd: 'C:\\u.exe', type: 'run', scope: '' }],
};

const text = (page, sel) => page.locator(sel).textContent();
const count = async (page, name) => (await bridgeCalls(page)).filter((c) => c.name === name).length;

async function openOn(screen, bridge, storage) {
  const opened = await pages.open({ bridge: table(bridge), clock: START, storage: Object.assign({ tq_onboarded: '1' }, storage) });
  await waitForCall(opened.page, 'getSettings');
  await opened.page.evaluate((s) => go(s), screen);
  return opened;
}

describe('security screen', { skip: bridgeMissing }, () => {
  test('a scan is shown for at least 3.5 s; rows: duplicates once, ours dropped only when every file is ours, markup as text', async () => {
    const { page, problems } = await openOn('sec', { securityScan: JSON.stringify(STATUS), secRemoveStartup: '1', recycleFile: '0' });
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan');
    await page.clock.runFor(3400);
    assert.equal(await text(page, '#sec-title'), 'Scanning…');
    await page.clock.runFor(100);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t.startsWith('Protection score'), 'the score');
    // realtime, firewall, signatures, updates on; pua, cfa off: 4/6.
    assert.equal(await text(page, '#sec-title'), 'Protection score 67');
    assert.equal(await page.locator('#sec-harden').isVisible(), true);
    const rows = await page.locator('#sec-findings .care-row-title').allTextContents();
    assert.deepEqual(rows, ['Trojan:Win32/Same', 'PUA:Win32/UsAndMore', '<img src=x onerror="window.__pwned=1">.exe', 'Updater']);
    assert.equal(await text(page, '#sec-findings-title'), '4 things worth your attention');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#sec-findings img, #sec-findings b').count(), 0);

    // A startup entry without a scope is removed from the user's own key.
    await page.locator('#sec-findings li', { hasText: 'Updater' }).getByRole('button').click();
    await page.click('#confirm-ok');
    await waitForCall(page, 'secRemoveStartup');
    assert.deepEqual((await bridgeCalls(page)).find((c) => c.name === 'secRemoveStartup').args, ['Updater', 'hkcu']);
    await waitUntil(page, () => document.getElementById('sec-findings-title').textContent, null, (t) => t.startsWith('3 '), 'three left');
    // A file that cannot be deleted stays, with its own text.
    await page.locator('#sec-findings li', { hasText: 'onerror' }).getByRole('button').click();
    await page.click('#confirm-ok');
    await waitForCall(page, 'recycleFile');
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t.startsWith('Could not delete'), 'the toast');
    assert.equal(await text(page, '#toast'), 'Could not delete <img src=x onerror="window.__pwned=1">.exe.');
    assert.deepEqual(problems, []);
  });

  test('the 30 s limit, then "Scan again" waits for the scan still running instead of starting another', async () => {
    const { page } = await openOn('sec', { securityScan: { hold: true } });
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan');
    await page.clock.runFor(29999);
    assert.equal(await text(page, '#sec-title'), 'Scanning…');
    await page.clock.runFor(1);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t === 'Scan didn’t finish', 'the failure');
    assert.equal(await text(page, '#sec-sub'), 'Couldn’t reach Windows Security this time. Try Scan again. (timed out - the scan didn’t respond)');
    await page.click('#sec-scan');
    assert.equal(await text(page, '#sec-title'), 'Scanning…');
    assert.equal(await count(page, 'securityScan'), 1);
    await page.evaluate((s) => window.__fake.release('securityScan', s), JSON.stringify(STATUS));
    await page.clock.runFor(3500);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t.startsWith('Protection score'), 'the score');
    assert.equal(await count(page, 'securityScan'), 1);
  });

  test('failures: an error reply with its code, a fix declined, "Turn on all" scans again', async () => {
    const { page } = await openOn('sec', {
      securityScan: { results: ['{"error":"scan_unavailable","code":-2}', JSON.stringify(STATUS)] },
      secEnablePua: '0',
      secHardenAll: '1',
    });
    await page.click('#sec-scan');
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t === 'Scan didn’t finish', 'the failure');
    assert.equal(await text(page, '#sec-sub'), 'Couldn’t reach Windows Security this time. Try Scan again. (code -2)');
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan', 2);
    await page.clock.runFor(3500);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t.startsWith('Protection score'), 'the score');
    await page.locator('.sec-tile[data-tile="pua"] button').click();
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t !== '', 'the toast');
    assert.equal(await text(page, '#toast'), 'Could not turn on Unwanted app blocking - admin needed or declined.');
    await page.click('#sec-harden');
    await waitForCall(page, 'securityScan', 3);
    await page.clock.runFor(3500);
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === 'Protections turned on.', 'the toast');
    const names = (await bridgeCalls(page)).map((c) => c.name).filter((n) => n.startsWith('sec'));
    assert.deepEqual(names, ['securityScan', 'securityScan', 'secEnablePua', 'secHardenAll', 'securityScan']);
  });
});

describe('diagnostics screen', { skip: bridgeMissing }, () => {
  const running = (output) => JSON.stringify({ running: true, id: 'sfc', exitCode: 0, output });
  test('a repair that cannot start', async () => {
    const { page } = await openOn('diag', { diagFixes: '', diagReport: '{"score":-1.0,"history":[],"events":[]}', diagRun: '1' });
    await waitUntil(page, () => document.querySelectorAll('#diag-fixes li').length, null, (n) => n === 7, 'the seven built-in repairs');
    assert.equal(await text(page, '#diag-title'), 'No reliability data yet');
    assert.equal(await page.locator('#diag-collector').isVisible(), true);
    await page.click('#diag-fixes button[data-fix="sfc"]');
    await waitUntil(page, () => document.getElementById('diag-status').textContent, null, (t) => t.startsWith('Could'), 'the outcome');
    assert.equal(await text(page, '#diag-status'), 'Could not start (one is already running).');
    assert.equal(await count(page, 'diagStatus'), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamsel_diag_ran')), null);
  });

  for (const [code, want] of [
    [0, 'Finished successfully ✓'],
    [5, 'Finished (exit code 5)'],
  ]) {
    test('a repair polled 700 ms apart to exit ' + code, async () => {
      const { page } = await openOn('diag', {
        diagFixes: '',
        diagReport: '{"score":-1.0,"history":[],"events":[]}',
        diagRun: '0',
        diagStatus: {
          results: [
            running('Beginning\n[==   ] 20.0%'),
            running('Beginning\n[==   ] 20.0%\n[==== ] 80.0%\n\n\n<b>x</b>'),
            JSON.stringify({ running: false, id: 'sfc', exitCode: code, output: 'Done' }),
          ],
        },
      });
      await waitUntil(page, () => document.querySelectorAll('#diag-fixes li').length, null, (n) => n === 7, 'the repairs');
      await page.click('#diag-fixes button[data-fix="sfc"]');
      await waitForCall(page, 'diagRun');
      assert.deepEqual((await bridgeCalls(page)).find((c) => c.name === 'diagRun').args, ['sfc']);
      await page.clock.runFor(699);
      assert.equal(await count(page, 'diagStatus'), 0);
      await page.clock.runFor(1);
      await waitForCall(page, 'diagStatus', 1);
      await page.clock.runFor(699);
      assert.equal(await count(page, 'diagStatus'), 1);
      await page.clock.runFor(1);
      await waitForCall(page, 'diagStatus', 2);
      await waitUntil(page, () => document.getElementById('diag-console').textContent, null, (t) => t.includes('<b>'), 'the console');
      assert.equal(await text(page, '#diag-console'), 'Beginning\n[==== ] 80.0%\n\n<b>x</b>');
      await page.clock.runFor(700);
      await waitUntil(page, () => document.getElementById('diag-status').textContent, null, (t) => t.startsWith('Finished'), 'the outcome');
      assert.equal(await text(page, '#diag-status'), want);
      const ran = JSON.parse(await page.evaluate(() => localStorage.getItem('tamsel_diag_ran')));
      // Written when the repair ended: 2.1 s after the start, in whole seconds.
      assert.equal(ran.sfc, START.getTime() / 1000 + 2);
    });
  }
});

describe('device screen', { skip: bridgeMissing }, () => {
  test('inventory checks with the thermals row; a "modest" benchmark rings like a slow one', async () => {
    const report = { cpu: { name: 'CPU <i>x</i>' }, gpus: [], ram: {}, board: {}, bios: {}, disks: [], os: {}, checks: [{ label: 'Disk health (SMART)', ok: true, detail: 'All drives report OK' }] };
    const { page } = await openOn('hw', {
      pcReport: JSON.stringify(report),
      getVitals: '{"cpu":{"loadPct":10,"tempC":91}}',
      benchmark: '{"single":10,"multi":20,"memGBs":0.5,"rating":"modest"}',
    });
    await waitUntil(page, () => document.querySelectorAll('#hw-checks li').length, null, (n) => n === 2, 'the checks');
    assert.deepEqual(await page.locator('#hw-checks .care-row-sub').allTextContents(), ['All drives report OK', 'Running warm at 91°C']);
    assert.equal(await page.locator('#hw-inventory i').count(), 0);
    await page.click('#hw-bench-run');
    await waitUntil(page, () => document.querySelector('#hw-ring .care-ring-value').textContent, null, (t) => t !== '–', 'the ring');
    assert.equal(await text(page, '#hw-ring .care-ring-value'), '26');
    assert.equal(await text(page, '#hw-verdict'), 'Running slower than it should, often heat or throttling. Score 59.');
    const widths = await page.locator('#hw-bars .progress-bar').evaluateAll((els) => els.map((e) => e.style.width));
    assert.deepEqual(widths, ['4%', '4%', '4%']);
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
    const calls = (await bridgeCalls(page)).filter((c) => !['selfPath', 'apiBase', 'getSettings', 'aiDisarm', 'notifications', 'settingSet', 'uiScreen'].includes(c.name));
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
    await page.evaluate(() => go('home'));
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
    });
    await waitForCall(page, 'powerPlan');
    await waitUntil(page, () => document.getElementById('perf-plan').textContent, null, (t) => t !== '', 'the plan');
    assert.equal(await text(page, '#perf-plan'), 'The active plan could not be read.');
    assert.equal(await page.locator('input[data-tweak="game_mode"]').isChecked(), true);
    await page.locator('input[data-tweak="game_mode"]').click();
    await waitForCall(page, 'tweakSet');
    await waitUntil(page, () => document.getElementById('perf-tweak-status').textContent, null, (t) => t !== '', 'the failure');
    assert.equal(await text(page, '#perf-tweak-status'), 'Could not change that setting.');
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
});
