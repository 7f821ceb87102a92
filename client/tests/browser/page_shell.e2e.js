// The interface page inside the real tamsel.exe (under Wine, through its
// interface host): the page's own policy lets the host's script and the
// bridge work, start-up reaches the real commands, and navigation, the go
// event and a settings switch make the round trip to the program.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openProgram, closeProgram, sleep } = require('./tamsel_wine.js');

const SCREENS = ['home', 'disk', 'clean', 'startup', 'uninst', 'perf', 'sec', 'hw', 'diag', 'auto', 'ai', 'notif', 'settings'];

const session = {};
let page;
const problems = [];

async function uiState() {
  return JSON.parse(await page.evaluate(() => window.tamselCall('uiState')));
}

before(async () => {
  page = await openProgram(session, problems);
});

after(async () => {
  await closeProgram(session);
});

test('the page runs as the program\'s own, with the real settings', async () => {
  assert.equal(await page.evaluate(() => IN_APP), true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('desktop')), true);
  assert.equal(await page.locator('.preview-banner').isVisible(), false);
  assert.match(await page.evaluate(() => SELF_EXE), /^[a-z]:\\.*\\tamsel\.exe$/);
  // The program's own settings text, e.g. its voice, reached the page.
  assert.equal(typeof (await page.evaluate(() => SETTINGS.voice)), 'string');
  const policy = problems.filter((p) => p.includes('Content Security Policy'));
  assert.deepEqual(policy, [], 'the policy refused something the page needs');
});

test('every screen opens and the program knows which one is shown', async () => {
  for (const screen of SCREENS) {
    await page.click('.nav-item[data-go="' + screen + '"]');
    const state = await uiState();
    assert.equal(state.screen, screen);
  }
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});

test('"uiGo" from the program shows the screen and the page reports it back', async () => {
  await page.evaluate(() => window.tamselCall('uiGo', 'sec'));
  await page.waitForFunction(() => !document.getElementById('screen-sec').hidden);
  for (const end = Date.now() + 60000; Date.now() < end && (await uiState()).screen !== 'sec'; ) await sleep(50);
  assert.equal((await uiState()).screen, 'sec');
});

test('a settings switch is stored by the program', async () => {
  await page.click('.nav-item[data-go="settings"]');
  const input = page.locator('input[data-setting="diag_beta"]');
  const was = await input.isChecked();
  await input.click();
  const want = was ? '0' : '1';
  let stored;
  for (const end = Date.now() + 60000; Date.now() < end; await sleep(50)) {
    stored = JSON.parse(await page.evaluate(() => window.tamselCall('getSettings'))).diag_beta;
    if (stored === want) break;
  }
  assert.equal(stored, want);
});
