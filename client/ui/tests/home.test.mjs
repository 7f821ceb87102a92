// The dashboard: vitals polled while it is shown (never two at once), the
// checkup and health score; and every maintenance screen in preview.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, waitForCall, waitUntil } from './harness/page.mjs';
import { hostTable, json, countCalls } from './harness/screens.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const pages = useBrowser();
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const junkText = () => document.querySelector('#home-checkup-rows [data-row="junk"] .checkup-text').textContent;
const MB = 1048576;
const IDS = ['temp', 'brow', 'thumb', 'bin', 'down', 'wu', 'shad'];

test('preview: every maintenance screen shows its sample data without an error', async () => {
  const { page, context, problems, stray } = await pages.open({ storage: { tq_onboarded: '1' } });
  const filled = {
    home: '#home-vitals .vital-value',
    disk: '#disk-list .folder-row',
    deep: '#deep-cats .cat-row',
    clean: '#clean-cats .cat-row',
    startup: '#su-list .app-row',
    uninst: '#un-list .program-row',
  };
  for (const [screen, selector] of Object.entries(filled)) {
    await page.evaluate((s) => go(s), screen);
    await page.waitForSelector('#screen-' + screen + ' ' + selector.split(' ').pop());
  }
  await waitUntil(page, () => document.getElementById('clean-cats').textContent, null, (t) => !t.includes('Sizing'), 'sample sizes');
  assert.match(await text(page, 'clean-cats'), /3,104 MB/);
  await page.evaluate(() => go('home'));
  await page.click('#home-checkup');
  await waitUntil(page, () => document.getElementById('home-score').textContent, null, (t) => /^\d+$/.test(t), 'a sample score');
  assert.deepEqual(problems, []);
  assert.deepEqual(stray, []);
  await context.close();
});

describe('inside the host', { skip: bridgeMissing }, () => {
  test('vitals: one reading in flight, cards filled, polling stops when home is left', async () => {
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      // The day's diagnostics report (which reads vitals too) is already sent.
      bridge: hostTable({
        getSettings: json({ diagSent: '@2026-03-01', buildTag: '' }),
        getVitals: { hold: true },
        getDiskFree: json({ freeGB: null, totalGB: null }),
      }),
      clock: START,
    });
    await waitForCall(page, 'getVitals');
    // Five ticks pass while the first reading is still out: none is sent.
    await page.clock.runFor(5000);
    assert.equal(await countCalls(page, 'getVitals'), 1);
    assert.equal(await page.evaluate(() => window.__fake.maxInFlight.getVitals), 1);
    await page.evaluate((v) => window.__fake.release('getVitals', v), json({ cpu: { loadPct: 12.4, tempC: null }, mem: { usedPct: 91.2 } }));
    await waitUntil(page, () => document.getElementById('vital-mem-value').textContent, null, (t) => t === '91%', 'memory');
    assert.equal(await text(page, 'vital-load-value'), '12%');
    assert.equal(await page.locator('#vital-temp').isHidden(), true, 'no temperature reported: its card is hidden');
    assert.equal(await page.evaluate(() => document.getElementById('vital-mem-bar').dataset.band), 'bad');
    assert.equal(await page.evaluate(() => document.getElementById('vital-load-bar').dataset.band), 'good');
    assert.equal(await text(page, 'vital-disk-value'), 'unknown');
    // Each meter is drawn from its track's left edge over the reading's share
    // of it, once its glide is over.
    const drawn = (id) => page.evaluate((i) => {
      const bar = document.getElementById(i);
      bar.getAnimations().forEach((a) => a.finish());
      const b = bar.getBoundingClientRect();
      const track = bar.parentElement.getBoundingClientRect();
      return { share: b.width / track.width, left: b.left - track.left };
    }, id);
    const near = (got, share, what) => {
      assert.ok(Math.abs(got.share - share) < 0.01 && Math.abs(got.left) < 0.5, `${what}: ${JSON.stringify(got)}`);
    };
    near(await drawn('vital-mem-bar'), 0.912, 'memory meter');
    near(await drawn('vital-load-bar'), 0.124, 'processor meter');
    near(await drawn('vital-disk-bar'), 0, 'disk meter without a reading');

    await page.evaluate((v) => window.__fake.set('getVitals', v), json({ cpu: { loadPct: 70, tempC: 75 }, mem: { usedPct: 10 } }));
    await page.clock.runFor(1000);
    await waitUntil(page, () => document.getElementById('vital-temp-value').textContent, null, (t) => t === '75°C', 'temperature');
    assert.equal(await page.evaluate(() => document.getElementById('vital-temp-bar').dataset.band), 'warn');
    assert.equal(await page.evaluate(() => document.getElementById('vital-load-bar').dataset.band), 'warn');
    near(await drawn('vital-load-bar'), 0.70, 'processor meter after the second reading');
    near(await drawn('vital-mem-bar'), 0.10, 'memory meter after the second reading');
    const before = await countCalls(page, 'getVitals');
    assert.ok(before >= 2);

    await page.click('.nav-item[data-go="clean"]');
    await page.clock.runFor(10000);
    assert.equal(await countCalls(page, 'getVitals'), before, 'no reading while another screen is shown');
    await page.click('.nav-item[data-go="home"]');
    await waitForCall(page, 'getVitals', before + 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('checkup: the health score, its word and hint, and the rows', async () => {
    const startup = [
      { id: 'a', name: 'A', on: true, impact: 'low' },
      { id: 'b', name: 'B', on: false, impact: 'high' },
      { id: 'c', name: 'C', on: true },
    ];
    const { page, context, problems } = await pages.open({
      // Past the first-run onboarding, whose dialog would cover the screen.
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        getDiskFree: { results: [json({ freeGB: 9, totalGB: 100 }), json({ freeGB: null, totalGB: null })] },
        getVitals: json({ cpu: { loadPct: 5, tempC: 85 }, mem: { usedPct: 91 } }),
        startupList: json(startup),
      }),
    });
    await waitForCall(page, 'getVitals');
    await page.evaluate((v) => window.__fake.set('getDiskFree', v), json({ freeGB: 9, totalGB: 100 }));
    await page.click('#home-checkup');
    await waitUntil(page, () => document.getElementById('home-score').textContent, null, (t) => t === '44', 'the score');
    // No junk size could be read here: once the sizing ended the row only links.
    await waitUntil(page, junkText, null, (t) => t !== 'Sizing…', 'the junk sizing');
    assert.equal(await text(page, 'home-word'), 'Needs attention');
    assert.equal(await text(page, 'home-hint'), 'free up disk space - your drive is nearly full');
    assert.equal(await text(page, 'home-summary'), 'You could free up disk space - your drive is nearly full.');
    const rows = await page.locator('#home-checkup-rows .checkup-text').allTextContents();
    assert.deepEqual(rows, ['See what can be cleared safely', '2 apps run at startup', 'Check protection and threats',
      '91% used on C: · 9 GB free', 'CPU 85°C · running warm']);

    // A drive that cannot be read: "unknown", the disk term left out, no NaN.
    await page.evaluate((v) => window.__fake.set('getDiskFree', v), json({ freeGB: null, totalGB: null }));
    await page.click('#home-checkup');
    await waitUntil(page, () => document.getElementById('home-score').textContent, null, (t) => t === '74', 'the score without the disk');
    assert.equal(await text(page, 'home-word'), 'Room to improve');
    assert.equal(await page.locator('#home-checkup-rows .checkup-text').nth(3).textContent(), 'unknown');
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /NaN|undefined/);
    // The row's shortcut opens its screen.
    await page.locator('#home-checkup-rows .checkup-row').nth(1).locator('button').click();
    await page.waitForSelector('#screen-startup:not([hidden])');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the junk row: sized by each checkup, shown once known, never an earlier total', async () => {
    // Temporary files held until the test answers; the other kinds are empty.
    const sizes = (temp) => ({ byArg: Object.fromEntries(IDS.map((id) => [id, id === 'temp' ? temp : json({ bytes: 0 })])) });
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        getDiskFree: json({ freeGB: 60, totalGB: 100 }),
        getVitals: json({ cpu: { loadPct: 5 }, mem: { usedPct: 30 } }),
        startupList: json([]),
        cleanupSize: sizes({ hold: true }),
      }),
    });
    await waitForCall(page, 'getVitals');
    // Without a visit to Cleanup the checkup sizes the junk itself; the
    // other rows do not wait for it.
    await page.click('#home-checkup');
    await waitForCall(page, 'cleanupSize');
    await waitUntil(page, () => document.getElementById('home-score').textContent, null, (t) => /^\d+$/.test(t), 'the score');
    assert.equal(await page.evaluate(junkText), 'Sizing…');
    assert.equal(await page.locator('#home-checkup-rows [data-row="startup"] .checkup-text').textContent(), '0 apps run at startup');
    await page.evaluate((v) => window.__fake.release('cleanupSize', v), json({ bytes: 700 * MB }));
    await waitUntil(page, junkText, null, (t) => t === '700 MB can be cleared safely', 'the amount once known');

    // The user frees space elsewhere: Cleanup, shown again, reads anew and
    // so does the dashboard; neither shows the 700 MB from before.
    await page.evaluate((v) => window.__fake.set('cleanupSize', v), sizes(json({ bytes: 200 * MB })));
    await page.evaluate(() => go('clean'));
    await waitForCall(page, 'cleanupSize', 14);
    await waitUntil(page, () => document.querySelector('#clean-cats .cat-size').textContent, null, (t) => t === '200 MB', 'Cleanup read anew');
    await page.evaluate((v) => window.__fake.set('cleanupSize', v), sizes({ hold: true }));
    await page.evaluate(() => go('home'));
    await waitForCall(page, 'cleanupSize', 15);
    assert.equal(await page.evaluate(junkText), 'Sizing…');
    await page.evaluate((v) => window.__fake.release('cleanupSize', v), json({ bytes: 3 * MB }));
    await waitUntil(page, junkText, null, (t) => t === '3.0 MB can be cleared safely', 'the dashboard read anew');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the summary follows the rows, and the rows are read again when the dashboard is shown again', async () => {
    const many = Array.from({ length: 8 }, (_, i) => ({ id: 'e' + i, name: 'E' + i, on: true, impact: 'low' }));
    const { page, context, problems } = await pages.open({
      storage: { tq_onboarded: '1' },
      bridge: hostTable({
        getDiskFree: json({ freeGB: 60, totalGB: 100 }),
        getVitals: json({ cpu: { loadPct: 5 }, mem: { usedPct: 30 } }),
        startupList: json(many),
      }),
    });
    await waitForCall(page, 'getVitals');
    await page.click('#home-checkup');
    await waitForCall(page, 'startupList');
    await waitUntil(page, () => document.querySelectorAll('#home-checkup-rows .checkup-row').length, null, (n) => n === 5, 'the rows');
    // Disk and memory are fine, but eight startup apps make an amber row.
    assert.equal(await page.locator('#home-checkup-rows .checkup-row.state-warn').count(), 1);
    assert.equal(await text(page, 'home-summary'), 'Worth a look: Startup apps.');

    // The user trims startup elsewhere; back on the dashboard the rows are read again.
    await page.evaluate((v) => window.__fake.set('startupList', v), json(many.slice(0, 2)));
    await page.evaluate(() => go('clean'));
    await page.evaluate(() => go('home'));
    await waitForCall(page, 'startupList', 2);
    await waitUntil(page, () => document.getElementById('home-summary').textContent, null,
      (t) => t === 'Everything looks healthy, nothing to do.', 'the summary read again');
    assert.equal(await page.locator('#home-checkup-rows .checkup-row.state-warn').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
