// The floor under the page's round trip (not part of the tests): the same
// kind of calls as client/bench/interface_roundtrip.js makes, one after
// another, from a page in headless Chromium to a WebSocket echo server with
// nothing else in it. Run by scripts/bench-page-floor.sh.
//
//   node client/bench/page_floor.js <label> <port>   an echo server on port
//   node client/bench/page_floor.js <label> node     this process's own echo
//
// The page is served cross-origin isolated, so its clock reads to a few
// microseconds instead of the 0.1 ms of an ordinary page.
'use strict';
const crypto = require('node:crypto');
const http = require('node:http');
const { launchBrowser } = require('../tests/browser/tamsel_wine.js');

const CALLS = Number(process.env.TAMSEL_BENCH_CALLS || 2000);

// A native echo server: the Linux side of the same socket, no Wine.
function nodeEcho(server) {
  server.on('upgrade', (req, socket) => {
    const accept = crypto.createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.setNoDelay(true);
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        const op = pending[0] & 15;
        let len = pending[1] & 127;
        let head = 2;
        if (len === 126) {
          if (pending.length < 4) return;
          len = pending.readUInt16BE(2);
          head = 4;
        } else if (len === 127) {
          if (pending.length < 10) return;
          len = Number(pending.readBigUInt64BE(2));
          head = 10;
        }
        if (pending.length < head + 4 + len) return;
        const mask = pending.subarray(head, head + 4);
        const body = Buffer.from(pending.subarray(head + 4, head + 4 + len));
        for (let i = 0; i < len; i++) body[i] ^= mask[i & 3];
        pending = pending.subarray(head + 4 + len);
        const header = len < 126 ? Buffer.from([0x80 | op, len])
          : Buffer.from([0x80 | op, 126, len >> 8, len & 255]);
        socket.write(Buffer.concat([header, body]));
        if (op === 8) socket.end();
      }
    });
    socket.on('error', () => {});
  });
}

async function main() {
  const [label, target] = process.argv.slice(2);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html', 'cross-origin-opener-policy': 'same-origin',
      'cross-origin-embedder-policy': 'require-corp' });
    res.end('<!doctype html><title>floor</title>');
  });
  if (target === 'node') nodeEcho(server);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = target === 'node' ? server.address().port : Number(target);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    if (!(await page.evaluate(() => self.crossOriginIsolated))) throw new Error('the page is not isolated');
    const r = await page.evaluate(async ({ port, calls }) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
      await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
      let settle;
      ws.onmessage = (ev) => settle(JSON.parse(ev.data));
      // The bridge script's message for a command, and its reply's size.
      const call = (id) => new Promise((resolve) => {
        settle = resolve;
        ws.send(JSON.stringify({ __tq: id, name: 'benchNoop', args: [] }));
      });
      for (let i = 0; i < 100; i++) await call(i);
      const times = [];
      for (let i = 0; i < calls; i++) {
        const a = performance.now();
        await call(i);
        times.push(performance.now() - a);
      }
      // The same measure as the interface bench's runs of ten.
      const runs = [];
      for (let i = 0; i < calls; i += 10) {
        const a = performance.now();
        for (let j = 0; j < 10; j++) await call(i + j);
        runs.push((performance.now() - a) / 10);
      }
      ws.close();
      runs.sort((x, y) => x - y);
      times.sort((x, y) => x - y);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      return { median: at(0.5), p10: at(0.1), p90: at(0.9), p99: at(0.99), runMedian: runs[runs.length >> 1] };
    }, { port, calls: CALLS });
    const f = (x) => x.toFixed(3);
    console.log(`${label.padEnd(22)} median ${f(r.median)} ms, p10 ${f(r.p10)}, p90 ${f(r.p90)}, p99 ${f(r.p99)} ` +
      `over ${CALLS} calls; per call in runs of ten, median ${f(r.runMedian)} ms`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
