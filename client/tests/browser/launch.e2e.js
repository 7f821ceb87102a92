// The run command's way in: the real tamsel.exe under Wine starts Chromium
// itself from its browser setting (a command line, as scripts/run.sh sets
// it), and the page that Chromium opens must reach the program. The test
// reaches that Chromium through its remote debugging port on loopback; its
// profile lives in the run folder.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startTamsel, playwright, passOnboarding, windowsPathOf, waitFor, sleep } = require('./tamsel_wine.js');
const { saveScreen } = require('./screen_shot.js');

const root = path.resolve(__dirname, '..', '..', '..');
const SHOTS = path.join(root, 'client', 'ui', 'test-results');

let work;
let tamsel;
let browser;
let page;
let chromiumPid = 0;

// Chromium as a Windows path the program can start: a link to it in a
// folder that one of the prefix's drives reaches (the build folder is on B:
// in the tests' prefix; run.sh's prefix has z: for the whole root).
function chromiumForWine(folder) {
  const link = path.join(folder, 'chromium');
  fs.rmSync(link, { force: true });
  fs.symlinkSync('/usr/bin/chromium', link);
  return windowsPathOf(link);
}

function browserCommand(profile) {
  const exe = path.dirname(process.env.TAMSEL_EXE || path.join(root, 'build', 'windows', 'client', 'tamsel.exe'));
  const linkFolder = path.join(exe, 'launch-e2e-' + process.pid);
  fs.mkdirSync(linkFolder, { recursive: true });
  work.linkFolder = linkFolder;
  const args = [chromiumForWine(linkFolder), '--app={url}', '--window-size=1180,780', '--window-position=0,0',
    '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    // Arguments reach Chromium as they are: its profile is a Linux path.
    '--user-data-dir="' + profile + '"'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args.join(' ');
}

// The pid of the Chromium that runs with this profile (not a child of ours:
// Wine starts it in a session of its own).
function chromiumWithProfile(profile) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(path.join('/proc', entry, 'cmdline'), 'utf8').split('\0');
      if (args.some((a) => a === '--user-data-dir=' + profile) && !args.some((a) => a.startsWith('--type=')))
        return Number(entry);
    } catch (err) {
      // gone meanwhile
    }
  }
  return 0;
}

before(async () => {
  if (!process.env.DISPLAY) throw new Error('the launch test needs the display the program and Chromium share');
  const base = process.env.TAMSEL_RUN_DIR || os.tmpdir();
  work = { dir: fs.mkdtempSync(path.join(base, 'launch-')) };
  const profile = path.join(work.dir, 'profile');
  fs.mkdirSync(profile);
  tamsel = await startTamsel({ browser: browserCommand(profile) });
  // Chromium names the port it picked in its profile.
  const portFile = path.join(profile, 'DevToolsActivePort');
  const port = await waitFor('Chromium started by the program', () => {
    if (tamsel.exited()) throw new Error('tamsel.exe ended');
    try {
      const first = fs.readFileSync(portFile, 'utf8').split('\n')[0].trim();
      return /^\d+$/.test(first) ? first : null;
    } catch (err) {
      return null;
    }
  }, 90000);
  chromiumPid = chromiumWithProfile(profile);
  browser = await playwright().chromium.connectOverCDP('http://127.0.0.1:' + port);
  page = await waitFor('the interface page', () => {
    for (const context of browser.contexts())
      for (const p of context.pages()) if (p.url().startsWith('http://127.0.0.1:')) return p;
    return null;
  }, 30000);
});

after(async () => {
  // The program first: the page closing while it runs would count as the
  // user closing the window.
  if (tamsel) await tamsel.stop();
  if (browser) {
    try {
      const cdp = await browser.newBrowserCDPSession();
      await cdp.send('Browser.close');
    } catch (err) {
      // already gone
    }
  }
  if (chromiumPid) {
    const pid = chromiumPid;
    await waitFor('Chromium to end', () => !fs.existsSync('/proc/' + pid), 10000).catch(() => {
      try {
        process.kill(pid, 'SIGKILL');
      } catch (err) {
        // gone
      }
    });
  }
  if (work) {
    if (work.linkFolder) fs.rmSync(work.linkFolder, { recursive: true, force: true });
    fs.rmSync(work.dir, { recursive: true, force: true, maxRetries: 10 });
  }
});

test('the page the program opened answers and reports its screen back', async () => {
  // A host that no longer answers leaves the window blank: the page never
  // gets its scripts.
  await page.waitForFunction(() => typeof window.tamselCall === 'function', null, { timeout: 30000 });
  const state = JSON.parse(await page.evaluate(() => window.tamselCall('uiState')));
  assert.ok(state.build, 'no build in uiState');
  await passOnboarding(page);
  await page.waitForSelector('.nav-item[data-go="clean"]', { state: 'visible' });
  await page.click('.nav-item[data-go="clean"]');
  let screen;
  for (const end = Date.now() + 60000; Date.now() < end; await sleep(50)) {
    screen = JSON.parse(await page.evaluate(() => window.tamselCall('uiState'))).screen;
    if (screen === 'clean') break;
  }
  assert.equal(screen, 'clean', 'the page did not report its screen to the program');
  await page.click('.nav-item[data-go="home"]');
  await page.waitForFunction(() => !document.getElementById('screen-home').hidden);
});

test('the window shows the dashboard, and a picture of the screen is kept', async () => {
  assert.equal(new URL(page.url()).pathname, '/index.html');
  assert.equal(await page.locator('#screen-home').isVisible(), true, 'the home screen is not shown');
  // For people to look at: the page as Chromium drew it, and the whole
  // display the program and its window share.
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, 'launch-page.png') });
  saveScreen(path.join(SHOTS, 'launch-screen.png'));
});
