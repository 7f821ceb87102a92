// The startup screen (the page's own start-up is startup.test.mjs): the
// entries as text, their icons, the boot impact, and a switch the program
// refuses flipping back.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { PLANTED, hostTable, json, toastSays, callsOf, assertInert } from './harness/screens.mjs';

const pages = useBrowser();
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const entries = [
  { id: 'run|hkcu|Chat', impact: 'high', name: 'Chat ' + PLANTED, on: true, path: 'C:\\Apps\\' + PLANTED + '\\chat.exe', type: 'HKCU Run' },
  { id: 'run|hklm|Tool', impact: 'low', name: 'Tool', on: true, path: 'C:\\Tools\\tool.exe', type: 'HKLM Run' },
  { id: 'folder|user|Notes.lnk', name: 'Notes', on: false, path: 'C:\\Startup\\Notes.lnk', type: 'Startup folder' },
  { id: 'run|hklm32|Gone', impact: 'missing', name: 'Gone', on: true, path: 'C:\\Gone\\gone.exe', type: 'HKLM Run (32-bit)' },
];

describe('startup screen', { skip: bridgeMissing }, () => {
  test('lists entries as text with their icons, impact and switches', async () => {
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ startupList: json(entries), appIcon: { results: [PNG, 'javascript:alert(1)', ''] } }),
    });
    await page.click('.nav-item[data-go="startup"]');
    await page.waitForSelector('#su-list .app-row');
    assert.deepEqual(await page.locator('#su-list .app-name').allTextContents(), entries.map((e) => e.name));
    // An entry whose file is missing is shown as such, never with an impact.
    assert.deepEqual(await page.locator('#su-list .app-sub').allTextContents(),
      [...entries.slice(0, 3).map((e) => e.path), 'The file it starts is missing: C:\\Gone\\gone.exe']);
    // Where each is kept, in words rather than registry names.
    assert.deepEqual(await page.locator('#su-list .tag').allTextContents(),
      ['Starts for you', 'High impact', 'Starts for every user', 'Low impact', 'Your Startup folder', 'Low impact', 'Starts for every user', 'File not found']);
    assert.deepEqual(await page.locator('#su-list .switch').evaluateAll((l) => l.map((s) => s.checked)), [true, true, false, true]);
    assert.equal(await page.locator('#su-impact').textContent(), 'High');
    assert.equal(await page.locator('#su-count').textContent(), '3 of 4');
    await waitForCall(page, 'appIcon', 4);
    assert.deepEqual(await callsOf(page, 'appIcon'), entries.map((e) => [e.path]));
    // Only a PNG data address becomes an image.
    await page.waitForSelector('#su-list .app-icon img');
    assert.deepEqual(await page.locator('#su-list .app-icon img').evaluateAll((l) => l.map((i) => i.getAttribute('src'))), [PNG]);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a switch the program refuses flips back and says so; an accepted one stays', async () => {
    const { page, context, problems } = await pages.open({ storage: { tq_onboarded: '1' }, bridge: hostTable({ startupList: json(entries.slice(0, 3)), startupSet: '0' }) });
    await page.click('.nav-item[data-go="startup"]');
    await page.waitForSelector('#su-list .app-row');
    const chat = page.locator('#su-list .switch').first();
    await chat.click();
    await toastSays(page, 'Could not change Chat ' + PLANTED + ' - it may need admin rights.');
    assert.equal(await chat.isChecked(), true);
    assert.equal(await page.locator('#su-impact').textContent(), 'High');
    await page.evaluate(() => window.__fake.set('startupSet', '1'));
    await chat.click();
    await waitUntil(page, () => document.getElementById('su-count').textContent, null, (t) => t === '1 of 3', 'the count');
    assert.equal(await chat.isChecked(), false);
    assert.equal(await page.locator('#su-impact').textContent(), 'Low');
    await page.locator('#su-list .switch').nth(2).click();
    await waitUntil(page, () => document.getElementById('su-count').textContent, null, (t) => t === '2 of 3', 'the count');
    assert.deepEqual(await callsOf(page, 'startupSet'), [['run|hkcu|Chat', '0'], ['run|hkcu|Chat', '0'], ['folder|user|Notes.lnk', '1']]);
    await assertInert(page, assert);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a list that cannot be read says so', async () => {
    const { page, context, problems } = await pages.open({ storage: { tq_onboarded: '1' }, bridge: hostTable({ startupList: '' }) });
    await page.click('.nav-item[data-go="startup"]');
    await page.waitForSelector('#su-empty:not([hidden])');
    assert.equal(await page.locator('#su-empty').textContent(), 'Could not read the startup list.');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
