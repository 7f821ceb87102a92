// Drives the assembled interface page in Debian's Chromium through
// playwright-core: a fake web view carrying the real bridge script, a fake
// assistant service, and Playwright's clock for the page's timers.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
const { installFakeWebview } = require('./fake-bridge.js');

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const REPO_DIR = path.resolve(UI_DIR, '../..');
export const RESULTS_DIR = path.join(UI_DIR, 'test-results');
export const PAGE_ORIGIN = 'https://tamsel.test';
export const API_ORIGIN = 'https://api.tamsel.test';

const CHROMIUM = process.env.TAMSEL_CHROMIUM || '/usr/bin/chromium';
const BRIDGE_SCRIPT = process.env.TAMSEL_BRIDGE_SCRIPT || path.join(REPO_DIR, 'client/src/app/bridge.js');

// The pages exactly as the build assembles them, built once per test process.
let pageDir = null;
export function assembledPages() {
  if (pageDir) return pageDir;
  const out = mkdtempSync(path.join(os.tmpdir(), 'tamsel-pages-'));
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  execFileSync('cmake', ['-DUI_DIR=' + UI_DIR, '-DOUT_DIR=' + out, '-P', path.join(UI_DIR, 'assemble.cmake')], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  pageDir = out;
  return out;
}

export function bridgeScriptText() {
  return readFileSync(BRIDGE_SCRIPT, 'utf8');
}

export async function launchBrowser() {
  // Never a browser of Playwright's own: Debian's, started for tests only.
  process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-quic',
      '--disable-sync',
    ],
  });
}

// One browser for a test file: launched before its first test, closed after
// its last. `open(options)` opens a page in a fresh context (see openPage).
export function useBrowser() {
  let browser = null;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return { open: (options) => openPage(browser, options) };
}

const MIME = { '.html': 'text/html; charset=utf-8', '.png': 'image/png' };

// Opens the page. Options:
//   bridge   command table for the fake web view; omit for preview mode
//   service  { 'GET /v1/path': { status, json } | (request) => {status, json} }
//   storage  local-storage values set before the page loads
//   clock    a start time: installs Playwright's clock, paused there
//   before   (page) => {} run before navigation (extra init scripts)
//   locale   the reader's locale, "en-US" unless told
export async function openPage(browser, options = {}) {
  const dir = assembledPages();
  const context = await browser.newContext({ viewport: { width: 1180, height: 780 }, locale: options.locale || 'en-US' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push('console error: ' + msg.text());
  });

  // Whatever is neither the page nor the fake service never leaves the browser.
  const stray = [];
  await context.route('**/*', (route) => {
    stray.push(route.request().method() + ' ' + route.request().url());
    return route.abort();
  });
  await context.route(PAGE_ORIGIN + '/**', (route) => {
    const rel = new URL(route.request().url()).pathname.replace(/^\/+/, '');
    const file = path.join(dir, rel);
    if (!file.startsWith(dir + path.sep) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({
      status: 200,
      contentType: MIME[path.extname(file)] || 'application/octet-stream',
      body: readFileSync(file),
    });
  });
  const service = fakeService(options.service || {});
  await context.route(API_ORIGIN + '/**', service.handle);
  // Every request the page starts, logged in the page the moment it starts:
  // a check that nothing was sent reads this, with no wait for the network.
  await context.addInitScript(() => {
    const started = (window.__fetched = []);
    const send = window.fetch;
    window.fetch = function (input, init) {
      const request = input instanceof Request ? input : null;
      const method = (init && init.method) || (request && request.method) || 'GET';
      started.push({ method: String(method).toUpperCase(), url: String(request ? request.url : input) });
      return send.apply(this, arguments);
    };
  });

  if (options.storage) {
    await context.addInitScript((values) => {
      if (location.origin !== 'https://tamsel.test' || sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
    }, options.storage);
  }
  if (options.bridge) {
    const script = '(' + installFakeWebview.toString() + ')(' + JSON.stringify({ table: options.bridge }) + ');\n' + bridgeScriptText();
    await context.addInitScript({ content: script });
  }
  if (options.clock !== undefined) {
    // The installed clock runs until paused; start it a little earlier so the
    // pause never has to go back in time.
    const at = new Date(options.clock).getTime();
    await page.clock.install({ time: at - 1000 });
    await page.clock.pauseAt(at);
  }
  if (options.before) await options.before(page);
  await page.goto(PAGE_ORIGIN + '/index.html');
  return { page, context, problems, stray, service };
}

// The assistant service: answers CORS preflights like a real cross-origin
// API and everything else from the table; records every request.
export function fakeService(table) {
  const requests = [];
  const cors = {
    'Access-Control-Allow-Origin': PAGE_ORIGIN,
    'Access-Control-Allow-Headers': 'Authorization, Content-Type, Accept',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  };
  async function handle(route) {
    const request = route.request();
    const url = new URL(request.url());
    const method = request.method();
    const record = { method, path: url.pathname, headers: await request.allHeaders(), body: request.postData() };
    requests.push(record);
    if (method === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    let entry = table[method + ' ' + url.pathname];
    if (typeof entry === 'function') entry = await entry(record);
    if (!entry) return route.fulfill({ status: 404, headers: cors, contentType: 'application/json', body: '{"error":"not_found"}' });
    if (entry.abort) return route.abort('connectionrefused');
    const body = entry.body !== undefined ? entry.body : JSON.stringify(entry.json === undefined ? {} : entry.json);
    return route.fulfill({ status: entry.status || 200, headers: cors, contentType: 'application/json', body });
  }
  return { handle, requests, calls: (m, p) => requests.filter((r) => r.method === m && r.path === p) };
}

// Polls `read` (a page function) until `done(value)` holds, with real time.
// The bound only ends a test whose event never comes.
export async function waitUntil(page, read, arg, done, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  let value;
  for (;;) {
    value = await page.evaluate(read, arg);
    if (done(value)) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + '; last value: ' + JSON.stringify(value));
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Requests the page started (method and URL), whether or not they arrived.
export async function pageRequests(page) {
  return page.evaluate(() => window.__fetched.map((r) => r.method + ' ' + r.url));
}

// Polls a test-side condition (the fake service's log, say) until it holds.
export async function eventually(condition, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function bridgeCalls(page) {
  return page.evaluate(() => window.__fake.calls.map((c) => ({ name: c.name, args: c.args })));
}

export async function waitForCall(page, name, count = 1) {
  return waitUntil(page, (n) => window.__fake.calls.filter((c) => c.name === n).length, name, (v) => v >= count, name).catch(
    async (err) => {
      throw new Error(err.message + '; calls: ' + JSON.stringify((await bridgeCalls(page)).map((c) => c.name)));
    },
  );
}

export function screenshotPath(name) {
  const dir = path.join(RESULTS_DIR, 'screens');
  mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// Tests that need the page bridge skip, visibly, until its script exists.
export const bridgeMissing = existsSync(BRIDGE_SCRIPT) ? false : 'no bridge script at ' + BRIDGE_SCRIPT + '; page-bridge tests not run';

// A promise with its resolve function, for answers a test releases by hand.
export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}
