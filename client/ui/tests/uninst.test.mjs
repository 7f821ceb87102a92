// The uninstaller: programs largest first, kept to the rows in view; the
// uninstall with its quiet rule and the leftover choices; removing the entry
// of a program that is already gone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { PLANTED, hostTable, json, toastSays, answerConfirm, callsOf, countCalls, assertInert } from './harness/screens.mjs';

const pages = useBrowser();

const program = (name, extra) =>
  Object.assign({ broken: false, icon: '', installLocation: 'C:\\Apps\\' + name, name, publisher: 'Maker', quietCmd: '', regKey: 'm64|' + name,
    scope: 'machine', sizeKb: 100, uninstall: '"C:\\Apps\\' + name + '\\uninst.exe"', version: '1.0' }, extra);
const list = [
  program('Small'),
  program('Big ' + PLANTED, { sizeKb: 5000000, publisher: 'Maker ' + PLANTED, quietCmd: '"C:\\Apps\\Big\\uninst.exe" /S' }),
  program('Gone', { broken: true, sizeKb: 900, regKey: 'u|{GONE}' }),
  program('Msi', { sizeKb: 200, uninstall: 'MsiExec.exe /X{11111111-2222-3333-4444-555555555555}' }),
];
const leftovers = [
  { path: 'C:\\Users\\Ada\\AppData\\Local\\' + PLANTED, scope: 'user', sizeKb: 2048, type: 'dir' },
  { path: 'C:\\Program Files\\Big', scope: 'system', sizeKb: 10, type: 'dir', ticked: 0 },
  { path: 'HKLM\\Software\\Big', scope: 'system', sizeKb: 0, type: 'reg' },
];

async function openUninst(extra) {
  const opened = await pages.open({
    storage: { tq_onboarded: '1' },
    bridge: hostTable(Object.assign({ uninstList: json(list), uninstRun: '0', uninstStatus: json({ state: 'done', code: 0 }) }, extra)),
  });
  await opened.page.click('.nav-item[data-go="uninst"]');
  await opened.page.waitForSelector('#un-list .program-row');
  return opened;
}
const rowOf = (page, name) => page.locator('#un-list .program-row', { hasText: name });
// Windows stops listing the program once its uninstaller ran: the check after
// the uninstaller reads the list without it, the reload after that the full one.
const goneAfterRun = (page, name) =>
  page.evaluate((v) => window.__fake.set('uninstList', { results: v }), [json(list.filter((p) => !p.name.startsWith(name))), json(list)]);

describe('uninstaller', { skip: bridgeMissing }, () => {
  test('largest first, text only; uninstall with the quiet command, then the chosen leftovers', async () => {
    const { page, context, problems } = await openUninst({ uninstLeftovers: json(leftovers), uninstPurge: '2' });
    assert.deepEqual(await page.locator('#un-list .app-name').allTextContents(), ['Big ' + PLANTED, 'Gone', 'Msi', 'Small']);
    assert.deepEqual(await page.locator('#un-list .btn').allTextContents(), ['Uninstall', 'Remove entry', 'Uninstall', 'Uninstall']);
    await goneAfterRun(page, 'Big');
    await rowOf(page, 'Big').locator('button').click();
    await answerConfirm(page, true);
    await page.waitForSelector('#leftover-actions:not([hidden])');
    assert.deepEqual(await callsOf(page, 'uninstRun'), [['"C:\\Apps\\Big\\uninst.exe" /S', '1']]);
    assert.deepEqual(await callsOf(page, 'uninstLeftovers'), [['Big ' + PLANTED, 'Maker ' + PLANTED, 'C:\\Apps\\Big ' + PLANTED]]);
    assert.deepEqual(await page.locator('#leftover-list .leftover-path').allTextContents(), leftovers.map((l) => l.path));
    assert.deepEqual(await page.locator('#leftover-list .tag').allTextContents(), ['user', 'system', 'registry']);
    assert.deepEqual(await page.locator('#leftover-list .row-size').allTextContents(), ['2.0 MB', '10 KB']);
    // What the native side found only through the publisher comes unticked.
    assert.deepEqual(await page.locator('#leftover-list input').evaluateAll((boxes) => boxes.map((b) => b.checked)), [true, false, true]);
    await page.click('#leftover-delete');
    await toastSays(page, 'Removed 2 leftover items. Big ' + PLANTED + ' is fully gone.');
    assert.deepEqual(await callsOf(page, 'uninstPurge'), [['C:\\Users\\Ada\\AppData\\Local\\' + PLANTED + '\nREG:HKLM\\Software\\Big']]);
    await waitForCall(page, 'uninstList', 3);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // The list is read when the uninstaller ends; the user may tick and delete
  // much later. Each folder is read again then: one that changed is shown as
  // it is now and goes only if confirmed again, one that went is said so.
  test('leftovers: changed folders are confirmed again as they are now, gone ones are said so', async () => {
    const LOCAL = 'C:\\Users\\Ada\\AppData\\Local\\' + PLANTED;
    const OFFERED = '00000000000000a1';
    const NOW = '00000000000000b2';
    const stamped = [
      Object.assign({}, leftovers[0], { stamp: OFFERED }),
      Object.assign({}, leftovers[1], { stamp: '00000000000000c3' }),
      leftovers[2],
    ];
    const changedNow = json([{ path: LOCAL, exists: true, dir: true, bytes: 5 * 1048576, files: 7, stamp: NOW },
      { path: 'C:\\Program Files\\Big', exists: false }]);
    const { page, context, problems } = await openUninst({ uninstLeftovers: json(stamped), deleteLook: changedNow, uninstPurge: { results: ['1', '1'] } });
    await goneAfterRun(page, 'Big');
    await rowOf(page, 'Big').locator('button').click();
    await answerConfirm(page, true);
    await page.waitForSelector('#leftover-actions:not([hidden])');
    await page.locator('#leftover-list input').nth(1).check();
    await page.click('#leftover-delete');
    await page.waitForSelector('#confirm-dialog[open]');
    assert.deepEqual(await callsOf(page, 'deleteLook'), [[LOCAL + '\nC:\\Program Files\\Big']]);
    assert.equal(await page.locator('#confirm-title').textContent(), 'Delete this folder as it is now?');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(), [LOCAL + ' - 7 files, 5.0 MB']);
    assert.equal(await countCalls(page, 'uninstPurge'), 0, 'nothing goes before it is confirmed again');
    await answerConfirm(page, true);
    await toastSays(page, 'Big ' + PLANTED + ' uninstalled. Removed 1 leftover item. 1 item changed at the last moment or could not be removed, so it was kept. ' +
      '1 folder was already gone.');
    // The changed folder with the stamp of the reading confirmed, the gone one not at all.
    assert.deepEqual(await callsOf(page, 'uninstPurge'), [[LOCAL + '\t' + NOW + '\nREG:HKLM\\Software\\Big']]);

    // Not confirmed again: the changed folder stays, the rest goes.
    await waitForCall(page, 'uninstList', 3);
    await page.waitForSelector('#un-list .program-row');
    await goneAfterRun(page, 'Small');
    await page.evaluate((v) => window.__fake.set('deleteLook', v), json([{ path: LOCAL, exists: true, dir: true, bytes: 1, files: 1, stamp: NOW }]));
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await page.waitForSelector('#leftover-actions:not([hidden])');
    await page.click('#leftover-delete');
    await answerConfirm(page, false);
    await toastSays(page, 'Small uninstalled. Removed 1 leftover item. 1 folder that changed since was kept, as you chose.');
    assert.deepEqual((await callsOf(page, 'uninstPurge'))[1], ['REG:HKLM\\Software\\Big']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the other outcomes: no leftovers, leftovers kept, nothing ticked; the MSI rule', async () => {
    const { page, context, problems } = await openUninst({ uninstLeftovers: { results: ['[]', json(leftovers), json(leftovers)] } });
    await goneAfterRun(page, 'Msi');
    await rowOf(page, 'Msi').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Msi removed. No leftovers found.');
    assert.deepEqual(await callsOf(page, 'uninstRun'), [['MsiExec.exe /X{11111111-2222-3333-4444-555555555555}', '1']]);
    await waitForCall(page, 'uninstList', 3);
    await page.waitForSelector('#un-list .program-row');
    await goneAfterRun(page, 'Small');
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await page.waitForSelector('#leftover-actions:not([hidden])');
    await page.click('#leftover-keep');
    await toastSays(page, 'Small uninstalled. Leftovers kept.');
    assert.deepEqual((await callsOf(page, 'uninstRun'))[1], ['"C:\\Apps\\Small\\uninst.exe"', '0']);
    await waitForCall(page, 'uninstList', 5);
    await page.waitForSelector('#un-list .program-row');
    await goneAfterRun(page, 'Small');
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await page.waitForSelector('#leftover-actions:not([hidden])');
    for (const box of await page.locator('#leftover-list input').all()) await box.uncheck();
    await page.click('#leftover-delete');
    await toastSays(page, 'Small uninstalled.');
    assert.equal(await countCalls(page, 'uninstPurge'), 0);
    // Cancelling the question runs nothing.
    await waitForCall(page, 'uninstList', 7);
    await page.waitForSelector('#un-list .program-row');
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, false);
    assert.equal(await countCalls(page, 'uninstRun'), 3);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the uninstaller is polled until it ends; past the wait, or while another runs, no leftovers are looked for', async () => {
    const running = json({ state: 'running' });
    const { page, context, problems } = await openUninst({
      uninstStatus: { results: [running, running, json({ state: 'done', code: 0 })] },
      uninstLeftovers: '[]',
    });
    await goneAfterRun(page, 'Small');
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Small removed. No leftovers found.');
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.name).filter((n) => n.startsWith('uninst') && n !== 'uninstList'));
    assert.deepEqual(order, ['uninstRun', 'uninstStatus', 'uninstStatus', 'uninstStatus', 'uninstLeftovers']);

    await waitForCall(page, 'uninstList', 3);
    await page.waitForSelector('#un-list .program-row');
    await page.evaluate((v) => window.__fake.set('uninstStatus', v), json({ state: 'timeout' }));
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Small’s uninstaller is still running. Check for leftovers once it has finished.');
    assert.equal(await countCalls(page, 'uninstLeftovers'), 1);

    await waitForCall(page, 'uninstList', 4);
    await page.waitForSelector('#un-list .program-row');
    await page.evaluate(() => window.__fake.set('uninstRun', '2'));
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Another uninstaller is still running. Try again once it has finished.');
    assert.equal(await countCalls(page, 'uninstStatus'), 4);
    assert.equal(await countCalls(page, 'uninstLeftovers'), 1);
    assert.equal(await page.locator('#leftover-dialog[open]').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a program already gone: removing its entry, refused and done', async () => {
    const { page, context, problems } = await openUninst({ uninstRemoveEntry: '0' });
    await rowOf(page, 'Gone').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Couldn’t remove that entry - admin rights may be needed.');
    assert.equal(await rowOf(page, 'Gone').count(), 1);
    // Answered removed, but the entry is still listed when the list is read
    // again: the page believes the list.
    await page.evaluate(() => window.__fake.set('uninstRemoveEntry', '1'));
    await rowOf(page, 'Gone').locator('button').click();
    await answerConfirm(page, true);
    await waitForCall(page, 'uninstRemoveEntry', 2);
    await waitForCall(page, 'uninstList', 3);
    await toastSays(page, 'Couldn’t remove that entry - admin rights may be needed.');
    assert.equal(await rowOf(page, 'Gone').count(), 1);
    await page.evaluate((rest) => window.__fake.set('uninstList', rest), json(list.filter((p) => p.name !== 'Gone')));
    await rowOf(page, 'Gone').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Gone leftover entry removed - it’s gone from here and Windows search.');
    assert.equal(await rowOf(page, 'Gone').count(), 0);
    assert.deepEqual(await callsOf(page, 'uninstRemoveEntry'), [['u|{GONE}'], ['u|{GONE}'], ['u|{GONE}']]);
    assert.equal(await countCalls(page, 'uninstRun'), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an uninstaller that is missing or does not finish is never reported as removed; "broken" as a digit', async () => {
    // As uninstList sends it: the flag as a digit.
    const digits = list.map((p) => Object.assign({}, p, { broken: p.broken ? 1 : 0 }));
    const { page, context, problems } = await openUninst({ uninstList: json(digits), uninstRun: '1', uninstLeftovers: '[]' });
    assert.deepEqual(await page.locator('#un-list .btn').allTextContents(), ['Uninstall', 'Remove entry', 'Uninstall', 'Uninstall']);
    assert.equal(await rowOf(page, 'Gone').locator('.tag', { hasText: 'Already removed' }).count(), 1);

    // Not started: nothing is looked for, the entry stays.
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Small’s uninstaller did not run. Nothing was removed - try again, or use the program’s own settings.');
    await waitForCall(page, 'uninstList', 3);
    assert.equal(await countCalls(page, 'uninstStatus'), 0);
    assert.equal(await countCalls(page, 'uninstLeftovers'), 0);

    // Its uninstaller is gone: the next list marks it, and the page says so.
    const marked = digits.map((p) => (p.name === 'Small' ? Object.assign({}, p, { broken: 1 }) : p));
    await page.evaluate((v) => window.__fake.set('uninstList', v), json(marked));
    await page.waitForSelector('#un-list .program-row');
    await rowOf(page, 'Small').locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Small’s uninstaller is missing, so it did not run. Use “Remove entry” to take it off the list.');
    await waitForCall(page, 'uninstList', 5);
    await waitUntil(page, () => [...document.querySelectorAll('#un-list .btn')].map((b) => b.textContent), null,
      (t) => t.filter((x) => x === 'Remove entry').length === 2, 'Small offered for removal of its entry');

    // It ran and ended, but Windows still lists the program: the code is said
    // in the words the program's table gives it, with the advice that fits
    // ("not installed" is no reason to run it again or restart).
    const notInstalled = {
      state: 'done',
      code: 1605,
      ok: false,
      words: 'Windows Installer says this program is not installed any more.',
      advice: 'Nothing is left to uninstall: refresh the list, and remove the entry if it is still shown.',
    };
    await page.evaluate((v) => {
      window.__fake.set('uninstRun', '0');
      window.__fake.set('uninstStatus', v);
    }, json(notInstalled));
    await page.locator('#un-list .program-row', { hasText: 'Msi' }).locator('button').click();
    await answerConfirm(page, true);
    await toastSays(page, 'Msi is still listed. Windows Installer says this program is not installed any more. Nothing is left to uninstall: refresh the list, and remove the entry if it is still shown.');
    assert.equal(await countCalls(page, 'uninstLeftovers'), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('800 programs keep only the rows in view and scroll to the last', async () => {
    const many = Array.from({ length: 800 }, (_, i) => program('Program ' + i, { sizeKb: 800 - i }));
    const { page, context, problems } = await openUninst({ uninstList: json(many) });
    const drawn = await page.locator('#un-list .program-row').count();
    assert.ok(drawn < 40, drawn + ' rows in the page for 800 programs');
    assert.equal(await page.locator('#un-count').textContent(), '800 programs');
    await page.evaluate(() => {
      const box = document.getElementById('un-list');
      box.scrollTop = box.scrollHeight;
    });
    await waitUntil(page, () => [...document.querySelectorAll('#un-list .app-name')].map((n) => n.textContent), null,
      (names) => names.includes('Program 799'), 'the last row');
    // The filter narrows the list.
    await page.fill('#un-filter', 'program 79');
    await waitUntil(page, () => document.querySelectorAll('#un-list .program-row').length, null, (n) => n === 11, 'eleven matches');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
