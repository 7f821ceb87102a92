// The security and diagnostics screens against a fake web view, with the
// page's clock held by the test.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeCalls, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { START, STATUS, count, openOn as openOnWith, text } from './harness/care.mjs';
import { answerConfirm, callsOf, toastSays } from './harness/screens.mjs';

const pages = useBrowser();
const openOn = (...args) => openOnWith(pages, ...args);
const STAMP = '0123456789abcdef';

// The scan, shown past its least time, with its findings drawn.
async function scanned(page, rows) {
  await page.click('#sec-scan');
  await waitForCall(page, 'securityScan');
  await page.clock.runFor(3500);
  await waitUntil(page, () => document.querySelectorAll('#sec-findings li').length, null, (n) => n === rows, 'the findings');
}

describe('security screen', { skip: bridgeMissing }, () => {
  test('a scan is shown for at least 3.5 s; rows: duplicates once, ours dropped only when every file is ours, markup as text', async () => {
    const fileNow = { path: STATUS.files[0].path, exists: true, dir: false, bytes: 3072, files: 0, stamp: STAMP };
    const { page, problems } = await openOn('sec', { securityScan: JSON.stringify(STATUS), secRemoveStartup: '1',
      deleteLook: JSON.stringify([fileNow]), recycleListed: '3' });
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan');
    await page.clock.runFor(3400);
    assert.equal(await text(page, '#sec-title'), 'Scanning…');
    await page.clock.runFor(100);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t.startsWith('Protection score'), 'the score');
    // realtime, firewall, signatures on; pua, cfa off; updates unknown (no
    // patch age): 3 of the 5 read.
    assert.equal(await text(page, '#sec-title'), 'Protection score 60');
    assert.equal(await text(page, '.sec-tile[data-tile="updates"] .sec-tile-state'), 'Unknown');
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
    await waitForCall(page, 'recycleListed');
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t.startsWith('Could not delete'), 'the toast');
    assert.equal(await text(page, '#toast'), 'Could not delete <img src=x onerror="window.__pwned=1">.exe.');
    assert.deepEqual(problems, []);
  });

  test('each finding says why it is listed and how sure that is; a tile that could not be read is not drawn as bad', async () => {
    const status = Object.assign({}, STATUS, {
      detections: [],
      files: [{ name: 'invoice.pdf.exe', path: 'C:\\Users\\a\\Downloads\\invoice.pdf.exe', signed: false, fromWeb: true, doubleExt: true, sizeKB: 3, reason: 'double_extension', certainty: 'high' }],
      startup: [
        { name: 'SysHelper', cmd: 'C:\\Users\\a\\AppData\\Roaming\\SysHelper\\svchost32.exe', type: 'run', scope: 'hkcu', reason: 'system_name', certainty: 'high' },
        { name: 'Tunes', cmd: '"C:\\Users\\a\\AppData\\Roaming\\Tunes\\tunes.exe" --tray', type: 'run', scope: 'hkcu', reason: 'unsigned_appdata', certainty: 'low' },
      ],
    });
    const { page, problems } = await openOn('sec', { securityScan: JSON.stringify(status) });
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan');
    await page.clock.runFor(3500);
    await waitUntil(page, () => document.querySelectorAll('#sec-findings li').length, null, (n) => n === 3, 'the findings');
    const rows = await page.$$eval('#sec-findings li', (lis) => lis.map((li) => ({
      name: li.querySelector('.care-row-title').textContent,
      sure: li.querySelector('.tag').textContent,
      why: li.querySelector('.finding-why').textContent,
    })));
    assert.deepEqual(rows, [
      { name: 'invoice.pdf.exe', sure: 'Very likely unwanted', why: 'A program disguised as a document: a second extension after the one you see.' },
      { name: 'SysHelper', sure: 'Very likely unwanted', why: 'It uses the name of a Windows program (svchost32.exe) but starts from outside the Windows folder.' },
      { name: 'Tunes', sure: 'Worth a check', why: 'It starts with Windows from your app data folder, and its maker did not sign it.' },
    ]);
    // Updates could not be read: its tile keeps a neutral edge, not the red
    // of a protection that is off.
    const edge = (tile) => page.$eval('.sec-tile[data-tile="' + tile + '"]', (e) => getComputedStyle(e).borderLeftColor);
    const red = await edge('pua');
    assert.equal(await text(page, '.sec-tile[data-tile="pua"] .sec-tile-state'), 'Off');
    assert.notEqual(await edge('updates'), red);
    assert.equal(await edge('updates'), await page.$eval('.sec-tile[data-tile="updates"]', (e) => getComputedStyle(e).borderTopColor));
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

// The scan may be minutes old when the user deletes a risky file: the
// confirmation shows the file as it is now, and the program moves it only
// while it is still that file.
describe('security screen: a risky file is read again before it is deleted', { skip: bridgeMissing }, () => {
  const DIR = 'C:\\Users\\a\\Downloads';
  const PATH = DIR + '\\invoice.pdf.exe';
  const status = Object.assign({}, STATUS, { detections: [], startup: [],
    files: [{ name: 'invoice.pdf.exe', path: PATH, signed: false, fromWeb: true, doubleExt: true, sizeKB: 3 }] });
  const now = (bytes, stamp) => JSON.stringify([{ path: PATH, exists: true, dir: false, bytes, files: 0, stamp }]);
  const row = (page) => page.locator('#sec-findings li', { hasText: 'invoice.pdf.exe' });
  // Asks to delete the file and answers yes: the line the confirmation showed.
  async function deleteShowing(page) {
    await row(page).getByRole('button').click();
    await page.waitForSelector('#confirm-dialog[open]');
    const shown = await page.locator('#confirm-list li').allTextContents();
    await answerConfirm(page, true);
    return shown;
  }

  test('the confirmation shows it as it is now; changed after that: nothing moved; moved with the stamp it was shown with', async () => {
    const { page, problems } = await openOn('sec', { securityScan: JSON.stringify(status),
      deleteLook: { results: [now(5 * 1024 * 1024, STAMP), now(2048, 'fedcba9876543210')] }, recycleListed: { results: ['5', '0'] } });
    await scanned(page, 1);
    // Grown from the 3 KB the scan saw.
    assert.deepEqual(await deleteShowing(page), ['invoice.pdf.exe - in ' + DIR + ', 5.0 MB']);
    await toastSays(page, 'invoice.pdf.exe changed or went away after you confirmed, so nothing was moved. Delete it again to see it as it is now.');
    assert.equal(await row(page).count(), 1);
    assert.deepEqual(await deleteShowing(page), ['invoice.pdf.exe - in ' + DIR + ', 2.0 KB']);
    await toastSays(page, 'Removed invoice.pdf.exe.');
    assert.equal(await row(page).count(), 0);
    assert.deepEqual(await callsOf(page, 'deleteLook'), [[PATH], [PATH]]);
    assert.deepEqual(await callsOf(page, 'recycleListed'), [[PATH, STAMP], [PATH, 'fedcba9876543210']]);
    assert.equal(await count(page, 'recycleFile'), 0);
    assert.deepEqual(problems, []);
  });

  for (const [what, reply, said, dropped] of [
    ['gone', JSON.stringify([{ path: PATH, exists: false }]), 'invoice.pdf.exe is no longer there, so nothing was moved.', true],
    ['a folder now', JSON.stringify([{ path: PATH, exists: true, dir: true, bytes: 1, files: 1, stamp: STAMP }]),
      'invoice.pdf.exe is now a folder, not the file the scan found, so nothing was moved. Scan again to check it.', true],
    ['unreadable', '', 'Could not read invoice.pdf.exe just now, so nothing was moved. Try again.', false],
    ['a stamp that is no stamp', now(1, 'not-a-stamp'), 'invoice.pdf.exe is no longer there, so nothing was moved.', true],
  ]) {
    test('read again and ' + what + ': said so, no question asked, nothing moved', async () => {
      const { page, problems } = await openOn('sec', { securityScan: JSON.stringify(status), deleteLook: reply, recycleListed: '0' });
      await scanned(page, 1);
      await row(page).getByRole('button').click();
      await toastSays(page, said);
      assert.equal(await page.locator('#confirm-dialog[open]').count(), 0);
      assert.equal(await row(page).count(), dropped ? 0 : 1);
      assert.equal(await count(page, 'recycleListed'), 0);
      assert.equal(await count(page, 'recycleFile'), 0);
      assert.deepEqual(problems, []);
    });
  }
});

describe('security screen: what could not be read, and fixes read back', { skip: bridgeMissing }, () => {
  test('Windows Security unavailable: its tiles read Unknown and offer no fix', async () => {
    const wine = { defender: { realtime: false, sigAgeDays: 0, pua: 0, cfa: 0, unavailable: true },
      firewall: { Domain: true, Private: true, Public: true }, updates: { lastPatchDays: null, rebootPending: false } };
    const { page, problems } = await openOn('sec', { securityScan: JSON.stringify(wine) });
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan');
    await page.clock.runFor(3500);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t.startsWith('Protection'), 'the score');
    const states = await page.locator('.sec-tile').evaluateAll((l) => l.map((t) => [t.dataset.tile, t.querySelector('.sec-tile-state').textContent]));
    assert.deepEqual(states, [['realtime', 'Unknown'], ['pua', 'Unknown'], ['cfa', 'Unknown'], ['firewall', 'On'], ['signatures', 'Unknown'], ['updates', 'Unknown']]);
    assert.equal(await page.locator('.sec-tile[data-tile="realtime"] button').count(), 0);
    assert.equal(await page.locator('#sec-harden').isVisible(), false);
    // The firewall alone is no protection score.
    assert.equal(await text(page, '#sec-title'), 'Protection could not be read');
    assert.equal(await text(page, '#sec-ring .care-ring-value'), '–');
    assert.match(await text(page, '#sec-sub'), /^Windows Security is unavailable on this PC, so its protections show as Unknown/);
    assert.deepEqual(problems, []);
  });

  test('"Turn on" reads the status again and shows what Windows says', async () => {
    const puaOn = JSON.parse(JSON.stringify(STATUS));
    puaOn.defender.pua = 1;
    const { page, problems } = await openOn('sec', { securityScan: { results: [JSON.stringify(STATUS), JSON.stringify(STATUS), JSON.stringify(puaOn)] }, secEnablePua: '1' });
    await page.click('#sec-scan');
    await waitForCall(page, 'securityScan');
    await page.clock.runFor(3500);
    await waitUntil(page, () => document.getElementById('sec-title').textContent, null, (t) => t.startsWith('Protection score'), 'the score');
    // Windows answers the command but still reports the protection off.
    await page.locator('.sec-tile[data-tile="pua"] button').click();
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t !== '', 'the toast');
    assert.equal(await text(page, '#toast'), 'Windows still reports Unwanted app blocking as off. It may be managed by another security app or by your organisation.');
    assert.equal(await count(page, 'securityScan'), 2);
    assert.equal(await text(page, '.sec-tile[data-tile="pua"] .sec-tile-state'), 'Off');
    assert.equal(await text(page, '#sec-title'), 'Protection score 60');
    // The next time it does.
    await page.locator('.sec-tile[data-tile="pua"] button').click();
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === 'Unwanted app blocking is on.', 'the toast');
    assert.equal(await text(page, '.sec-tile[data-tile="pua"] .sec-tile-state'), 'On');
    assert.equal(await text(page, '#sec-title'), 'Protection score 80');
    assert.deepEqual(problems, []);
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

  // The words come with the finished job's status, from the program's table
  // of the tools' codes; the page never shows a code without them.
  const IPCONFIG_1 = {
    ok: false,
    words: 'Windows could not finish the network command: the DNS Client service is stopped, or a network adapter refused it.',
    advice: 'Restart the PC and try again; that restarts both.',
  };
  for (const [code, said, want] of [
    [0, {}, 'Finished successfully ✓'],
    [1, IPCONFIG_1, 'Finished (exit code 1). ' + IPCONFIG_1.words + ' ' + IPCONFIG_1.advice],
    [5, {}, 'Finished (exit code 5). The repair reported a problem without saying what it was. Restart the PC and run it again.'],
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
            JSON.stringify({ running: false, id: 'sfc', exitCode: code, output: 'Done', ...said }),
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
      assert.equal(await page.locator('#diag-stop').isVisible(), true, 'Stop while it runs');
      assert.equal(await text(page, '#diag-console'), 'Beginning\n[==== ] 80.0%\n\n<b>x</b>');
      await page.clock.runFor(700);
      await waitUntil(page, () => document.getElementById('diag-status').textContent, null, (t) => !t.startsWith('Running'), 'the outcome');
      assert.equal(await text(page, '#diag-status'), want);
      assert.equal(await page.locator('#diag-stop').isVisible(), false, 'no Stop once it ended');
      // Nothing recorded: the list says so instead of a bare heading.
      assert.equal(await page.locator('#diag-events li').count(), 1);
      assert.match(await text(page, '#diag-events'), /^Nothing yet/);
      const ran = JSON.parse(await page.evaluate(() => localStorage.getItem('tamsel_diag_ran')));
      // Written when the repair ended: 2.1 s after the start, in whole seconds.
      assert.equal(ran.sfc, START.getTime() / 1000 + 2);
    });
  }
});

