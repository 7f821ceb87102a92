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

// The program's build with the call-stage recorder answers this message with
// the wall-clock times (microseconds) of each call's stages inside it.
function takeStages(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const webview = window.chrome.webview;
    const listen = (ev) => {
      if (!ev.data || !Array.isArray(ev.data.__tqprobe)) return;
      webview.removeEventListener('message', listen);
      resolve(ev.data.__tqprobe);
    };
    webview.addEventListener('message', listen);
    webview.postMessage({ __tqprobe: 'take' });
  }));
}

// The round trip cut into its stages: the page's send and receive times from
// its own clock (performance.timeOrigin + now, which the browser rounds to
// 0.1 ms), the others from the program's. Both are the system's wall clock;
// the two legs across the socket carry the page clock's rounding, the stages
// inside the program do not. Each row is the median over the calls, so the
// rows need not add up to the median round trip exactly.
async function breakdown(page, name) {
  const pageTimes = await page.evaluate(async ({ name, calls }) => {
    const wall = () => (performance.now() + performance.timeOrigin) * 1000;
    for (let i = 0; i < 50; i++) await window.tamselCall(name);
    // The page's own screens make calls too: the measured ones are told
    // apart by the id the bridge script gives each, seen as it is posted.
    const webview = window.chrome.webview;
    const post = webview.postMessage;
    const sent = new Map();
    const received = new Map();
    let watching = false;
    webview.postMessage = function (message) {
      if (watching && message && message.name === name) sent.set(message.__tq, wall());
      return post.apply(this, arguments);
    };
    const onReply = (ev) => {
      if (ev.data && sent.has(ev.data.__tq)) received.set(ev.data.__tq, wall());
    };
    return new Promise((resolve) => {
      // Taken after the warm-up so that only the measured calls are kept.
      const listen = async (ev) => {
        if (!ev.data || !Array.isArray(ev.data.__tqprobe)) return;
        webview.removeEventListener('message', listen);
        webview.addEventListener('message', onReply);
        watching = true;
        for (let i = 0; i < calls; i++) await window.tamselCall(name);
        watching = false;
        webview.removeEventListener('message', onReply);
        webview.postMessage = post;
        resolve([...sent].map(([id, at]) => [id, at, received.get(id)]));
      };
      webview.addEventListener('message', listen);
      webview.postMessage({ __tqprobe: 'take' });
    });
  }, { name, calls: CALLS });
  const byId = new Map((await takeStages(page)).map((s) => [s[0], s]));
  const missing = pageTimes.filter(([id]) => !byId.has(id)).length;
  if (missing) throw new Error(`${missing} of ${pageTimes.length} calls were not recorded by the program`);
  // page: [id, send, receive]; program: [id, host read, queued, worker start,
  // reply posted, host write, written]
  const pairs = pageTimes.map((p) => [[p[1], p[2]], byId.get(p[0])]);
  const rows = [
    ['page send -> host thread read', (p, s) => s[1] - p[0]],
    ['host read -> queued (parse)', (p, s) => s[2] - s[1]],
    ['queued -> worker start', (p, s) => s[3] - s[2]],
    ['worker start -> reply handed over', (p, s) => s[4] - s[3]],
    ['reply handed over -> host write', (p, s) => s[5] - s[4]],
    ['host write -> write done', (p, s) => s[6] - s[5]],
    ['host write -> page receive', (p, s) => p[1] - s[5]],
    ['host read -> host write (in program)', (p, s) => s[5] - s[1]],
    ['round trip (page clock)', (p) => p[1] - p[0]],
  ];
  const median = (xs) => {
    const sorted = xs.slice().sort((x, y) => x - y);
    return sorted[Math.floor(sorted.length / 2)];
  };
  const pct = (xs, q) => {
    const sorted = xs.slice().sort((x, y) => x - y);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  };
  console.log(`round-trip breakdown, "${name}", ${pairs.length} calls (microseconds):`);
  console.log('  stage                                  median      p90');
  for (const [label, f] of rows) {
    const values = pairs.map(([p, s]) => f(p, s));
    console.log(`  ${label.padEnd(38)} ${median(values).toFixed(0).padStart(6)} ${pct(values, 0.9).toFixed(0).padStart(8)}`);
  }
}

// The page's own start-up work (the update check after 1.2 s, the daily
// diagnostics after 4 s: hardware, adapters, apps) runs on the program's one
// command worker, and calls made meanwhile wait behind it. The figures are of
// the page after that, as a user has it: the dashboard's once-a-second vitals
// go on. Waits until 6 s after the page's first answer and then until the page
// has had no other call of its own out for a second; returns the milliseconds
// waited.
async function settle(page) {
  return page.evaluate(async () => {
    const webview = window.chrome.webview;
    const post = webview.postMessage;
    const steady = new Set(['getVitals', 'getDiskFree']);
    const out = new Set();
    let last = performance.now();
    webview.postMessage = function (message) {
      if (message && message.__tq !== undefined && !steady.has(message.name)) {
        out.add(message.__tq);
        last = performance.now();
      }
      return post.apply(this, arguments);
    };
    const onReply = (ev) => {
      if (ev.data && out.delete(ev.data.__tq)) last = performance.now();
    };
    webview.addEventListener('message', onReply);
    const start = performance.now();
    while (performance.now() - start < 6000 || out.size || performance.now() - last < 1000)
      await new Promise((resolve) => setTimeout(resolve, 100));
    webview.removeEventListener('message', onReply);
    webview.postMessage = post;
    return performance.now() - start;
  });
}

// The renderer's main-thread work while the page sits on its dashboard for
// `ms`, from Chromium's own counters: what the page does by itself there
// (each second's vitals and their paint) and what the answers to its calls
// wait behind.
async function pageWork(page, ms) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await read();
  await new Promise((resolve) => setTimeout(resolve, ms));
  const after = await read();
  await cdp.detach();
  const d = (name) => after[name] - before[name];
  return `${d('LayoutCount')} layouts (${(d('LayoutDuration') * 1000).toFixed(1)} ms), ` +
    `${d('RecalcStyleCount')} style passes (${(d('RecalcStyleDuration') * 1000).toFixed(1)} ms), ` +
    `${(d('TaskDuration') * 1000).toFixed(1)} ms of main-thread tasks over ${ms / 1000} s`;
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
    const settledMs = await settle(page);
    const idleWork = await pageWork(page, 10000);

    const stats = async (name) => page.evaluate(async ({ name, calls }) => {
      for (let i = 0; i < 50; i++) await window.tamselCall(name);
      const times = [];
      for (let i = 0; i < calls; i++) {
        const a = performance.now();
        await window.tamselCall(name);
        times.push(performance.now() - a);
      }
      // The page's clock reads in steps of 0.1 ms: the time per call of a run
      // of ten, taken whole, reads to 0.01 ms. Its median is the typical call
      // to that precision; a run with a slow call in it moves it little.
      const runs = [];
      for (let i = 0; i < calls; i += 10) {
        const a = performance.now();
        for (let j = 0; j < 10; j++) await window.tamselCall(name);
        runs.push((performance.now() - a) / 10);
      }
      runs.sort((x, y) => x - y);
      times.sort((x, y) => x - y);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      return { calls, median: at(0.5), p99: at(0.99), min: times[0], max: times[times.length - 1],
        mean: times.reduce((s, x) => s + x, 0) / times.length, runMedian: runs[runs.length >> 1] };
    }, { name, calls: CALLS });

    if (process.env.TAMSEL_BENCH_BREAKDOWN === '1') {
      await breakdown(page, 'benchNoop');
      return;
    }
    const noop = await stats('benchNoop');
    const uiState = await stats('uiState');
    const fmt = (s) => `median ${s.median.toFixed(3)} ms, p99 ${s.p99.toFixed(3)} ms, mean ${s.mean.toFixed(3)} ms, ` +
      `min ${s.min.toFixed(3)} ms, max ${s.max.toFixed(3)} ms over ${s.calls} calls; ` +
      `per call in runs of ten, median ${s.runMedian.toFixed(3)} ms`;
    console.log(`the page's start-up work settled ${settledMs.toFixed(0)} ms after its first answer`);
    console.log(`the page at rest: ${idleWork}`);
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
