// Helpers shared by the tests of the maintenance screens.
import { waitUntil } from './page.mjs';

export const PLANTED = '<img src=x onerror="window.__pwned=1">';

// A bridge table for a page that starts quietly inside the host.
export function hostTable(extra) {
  return Object.assign(
    {
      apiBase: '',
      getSettings: JSON.stringify({ diagSent: 'x', buildTag: '' }),
      settingSet: '0',
      notifications: '{"items":[],"unread":0}',
      uiScreen: '1',
    },
    extra || {},
  );
}

export const json = (value) => JSON.stringify(value);

export async function toastSays(page, text) {
  return waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === text, 'the toast "' + text + '"');
}

// Answers the open confirmation dialog.
export async function answerConfirm(page, yes) {
  await page.waitForSelector('#confirm-dialog[open]');
  await page.click(yes ? '#confirm-ok' : '#confirm-cancel');
}

export const countCalls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).length, name);
export const callsOf = (page, name) =>
  page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);

// Nothing planted in outside text became an element or ran.
export async function assertInert(page, assert) {
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'a planted handler ran');
  assert.equal(await page.locator('main img[src="x"], dialog img[src="x"]').count(), 0, 'planted markup became an element');
}
