// Hostile input against the real tamsel.exe under Wine, through its interface
// host with the page's own cookie: long and malformed addresses, links in the
// interface and cache folders, another local page, paths outside the drives,
// folders and startup ids the program never offered, and a page that asks
// for more than it reads. The program must answer
// "uiState" after each.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startTamsel, launchBrowser, waitFor } = require('./tamsel_wine.js');
const { request, cookieFrom, openSocket } = require('./page_socket.js');

let tamsel;
let address;
let cookie;
let client;
const cleanups = [];

function headers(extra = {}) {
  return { Host: address.host, Origin: address.origin, Cookie: cookie, ...extra };
}

// The page connection; a later connection takes its place, so it is opened
// again when another test took it.
async function page() {
  if (!client || client.closed) {
    client = await openSocket(Number(address.port), headers());
    assert.equal(client.status, 101, 'the page socket was refused');
  }
  return client;
}

async function assertStillAnswers(after) {
  const c = await page();
  const text = await c.call('uiState');
  assert.ok(text && JSON.parse(text).build, 'no uiState answer after ' + after);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('timed out: ' + what)), ms);
  })]).finally(() => clearTimeout(timer));
}

function readLines(file) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '');
  } catch (err) {
    return [];
  }
}

function link(target, at) {
  fs.rmSync(at, { force: true, recursive: false });
  fs.symlinkSync(target, at);
  cleanups.push(() => fs.rmSync(at, { force: true }));
}

before(async () => {
  // A bound a few replies exceed, so the page that stops reading meets it soon.
  tamsel = await startTamsel({ env: { TAMSEL_PAGE_QUEUE_BYTES: String(256 << 10) } });
  address = new URL(tamsel.url);
  cookie = await cookieFrom(tamsel.url);
});

after(async () => {
  if (client) client.end();
  if (tamsel) await tamsel.stop();
  for (const fn of cleanups.reverse()) fn();
});

const longUrl = (n) => 'http://example.com/' + 'a'.repeat(n - 'http://example.com/'.length);

test('an address of any length leaves the program running; longer than 2083 is refused', async () => {
  const c = await page();
  const opened = path.join(tamsel.local, 'opened_urls.txt');
  fs.rmSync(opened, { force: true });
  for (const n of [995, 1000, 2083, 2084, 65536]) {
    assert.equal(await c.call('openURL', longUrl(n)), n <= 2083 ? '' : '{"error":"bad_url"}', 'openURL of ' + n);
    c.post({ __tqhost: 'open', url: longUrl(n) });
    await assertStillAnswers('an address of ' + n + ' characters');
  }
  // Each accepted address was opened twice: by the command and by the link.
  const lengths = (await waitFor('the opened addresses', () => {
    const l = readLines(opened);
    return l.length >= 6 ? l : null;
  }, 10000)).map((l) => l.length).sort((a, b) => a - b);
  assert.deepEqual(lengths, [995, 995, 1000, 1000, 2083, 2083]);
});

test('addresses that would break out of their argument or line are refused everywhere', async () => {
  const c = await page();
  const opened = path.join(tamsel.local, 'opened_urls.txt');
  fs.rmSync(opened, { force: true });
  const bad = ['http://example.com/a" & winver.exe & "', 'http://example.com/a\nhttp://second.example/',
    'http://example.com/a b', 'http://example.com\\..\\x', 'https://example.com/\u0007', 'HTTP://example.com/',
    'file:///C:/windows/win.ini', 'http://example.com/' + 'x'.repeat(8 << 20)];
  for (const url of bad) {
    assert.equal(await c.call('openURL', url), '{"error":"bad_url"}', JSON.stringify(url.slice(0, 60)));
    c.post({ __tqhost: 'open', url });
  }
  c.post({ __tqhost: 'open', url: 'https://example.com/fine?a=%22b%22' });
  await assertStillAnswers('the malformed addresses');
  const lines = await waitFor('the good address', () => {
    const l = readLines(opened);
    return l.length >= 1 ? l : null;
  }, 10000);
  assert.deepEqual(lines, ['https://example.com/fine?a=%22b%22']);
});

test('links in the interface folder are not served', async () => {
  const ui = path.join(tamsel.local, 'ui');
  const outside = path.join(tamsel.local, 'outside-secret.txt');
  fs.writeFileSync(outside, 'SECRET-OUTSIDE');
  cleanups.push(() => fs.rmSync(outside, { force: true }));
  const outsideDir = path.join(tamsel.local, 'outside-dir');
  fs.mkdirSync(outsideDir, { recursive: true });
  fs.writeFileSync(path.join(outsideDir, 'inner.txt'), 'SECRET-INNER');
  cleanups.push(() => fs.rmSync(outsideDir, { force: true, recursive: true }));
  const winIni = path.join(process.env.WINEPREFIX, 'drive_c', 'windows', 'win.ini');
  link(outside, path.join(ui, 'leak.txt'));
  link(winIni, path.join(ui, 'system.txt'));
  link(outsideDir, path.join(ui, 'linked'));
  for (const target of ['/leak.txt', '/system.txt', '/linked/inner.txt']) {
    const reply = await request(Number(address.port), target, { Host: address.host, Cookie: cookie });
    assert.equal(reply.status, 404, target);
    assert.ok(!reply.body.includes('SECRET'), target);
  }
  const logo = await request(Number(address.port), '/assets/logo.png', { Host: address.host, Cookie: cookie });
  assert.equal(logo.status, 200);
  await assertStillAnswers('the linked files');
});

test('another local page cannot load the interface or take its connection', async () => {
  for (const site of ['same-site', 'cross-site']) {
    const load = await request(Number(address.port), '/index.html',
      { Host: address.host, Cookie: cookie, 'Sec-Fetch-Site': site, 'Sec-Fetch-Mode': 'navigate' });
    assert.equal(load.status, 403, 'page load from ' + site);
    const upgrade = await openSocket(Number(address.port), headers({ 'Sec-Fetch-Site': site, 'Sec-Fetch-Mode': 'websocket' }));
    assert.equal(upgrade.status, 403, 'upgrade from ' + site);
  }

  const server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>other</title><p>another local page</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const real = await context.newPage();
    await real.goto(tamsel.url);
    await real.waitForFunction(() => typeof window.tamselCall === 'function');
    assert.ok(JSON.parse(await real.evaluate(() => window.tamselCall('uiState'))).build);

    const other = await context.newPage();
    await other.goto('http://127.0.0.1:' + server.address().port + '/');
    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      other.evaluate((u) => { window.open(u); }, address.origin + '/index.html'),
    ]);
    await popup.waitForLoadState('load');
    assert.ok(!(await popup.content()).includes('tamsel'), 'the interface loaded in the other page\'s window');
    const [response] = await Promise.all([
      other.waitForNavigation(),
      other.evaluate((u) => { location.href = u; }, address.origin + '/index.html'),
    ]);
    assert.equal(response.status(), 403);

    const state = await withTimeout(real.evaluate(() => window.tamselCall('uiState')), 15000,
      'the real page lost its connection');
    assert.ok(JSON.parse(state).build);
  } finally {
    await browser.close();
    server.close();
  }
});

test('read commands refuse paths that are not drive-letter paths', async () => {
  const c = await page();
  const refused = ['\\\\?\\unix\\', '\\\\?\\unix\\tmp', '\\\\.\\C:\\', '\\??\\C:\\windows', '\\\\127.0.0.1\\c$',
    '//127.0.0.1/c$/windows', 'windows', '..\\..', 'C:\\windows\\CON', 'C:\\windows\\nul.txt'];
  for (const p of refused) {
    assert.deepEqual(JSON.parse(await c.call('diskList', p)).items, [], 'diskList ' + p);
    assert.equal(await c.call('dirSize', p), '{"bytes":0}', 'dirSize ' + p);
    assert.equal(await c.call('appIcon', p), '', 'appIcon ' + p);
    assert.equal(await c.call('revealPath', p), '', 'revealPath ' + p);
  }
  const scan = JSON.parse(await c.call('deepScan', '\\\\?\\unix\\tmp'));
  assert.equal(scan.totalBytes, 0);
  assert.deepEqual([scan.large, scan.old], [[], []]);
  assert.ok(JSON.parse(await c.call('diskList', 'C:\\windows')).items.length > 0, 'a drive path still lists');
  await assertStillAnswers('the refused paths');
});

test('a purge and the startup switch act only on what the program itself offered or listed', async () => {
  const c = await page();
  const profile = path.dirname(path.dirname(path.dirname(tamsel.local)));
  const user = path.basename(profile);
  const keep = path.join(profile, 'Documents', 'hostile-keep-' + process.pid + '.txt');
  fs.mkdirSync(path.dirname(keep), { recursive: true });
  fs.writeFileSync(keep, 'mine');
  cleanups.push(() => fs.rmSync(keep, { force: true }));
  const named = ['C:\\users\\' + user + '\\Documents', 'C:\\users\\' + user, 'C:\\windows', 'C:\\', 'REG:HKCU\\Software'];
  for (const p of named) assert.equal(await c.call('uninstPurge', p), '0', 'purge ' + p);
  // A search the page points at the documents offers nothing there.
  assert.equal(await c.call('uninstLeftovers', 'Gone ' + process.pid, '', named[0]), '[]');
  assert.equal(await c.call('uninstPurge', named.join('\n')), '0');
  assert.equal(fs.readFileSync(keep, 'utf8'), 'mine');
  const long = 'n'.repeat(16000);
  for (const id of ['run|hkcu|Missing' + process.pid, 'run|hkcu|' + long, 'folder|user|' + long + '.lnk', 'run|hkcu|', 'svc|x|y']) {
    assert.equal(await c.call('startupSet', id, '0'), '0', 'startupSet ' + id.slice(0, 30));
  }
  await assertStillAnswers('the purge and the startup ids');
});

test('cleanup leaves the targets of file links and of a linked cache folder alone', async () => {
  const c = await page();
  const localAppData = path.dirname(tamsel.local);
  const profile = path.dirname(path.dirname(localAppData));
  // A file link inside a real cache folder, to a file outside it.
  const amd = path.join(localAppData, 'AMD', 'DxCache');
  fs.mkdirSync(amd, { recursive: true });
  const victim = path.join(localAppData, 'link-target.bin');
  fs.writeFileSync(victim, Buffer.alloc(777));
  cleanups.push(() => fs.rmSync(victim, { force: true }));
  link(victim, path.join(amd, 'shader.bin'));
  fs.writeFileSync(path.join(amd, 'real.bin'), Buffer.alloc(100));
  // A cache folder that is itself a link into the user's Pictures.
  const pictures = path.join(profile, 'Pictures', 'tamsel-e2e');
  fs.mkdirSync(pictures, { recursive: true });
  fs.writeFileSync(path.join(pictures, 'photo.jpg'), Buffer.alloc(12345));
  cleanups.push(() => fs.rmSync(pictures, { force: true, recursive: true }));
  fs.mkdirSync(path.join(localAppData, 'NVIDIA'), { recursive: true });
  link(pictures, path.join(localAppData, 'NVIDIA', 'DXCache'));

  // Wine lists a file link with its target's size, so the size may count it;
  // the linked Pictures folder is not counted at all.
  assert.ok(JSON.parse(await c.call('cleanupSize', 'shad')).bytes < 12345, 'the linked Pictures folder was counted');
  assert.equal(await c.call('cleanupRun', 'shad'), '{"freedBytes":100,"movedBytes":0}');
  assert.equal(fs.statSync(victim).size, 777, 'the link\'s target was deleted');
  assert.equal(fs.statSync(path.join(pictures, 'photo.jpg')).size, 12345, 'Pictures was emptied');
  assert.ok(!fs.existsSync(path.join(amd, 'real.bin')));
  await assertStillAnswers('the cleanup');
});

test('oversized texts are refused and a page that stops reading is disconnected', async () => {
  const c = await page();
  const big = 'x'.repeat(15 << 20);
  assert.equal(await c.call('settingSet', 'voice', big), '3');
  assert.ok(JSON.parse(await c.call('getSettings')).voice.length < 1000);
  const before = JSON.parse(await c.call('notifications')).items.length;
  assert.equal(await c.call('notifyPush', 'info', 'title', big), '-1');
  assert.equal(await c.call('notifyPush', 'info', big, 'body'), '-1');
  assert.equal(JSON.parse(await c.call('notifications')).items.length, before);

  // Large replies: a folder of many long names, listed again and again by a
  // page that never reads them. Together they are several times what the
  // sockets' buffers and the host's lowered bound hold.
  const many = path.join(tamsel.local, 'many-names');
  fs.mkdirSync(many, { recursive: true });
  cleanups.push(() => fs.rmSync(many, { force: true, recursive: true }));
  for (let i = 0; i < 2000; i++) fs.writeFileSync(path.join(many, String(i).padStart(5, '0') + 'n'.repeat(200)), '');
  const folder = 'C:\\' + path.relative(path.join(process.env.WINEPREFIX, 'drive_c'), many).split(path.sep).join('\\');
  const opened = path.join(tamsel.local, 'opened_urls.txt');
  fs.rmSync(opened, { force: true });
  const slow = await openSocket(Number(address.port), headers());
  assert.equal(slow.status, 101);
  slow.stopReading();
  const listings = [];
  for (let i = 0; i < 40; i++) listings.push(slow.call('diskList', folder));
  const marker = 'https://example.com/after-the-listings';
  slow.post({ __tq: 1000, name: 'openURL', args: [marker] });
  // The host lets the page go once more waits for it than its bound.
  const log = path.join(tamsel.local, 'tamsel.log');
  await waitFor('the page that stopped reading to be dropped',
    () => readLines(log).some((l) => l.includes('the page stopped reading its replies; connection dropped')), 120000);
  // Reading again drains what the buffers hold: a connection the host kept
  // would deliver every listing, a dropped one ends before.
  slow.resumeReading();
  const answers = await Promise.all(listings);
  assert.ok(slow.closed, 'the page that stopped reading was kept');
  assert.ok(answers.includes(null), 'every listing reached the page that stopped reading');
  slow.end();
  // What the dropped page still had queued has nobody to answer and never
  // runs. Commands run in order: once the next page's address is written
  // down, a queued command of the dropped page would have run before it.
  const next = 'https://example.com/the-next-page';
  assert.equal(await (await page()).call('openURL', next), '');
  assert.ok(readLines(opened).includes(next), 'the next page\'s address was not written down');
  assert.ok(!readLines(opened).includes(marker), 'a command of the page that was dropped still ran');
  await assertStillAnswers('the slow page');
});
