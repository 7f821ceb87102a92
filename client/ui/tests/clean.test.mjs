// The cleanup screen: seven categories sized one after another, cleaning
// the ticked ones that hold something, and the once-a-day refresh.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { hostTable, json, toastSays, callsOf, countCalls, answerConfirm } from './harness/screens.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const HOUR = 3600000;
const MB = 1048576;
const pages = useBrowser();
const IDS = ['temp', 'brow', 'thumb', 'bin', 'down', 'wu', 'shad'];

const sizes = (page) => page.locator('#clean-cats .cat-size').allTextContents();

describe('cleanup', { skip: bridgeMissing }, () => {
  test('sizes one category at a time, in order, none ticked; cleans the ticked ones with bytes', async () => {
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        // Temporary files and the update cache are empty once cleaned.
        cleanupSize: { byArg: { temp: { results: [json({ bytes: 1234 * MB }), json({ bytes: 1234 * MB }), json({ bytes: 0 })] },
          brow: json({ bytes: 0 }), thumb: json({ bytes: 50 * MB }), bin: json({ bytes: 0 }), down: '',
          wu: { results: [json({ bytes: 2 * MB }), json({ bytes: 2 * MB }), json({ bytes: 0 })] }, shad: json({ bytes: 0 }) } },
        cleanupRun: json({ freedBytes: 1200 * MB }),
      }),
    });
    await page.click('.nav-item[data-go="clean"]');
    await waitForCall(page, 'cleanupSize', 7);
    await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'sizing done');
    assert.deepEqual(await callsOf(page, 'cleanupSize'), IDS.map((id) => [id]));
    assert.equal(await page.evaluate(() => window.__fake.maxInFlight.cleanupSize), 1);
    assert.deepEqual(await page.locator('#clean-cats .cat-title').allTextContents(),
      ['Temporary Files', 'Browser Cache', 'Thumbnail Cache', 'Recycle Bin', 'Old Downloads', 'Windows Update Cache', 'Shader Cache']);
    assert.equal(await page.locator('#clean-cats .cat-sub').nth(4).textContent(), 'Files in your Downloads folder older than 90 days');
    assert.deepEqual(await sizes(page), ['1,234 MB', '0 MB', '50 MB', '0 MB', 'unknown', '2 MB', '0 MB']);
    assert.equal(await page.locator('#clean-cats input:checked').count(), 0);

    await page.click('#clean-run');
    await toastSays(page, 'Pick at least one thing to clean.');
    await page.check('#clean-cats input[data-cat="temp"]');
    await page.check('#clean-cats input[data-cat="bin"]');
    await page.check('#clean-cats input[data-cat="wu"]');
    await page.click('#clean-run');
    // Caches go after a summary.
    await page.waitForSelector('#confirm-dialog[open]');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(), ['Temporary Files, Windows Update Cache: 1,236 MB']);
    await answerConfirm(page, true);
    await toastSays(page, 'Freed 1.2 GB.');
    assert.deepEqual(await callsOf(page, 'cleanupRun'), [['temp,wu']], 'the empty Recycle Bin is left out');
    assert.deepEqual((await callsOf(page, 'cleanupSize')).slice(7), [['temp'], ['bin'], ['wu'], ['temp'], ['wu']],
      'sized again before the confirmation, and what was cleaned after the clean');
    assert.deepEqual(await sizes(page), ['0 MB', '0 MB', '50 MB', '0 MB', 'unknown', '0 MB', '0 MB']);

    await page.evaluate(() => window.__fake.set('cleanupRun', ''));
    await page.check('#clean-cats input[data-cat="thumb"]');
    await page.click('#clean-run');
    await answerConfirm(page, true);
    await toastSays(page, 'Cleanup didn’t finish. Try again.');
    assert.deepEqual(await sizes(page), ['0 MB', '0 MB', '50 MB', '0 MB', 'unknown', '0 MB', '0 MB'], 'a failed clean changes nothing');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the user\'s own files and the Recycle Bin are listed before they go; what went to the bin is not called freed', async () => {
    const files = [
      { path: 'C:\\Users\\Ada\\Downloads\\disc.iso', bytes: 700 * MB },
      { path: 'C:\\Users\\Ada\\Downloads\\<b>notes.pdf', bytes: 6 * MB },
    ];
    const answers = { temp: { bytes: 12 * MB }, bin: { bytes: 40 * MB, count: 3 }, down: { bytes: 706 * MB, count: 2, files } };
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        cleanupSize: { byArg: Object.fromEntries(IDS.map((id) => [id, json(answers[id] || { bytes: 0 })])) },
        cleanupRun: json({ freedBytes: 52 * MB, movedBytes: 706 * MB }),
      }),
    });
    await page.click('.nav-item[data-go="clean"]');
    await waitForCall(page, 'cleanupSize', 7);
    await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'sizing done');
    for (const id of ['temp', 'bin', 'down']) await page.check('#clean-cats input[data-cat="' + id + '"]');
    await page.click('#clean-run');
    await page.waitForSelector('#confirm-dialog[open]');
    assert.equal(await page.locator('#confirm-title').textContent(), 'Clean 758 MB?');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(), [
      'Temporary Files: 12 MB',
      'Recycle Bin: 3 items, 40 MB, deleted for good',
      'Old Downloads: 2 files, 706 MB, to the Recycle Bin:',
      'disc.iso - in C:\\Users\\Ada\\Downloads (700 MB)',
      '<b>notes.pdf - in C:\\Users\\Ada\\Downloads (6.0 MB)',
    ]);
    assert.equal(await page.locator('#confirm-list b').count(), 0);
    // Cancelled: nothing goes.
    await answerConfirm(page, false);
    assert.equal(await countCalls(page, 'cleanupRun'), 0);
    await page.click('#clean-run');
    await answerConfirm(page, true);
    await toastSays(page, 'Freed 52 MB. Moved 706 MB to the Recycle Bin.');
    assert.deepEqual(await callsOf(page, 'cleanupRun'), [['temp,bin,down']]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the confirmation shows what the Recycle Bin holds now, and the clean takes that or nothing', async () => {
    const KB = 1024;
    const seen = { bytes: 3 * MB, count: 2, token: 't1', items: [{ name: 'b.log', bytes: 2 * MB }, { name: 'a.txt', bytes: 1 * MB }] };
    // Deep Scan sent an ISO to the bin after this screen was sized.
    const now = { bytes: 703 * MB, count: 3, token: 't2',
      items: [{ name: 'disc.iso', bytes: 700 * MB }, { name: 'b.log', bytes: 2 * MB }, { name: 'a.txt', bytes: 1 * MB }] };
    // And something more between the confirmation and the clean.
    const later = { bytes: 703 * MB + 512 * KB, count: 4, token: 't3', items: now.items.concat([{ name: '<i>c.tmp', bytes: 512 * KB }]) };
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        cleanupSize: { byArg: { bin: { results: [json(seen), json(now), json(later), json({ bytes: 0, count: 0, token: 't4', items: [] })] } } },
        cleanupRun: { results: [json({ freedBytes: 0, movedBytes: 0, changed: ['bin'] }), json({ freedBytes: 703 * MB + 512 * KB, movedBytes: 0 })] },
      }),
    });
    await page.click('.nav-item[data-go="clean"]');
    await waitForCall(page, 'cleanupSize', 7);
    await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'sizing done');
    assert.equal(await page.locator('#clean-cats .cat-size').nth(3).textContent(), '3 MB');
    await page.check('#clean-cats input[data-cat="bin"]');
    await page.click('#clean-run');
    await page.waitForSelector('#confirm-dialog[open]');
    assert.equal(await page.locator('#confirm-title').textContent(), 'Clean 703 MB?');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(),
      ['Recycle Bin: 3 items, 703 MB, deleted for good:', 'disc.iso (700 MB)', 'b.log (2.0 MB)', 'a.txt (1.0 MB)']);
    await answerConfirm(page, true);
    // The bin held something else by the time of the clean: nothing went,
    // and the user is shown what it holds now before anything does.
    await waitForCall(page, 'cleanupSize', 9);
    await page.waitForSelector('#confirm-dialog[open]');
    assert.equal(await page.locator('#confirm-text').textContent(),
      'This changed since you looked, so nothing of it went yet. This is what it holds now.');
    assert.deepEqual(await page.locator('#confirm-list li').allTextContents(),
      ['Recycle Bin: 4 items, 704 MB, deleted for good:', 'disc.iso (700 MB)', 'b.log (2.0 MB)', 'a.txt (1.0 MB)', '<i>c.tmp (512 KB)']);
    assert.equal(await page.locator('#confirm-list i').count(), 0);
    await answerConfirm(page, true);
    await toastSays(page, 'Freed 704 MB.');
    assert.deepEqual(await callsOf(page, 'cleanupRun'), [['bin:t2'], ['bin:t3']]);
    assert.equal(await page.locator('#clean-cats .cat-size').nth(3).textContent(), '0 MB');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the sizes shown are the last read: anew at each showing, and after a clean what it left', async () => {
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        cleanupSize: { byArg: Object.fromEntries(IDS.map((id) => [id, json({ bytes: id === 'temp' ? 900 * MB : 0 })])) },
        cleanupRun: json({ freedBytes: 397 * MB }),
      }),
    });
    const temp = () => document.querySelector('#clean-cats .cat-size').textContent;
    await page.click('.nav-item[data-go="clean"]');
    await waitUntil(page, temp, null, (t) => t === '900 MB', 'the first sizing');
    // Another screen clears most of it; shown again, the screen reads anew.
    await page.click('.nav-item[data-go="home"]');
    await page.evaluate((v) => window.__fake.set('cleanupSize', v),
      { byArg: Object.fromEntries(IDS.map((id) => [id, json({ bytes: id === 'temp' ? 400 * MB : 0 })])) });
    await page.click('.nav-item[data-go="clean"]');
    await waitForCall(page, 'cleanupSize', 14);
    await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'the second sizing');
    assert.equal(await page.evaluate(temp), '400 MB');
    // Files in use stay behind a clean: the row shows what is left.
    await page.evaluate((v) => window.__fake.set('cleanupSize', v), { byArg: { temp: { results: [json({ bytes: 400 * MB }), json({ bytes: 3 * MB })] } } });
    await page.check('#clean-cats input[data-cat="temp"]');
    await page.click('#clean-run');
    await answerConfirm(page, true);
    await toastSays(page, 'Freed 397 MB.');
    assert.equal(await page.evaluate(temp), '3 MB');
    assert.equal(await page.locator('#clean-cats input[data-cat="temp"]').isChecked(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('sizes are refreshed once they are 24 hours old, only while the screen is shown', async () => {
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({ getSettings: json({ diagSent: '@2026-03-01' }), cleanupSize: json({ bytes: MB }) }),
      clock: START,
    });
    await page.click('.nav-item[data-go="clean"]');
    for (let i = 1; i <= 7; i++) {
      await waitForCall(page, 'cleanupSize', i);
      await page.clock.runFor(1);
    }
    await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'sizing done');
    await page.clock.runFor(23 * HOUR);
    assert.equal(await countCalls(page, 'cleanupSize'), 7, 'nothing before a day has passed');
    // The hourly check after the sizing turned 24 hours old.
    await page.clock.runFor(2 * HOUR);
    await waitForCall(page, 'cleanupSize', 8);
    for (let i = 9; i <= 14; i++) {
      await page.clock.runFor(1);
      await waitForCall(page, 'cleanupSize', i);
    }
    await page.clock.runFor(1);
    await waitUntil(page, () => document.getElementById('clean-progress').hidden, null, (h) => h, 'second sizing done');
    // Away from the screen nothing is sized, however old.
    await page.click('.nav-item[data-go="home"]');
    await page.clock.runFor(48 * HOUR);
    assert.equal(await countCalls(page, 'cleanupSize'), 14);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
