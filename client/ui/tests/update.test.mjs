// The update prompt and flow against a fake web view and a fake service.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  API_ORIGIN,
  bridgeCalls,
  bridgeMissing,
  screenshotPath,
  waitForCall,
  waitUntil,
} from './harness/page.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const MB = 1048576;
const PLANTED = '<img src=x onerror="window.__pwned=1">';

const pages = useBrowser();

function bridge(extra) {
  return Object.assign(
    { apiBase: API_ORIGIN, getSettings: JSON.stringify({ diagSent: 'x', buildTag: '' }), settingSet: '0' },
    extra || {},
  );
}

// The page's update check, wrapped so that the test sees it end whatever it
// decided (most outcomes change nothing on screen).
const markCheckEnd = (page) =>
  page.addInitScript(() =>
    document.addEventListener('DOMContentLoaded', () => {
      const check = window.checkForUpdate;
      window.checkForUpdate = async () => {
        try {
          return await check();
        } finally {
          window.__updateChecked = true;
        }
      };
    }),
  );

async function openWithOffer(latest, extra) {
  const opened = await pages.open({
    bridge: bridge(extra),
    clock: START,
    service: { 'GET /v1/version/latest': latest },
    before: markCheckEnd,
  });
  await waitForCall(opened.page, 'getSettings');
  await opened.page.clock.runFor(1200);
  return opened;
}

const dialogOpen = (page) => page.evaluate(() => document.getElementById('update-dialog').open);
const statusText = (page) => page.locator('#update-status').textContent();
const waitStatus = (page, text) =>
  waitUntil(page, () => document.getElementById('update-status').textContent, null, (t) => t === text, JSON.stringify(text));

describe('update prompt', { skip: bridgeMissing }, () => {
  test('offers only a newer version, with its notes as text', async () => {
    const cases = [
      { what: 'same version with a v', latest: { json: { version: 'v1.0.23' } }, offered: false },
      { what: 'fourth part only', latest: { json: { version: '1.0.23.9' } }, offered: false },
      { what: 'older', latest: { json: { version: '1.0.3' } }, offered: false },
      { what: 'empty version', latest: { json: { version: '' } }, offered: false },
      { what: 'server error', latest: { status: 503, json: { version: '9.9.9' } }, offered: false },
      { what: 'not JSON', latest: { body: 'version 9' }, offered: false },
      { what: 'offline', latest: { abort: true }, offered: false },
      { what: 'newer minor', latest: { json: { version: '1.1' } }, offered: true, notes: ['Improvements and fixes'] },
      {
        what: 'newer major with notes',
        latest: { json: { version: 'V2', notes: ['One', PLANTED, 'Three', 'Four', 'Five'] } },
        offered: true,
        version: '2',
        notes: ['One', PLANTED, 'Three', 'Four'],
      },
    ];
    for (const c of cases) {
      const { page, context } = await openWithOffer(c.latest);
      if (c.offered) {
        await waitUntil(page, () => document.getElementById('update-dialog').open, null, (o) => o, 'the dialog');
        assert.equal(await page.locator('#update-new').textContent(), c.version || '1.1', c.what);
        assert.equal(await page.locator('#update-current').textContent(), '1.0.23');
        assert.deepEqual(await page.locator('#update-notes li').allTextContents(), c.notes, c.what);
        assert.equal(await page.locator('#update-dialog img').count(), 0);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        if (c.version === '2') await page.screenshot({ path: screenshotPath('update-dialog.png') });
      } else {
        await waitUntil(page, () => window.__updateChecked === true, null, (v) => v, 'the end of the update check');
        assert.equal(await dialogOpen(page), false, c.what);
      }
      await context.close();
    }
  });

  test('"Update now" shows each stage of the download, then installs', async () => {
    const path = 'C:\\Users\\ada\\AppData\\Local\\Tamsel\\update\\Tamsel-Update.exe';
    const { page, context, problems } = await openWithOffer(
      { json: { version: '1.1' } },
      {
        updateDownload: { hold: true },
        updateProgress: {
          results: [
            JSON.stringify({ bytes: 1.5 * MB, pct: 15, state: 'downloading', total: 10 * MB }),
            JSON.stringify({ bytes: 3 * MB, pct: 0, state: 'downloading', total: 0 }),
            JSON.stringify({ bytes: 10 * MB, pct: 100, state: 'verifying', total: 10 * MB }),
          ],
        },
        updateApply: '1',
      },
    );
    await waitUntil(page, () => document.getElementById('update-dialog').open, null, (o) => o, 'the dialog');
    await page.click('#update-now');
    await waitForCall(page, 'updateDownload');
    const download = (await bridgeCalls(page)).find((c) => c.name === 'updateDownload');
    assert.deepEqual(download.args, [API_ORIGIN + '/v1/version/download']);
    assert.equal(await page.locator('#update-actions').isHidden(), true, 'no second update while one runs');

    await page.clock.runFor(200);
    await waitStatus(page, 'Downloading… 1.5 MB of 10.0 MB');
    assert.equal(await page.evaluate(() => document.getElementById('update-bar').style.width), '15%');
    await page.clock.runFor(200);
    await waitStatus(page, 'Downloading… 3.0 MB');
    await page.clock.runFor(200);
    await waitStatus(page, 'Checking the download is genuine…');

    await page.evaluate((p) => window.__fake.release('updateDownload', JSON.stringify({ bytes: 10 * 1048576, ok: true, path: p })), path);
    await waitForCall(page, 'updateApply');
    assert.deepEqual((await bridgeCalls(page)).find((c) => c.name === 'updateApply').args, [path]);
    await waitStatus(page, 'Installing… Tamsel will reopen in a moment.');
    // Polling stopped with the download.
    const polls = (await bridgeCalls(page)).filter((c) => c.name === 'updateProgress').length;
    await page.clock.runFor(2000);
    assert.equal((await bridgeCalls(page)).filter((c) => c.name === 'updateProgress').length, polls);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('each failure has its message and offers the buttons again', async () => {
    const signature = 'That download failed its signature check, so Tamsel did not run it. Try again later.';
    const network = 'Could not download the update. Check your connection and try again.';
    const cases = [
      { download: '{"error":"unsigned","ok":false}', want: signature },
      { download: '{"error":"wrong_publisher","ok":false}', want: signature },
      { download: '{"error":"http_failed","ok":false}', want: network },
      { download: '{"ok":"true","path":"x"}', want: network },
      { download: '', want: network },
      { download: { result: null }, want: network },
      { download: '{"bytes":5,"ok":true,"path":"C:\\\\u.exe"}', apply: '0', want: 'Could not start the installer.' },
      { download: '{"bytes":5,"ok":true,"path":"C:\\\\u.exe"}', apply: '', want: 'Could not start the installer.' },
    ];
    for (const c of cases) {
      const { page, context } = await openWithOffer(
        { json: { version: '1.1' } },
        { updateDownload: c.download, updateProgress: '{"state":"idle"}', updateApply: c.apply === undefined ? '1' : c.apply },
      );
      await waitUntil(page, () => document.getElementById('update-dialog').open, null, (o) => o, 'the dialog');
      await page.click('#update-now');
      await waitStatus(page, c.want);
      await waitUntil(page, () => !document.getElementById('update-actions').hidden, null, (v) => v, 'the buttons');
      assert.equal(await statusText(page), c.want, JSON.stringify(c.download));
      await context.close();
    }
  });

  test('progress polls keep at most one call in flight', async () => {
    const { page, context } = await openWithOffer(
      { json: { version: '1.1' } },
      {
        updateDownload: { hold: true },
        updateProgress: { delay: 700, result: JSON.stringify({ bytes: MB, pct: 10, state: 'downloading', total: 10 * MB }) },
      },
    );
    await waitUntil(page, () => document.getElementById('update-dialog').open, null, (o) => o, 'the dialog');
    await page.click('#update-now');
    await waitForCall(page, 'updateDownload');
    for (let i = 0; i < 20; i++) await page.clock.runFor(200);
    const polls = (await bridgeCalls(page)).filter((c) => c.name === 'updateProgress').length;
    assert.ok(polls >= 4, 'polls: ' + polls);
    assert.equal(await page.evaluate(() => window.__fake.maxInFlight.updateProgress), 1);
    await context.close();
  });
});
