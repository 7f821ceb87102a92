// Interface benchmark: the real tamsel.exe under Wine and Chromium side by
// side. Measures the time from starting the program to the page's first
// "uiState" answer, and the page -> program -> page round trip of a command
// that does nothing (a name the command table does not know answers "" at
// once), over 1,000 calls one after another. Run by scripts/bench-interface.sh.
'use strict';
const { startTamsel, launchBrowser } = require('../tests/browser/tamsel_wine.js');

const CALLS = Number(process.env.TAMSEL_BENCH_CALLS || 1000);

function ms(ns) {
  return Number(ns) / 1e6;
}

async function main() {
  const browser = await launchBrowser();
  const page = await browser.newPage();
  const t0 = process.hrtime.bigint();
  const tamsel = await startTamsel();
  try {
    const tUrl = process.hrtime.bigint();
    await page.goto(tamsel.url);
    await page.waitForFunction(() => typeof window.tamselCall === 'function');
    const first = await page.evaluate(() => window.tamselCall('uiState'));
    const tFirst = process.hrtime.bigint();
    if (!JSON.parse(first).screen) throw new Error('unexpected uiState answer ' + first);

    const stats = async (name) => page.evaluate(async ({ name, calls }) => {
      for (let i = 0; i < 50; i++) await window.tamselCall(name);
      const times = [];
      for (let i = 0; i < calls; i++) {
        const a = performance.now();
        await window.tamselCall(name);
        times.push(performance.now() - a);
      }
      times.sort((x, y) => x - y);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      return { calls, median: at(0.5), p99: at(0.99), min: times[0], max: times[times.length - 1],
        mean: times.reduce((s, x) => s + x, 0) / times.length };
    }, { name, calls: CALLS });

    const noop = await stats('benchNoop');
    const uiState = await stats('uiState');
    const fmt = (s) => `median ${s.median.toFixed(3)} ms, p99 ${s.p99.toFixed(3)} ms, mean ${s.mean.toFixed(3)} ms, ` +
      `min ${s.min.toFixed(3)} ms, max ${s.max.toFixed(3)} ms over ${s.calls} calls`;
    console.log(`start to first uiState answer: ${ms(tFirst - t0).toFixed(0)} ms ` +
      `(program start to start URL ${ms(tUrl - t0).toFixed(0)} ms, then page load and first call ` +
      `${ms(tFirst - tUrl).toFixed(0)} ms)`);
    console.log(`round trip, no-op command:     ${fmt(noop)}`);
    console.log(`round trip, "uiState":         ${fmt(uiState)}`);
  } finally {
    await tamsel.stop();
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
