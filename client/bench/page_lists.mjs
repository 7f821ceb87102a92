// Page benchmark: the long lists of the disk search (5,000 results) and the
// uninstaller (800 programs) in headless Chromium with the fake bridge,
// measured inside the page. Beside each, a peer in the same run: the same
// rows rendered all at once into a plain list, as a page without the
// in-view list would. Reports the time from the data to the next painted
// frame and the frame times while scrolling, with the load average.
// Run: node client/bench/page_lists.mjs (from the repository root).
import { readFileSync } from 'node:fs';
import { launchBrowser, openPage } from '../ui/tests/harness/page.mjs';

const ROUNDS = Number(process.env.TAMSEL_BENCH_ROUNDS || 5);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').trim();

const hit = (i) => ({ bytes: 1024 * i, dir: false, drive: 'C:', modified: 1767225600, name: 'file ' + i + ' report.txt', path: 'C:\\Docs\\file ' + i + ' report.txt' });
const program = (i) => ({ broken: false, icon: '', installLocation: '', name: 'Program ' + i, publisher: 'Maker', quietCmd: '', regKey: 'm64|' + i,
  scope: 'machine', sizeKb: 900000 - i, uninstall: 'x.exe', version: '1.0' });

// Runs in the page: shows the data, waits for the frame that paints it,
// then scrolls the box one step a frame and records the frame times.
async function measure({ which, peer, count }) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const box = document.getElementById(which === 'search' ? 'disk-search-results' : 'un-list');
  const data = which === 'search'
    ? Array.from({ length: count }, (_, i) => ({ bytes: 1024 * i, dir: false, drive: 'C:', modified: 1767225600, name: 'file ' + i + ' report.txt', path: 'C:\\Docs\\file ' + i + ' report.txt' }))
    : Array.from({ length: count }, (_, i) => ({ name: 'Program ' + i, publisher: 'Maker', version: '1.0', sizeKb: 900000 - i, scope: 'machine', broken: false }));
  await frame();
  const started = performance.now();
  if (!peer) {
    if (which === 'search') showSearchReply({ ok: true, capped: false, items: data, ms: 1, query: 'report', shown: count, total: count }, 'report');
    else {
      unPrograms = data;
      paintPrograms();
    }
  } else {
    const render = which === 'search' ? searchRow : programRow;
    const plain = document.createElement('div');
    plain.append(...data.map((item, i) => render(item, i)));
    box.replaceChildren(plain);
  }
  const painted = (await frame()) - started;
  const times = [];
  let last = await frame();
  for (let i = 0; i < 120; i++) {
    box.scrollTop += 137;
    const now = await frame();
    times.push(now - last);
    last = now;
  }
  times.sort((a, b) => a - b);
  return { painted, p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1], rows: box.querySelectorAll('.result-row, .program-row').length };
}

const browser = await launchBrowser();
try {
  for (const [which, count] of [['search', 5000], ['uninst', 800]]) {
    for (const peer of [false, true]) {
      const results = [];
      for (let round = 0; round < ROUNDS; round++) {
        const bridge = { apiBase: '', getSettings: '{"diagSent":"x"}', uninstList: JSON.stringify([program(0)]), searchBuildAll: '{"ok":true,"files":1,"ms":1,"drives":[]}',
          searchQueryAll: JSON.stringify({ ok: true, capped: false, items: [hit(0)], ms: 1, query: 'x', shown: 1, total: 1 }), listDrives: '[]', diskList: '{"items":[],"path":"C:\\\\"}' };
        const { page, context } = await openPage(browser, { bridge });
        await page.evaluate((s) => go(s), which === 'search' ? 'disk' : 'uninst');
        if (which === 'search') {
          await page.fill('#disk-search', 'report');
          await page.waitForSelector('#disk-search-results .result-row');
        } else {
          await page.waitForSelector('#un-list .program-row');
        }
        results.push(await page.evaluate(measure, { which, peer, count }));
        await context.close();
      }
      const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(results.length / 2)];
      console.log(
        (which === 'search' ? count + ' search results' : count + ' programs') + (peer ? ' (peer: every row in the page)' : ' (rows in view)') +
        ': painted in ' + median('painted').toFixed(1) + ' ms, scroll frame p95 ' + median('p95').toFixed(1) + ' ms, max ' +
        median('max').toFixed(1) + ' ms, ' + median('rows') + ' rows in the page (median of ' + ROUNDS + '); load average ' + loadavg(),
      );
    }
  }
} finally {
  await browser.close();
}
