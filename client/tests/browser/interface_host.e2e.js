// The real tamsel.exe under Wine, driven through its interface host by
// Chromium: the page's bridge calls, a pushed event, and the navigation guard.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startTamsel, launchBrowser, passOnboarding, waitFor } = require('./tamsel_wine.js');

let tamsel;
let browser;
let page;
const pageErrors = [];

before(async () => {
  tamsel = await startTamsel();
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(tamsel.url);
  await page.waitForFunction(() => typeof window.tamselCall === 'function');
  await passOnboarding(page);
});

after(async () => {
  // The program first: a page that closes while it runs counts as the user
  // closing the window, and would leave a balloon up for other tests.
  if (tamsel) await tamsel.stop();
  if (browser) await browser.close();
});

test('the secret leaves the address and the page gets the webview and the bridge', async () => {
  const url = new URL(page.url());
  assert.equal(url.pathname, '/index.html');
  assert.equal(url.search, '', 'the key must not stay in the address');
  assert.equal(await page.evaluate(() => typeof window.chrome.webview.postMessage), 'function');
  assert.deepEqual(pageErrors, []);
});

test('uiState answers with the build and the home screen', async () => {
  const text = await page.evaluate(() => window.tamselCall('uiState'));
  const state = JSON.parse(text);
  assert.ok(state.build, 'no build in ' + text);
  assert.equal(state.screen, 'home');
});

test('uiScreen changes what uiState reports', async () => {
  await page.evaluate(() => window.tamselCall('uiScreen', 'cleanup'));
  const state = JSON.parse(await page.evaluate(() => window.tamselCall('uiState')));
  assert.equal(state.screen, 'cleanup');
  await page.evaluate(() => window.tamselCall('uiScreen', 'home'));
});

test('a pushed go event reaches the page', async () => {
  const detail = await page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('tqnative', (ev) => resolve(ev.detail), { once: true });
    window.tamselCall('uiGo', 'security');
  }));
  assert.deepEqual(detail, { __tqev: 'go', screen: 'security' });
});

test('an outside link goes to the program, not into the page', async () => {
  const before = page.url();
  await page.evaluate(() => {
    for (const [id, href, target] of [['out', 'https://example.com/outside', ''],
      ['newwin', 'https://example.org/new', '_blank'], ['mail', 'mailto:someone@example.com', '']]) {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      document.body.appendChild(a);
    }
  });
  const pagesBefore = browser.contexts().reduce((n, c) => n + c.pages().length, 0);
  await page.click('#out');
  await page.click('#newwin');
  await page.click('#mail');
  const opened = path.join(tamsel.local, 'opened_urls.txt');
  const lines = await waitFor('the program to receive the links', () => {
    try {
      const l = fs.readFileSync(opened, 'utf8').trim().split('\n');
      return l.length >= 2 ? l : null;
    } catch (err) {
      return null;
    }
  }, 60000);
  // One more call over the same socket: once it is answered, the program has
  // handled everything the clicks sent before it.
  await page.evaluate(() => window.tamselCall('uiState'));
  assert.equal(page.url(), before);
  assert.equal(browser.contexts().reduce((n, c) => n + c.pages().length, 0), pagesBefore, 'a new window opened');
  // http and https reach the shell; mailto is dropped by the program.
  assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n'),
    ['https://example.com/outside', 'https://example.org/new']);
  assert.equal(lines.length, 2);
});

test('window.open never opens a second window', async () => {
  const result = await page.evaluate(() => window.open('https://example.net/popup'));
  assert.equal(result, null);
  assert.equal(browser.contexts().reduce((n, c) => n + c.pages().length, 0), 1);
});
