// Starts the real tamsel.exe under Wine, by default with the browser setting
// "none", so the program writes its start URL down instead of opening a
// window, and gives a browser page to drive its interface host. Used by the
// browser tests and by the interface benchmark.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { createRequire } = require('node:module');

const root = path.resolve(__dirname, '..', '..', '..');

function playwright() {
  // The page harness's installation (client/ui/node_modules).
  const fromUi = createRequire(path.join(root, 'client', 'ui', 'package.json'));
  return fromUi('playwright-core');
}

function wine64() {
  if (process.env.TAMSEL_WINE64) return process.env.TAMSEL_WINE64;
  return fs.existsSync('/usr/lib/wine/wine64') ? '/usr/lib/wine/wine64' : 'wine64';
}

function exePath() {
  return process.env.TAMSEL_EXE || path.join(root, 'build', 'windows', 'client', 'tamsel.exe');
}

// The program's local application folder inside the prefix: Wine sets
// LOCALAPPDATA from the prefix's own profile.
function localFolder(prefix) {
  const users = path.join(prefix, 'drive_c', 'users');
  for (const user of fs.readdirSync(users)) {
    if (user === 'Public') continue;
    const local = path.join(users, user, 'AppData', 'Local');
    if (fs.existsSync(local)) return path.join(local, 'Tamsel');
  }
  throw new Error('no user profile in ' + prefix);
}

// The Windows form of a Linux path, through the prefix's drive whose folder
// holds it (the deepest one when drives nest).
function windowsPathOf(linuxPath) {
  const prefix = process.env.WINEPREFIX;
  const full = path.join(fs.realpathSync(path.dirname(linuxPath)), path.basename(linuxPath));
  let best = null;
  const devices = path.join(prefix, 'dosdevices');
  for (const name of fs.readdirSync(devices)) {
    if (!/^[a-z]:$/.test(name)) continue;
    let target;
    try {
      target = fs.realpathSync(path.join(devices, name));
    } catch (err) {
      continue;
    }
    const inside = target === '/' ? full.slice(1) : full.startsWith(target + '/') ? full.slice(target.length + 1) : null;
    if (inside !== null && (!best || target.length > best.target.length)) best = { name, target, inside };
  }
  if (!best) throw new Error('no drive of ' + prefix + ' reaches ' + linuxPath);
  return best.name.toUpperCase() + '\\' + best.inside.split('/').join('\\');
}

function fileSize(file) {
  try {
    return fs.statSync(file).size;
  } catch (err) {
    return 0;
  }
}

function readOrEmpty(file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    return Buffer.alloc(0);
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// fn may answer at once or through a promise.
async function waitFor(what, fn, limitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

// Starts tamsel.exe; resolves with { url, local, pid, startedAt, exited, stop,
// quit, helper, ownLog, crash } (pid: the process Wine started, which leads
// its own process group).
// options.browser: the browser setting; with anything but "none" the program
// opens the interface itself and url is null. options.env: more environment
// variables for the program.
async function startTamsel(options = {}) {
  const prefix = process.env.WINEPREFIX;
  if (!prefix || !fs.existsSync(path.join(prefix, 'system.reg'))) throw new Error('WINEPREFIX is not a Wine prefix');
  const exe = exePath();
  if (!fs.existsSync(exe)) throw new Error('missing ' + exe);
  const local = localFolder(prefix);
  const urlFile = path.join(local, 'start_url.txt');
  fs.rmSync(urlFile, { force: true });
  fs.rmSync(path.join(local, 'opened_urls.txt'), { force: true });
  // The log is the profile's, and each test file's run of the program adds to
  // it: this run's part starts where the file ends now.
  const logFile = path.join(local, 'tamsel.log');
  const logStart = fileSize(logFile);
  const browser = options.browser || 'none';
  const env = { ...process.env, ...(options.env || {}), TAMSEL_BROWSER: browser, WINEDEBUG: '-all' };
  const command = process.env.DISPLAY ? [wine64(), exe] : ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24 -nolisten tcp', wine64(), exe];
  // What Wine says of the program (a crash's report and stacks) goes to a
  // file of the run, read when a test fails or the program is closed.
  const wineOutFile = path.join(process.env.TAMSEL_RUN_DIR || os.tmpdir(),
    `tamsel-wine-${process.pid}-${Date.now()}-${Math.floor(Math.random() * 1e6)}.txt`);
  const wineOut = fs.openSync(wineOutFile, 'w');
  const startedAt = process.hrtime.bigint();
  const child = spawn(command[0], command.slice(1).concat(options.args || []),
    { env, stdio: ['ignore', wineOut, wineOut], detached: true });
  fs.closeSync(wineOut);
  let exited = false;
  let exit = null;
  child.on('exit', (code, signal) => {
    exited = true;
    exit = { code, signal, at: process.hrtime.bigint() };
  });
  const url = browser !== 'none' ? null : await waitFor('the start URL', () => {
    if (exited) throw new Error('tamsel.exe ended during start-up');
    try {
      const text = fs.readFileSync(urlFile, 'utf8').trim();
      return text.startsWith('http://127.0.0.1:') ? text : null;
    } catch (err) {
      return null;
    }
  }, 90000);
  async function stop() {
    if (exited) return;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch (err) {
      // already gone
    }
    // Only our own process group: other Wine programs may share the prefix.
    await waitFor('tamsel.exe to end', () => exited, 15000).catch(() => {});
  }
  // Runs the quit helper of the Windows build (TAMSEL_QUIT_FROM_TRAY, see
  // client/tests/app/fixtures/quit_from_tray.cpp) with `args` on the
  // program's desktop; resolves with its exit code.
  async function helper(args = []) {
    const exe = process.env.TAMSEL_QUIT_FROM_TRAY;
    if (!exe || !fs.existsSync(exe)) throw new Error('no quit helper (TAMSEL_QUIT_FROM_TRAY)');
    const run = spawn(wine64(), [exe, ...args], { env, stdio: 'ignore' });
    return new Promise((resolve) => run.on('exit', (code) => resolve(code)));
  }
  // Quits the way a user does, `way` "tray" (the tray menu's Quit, the
  // default) or as the session ends ("endsession": asked, then told, as
  // signing out does), through the quit helper. Resolves with the exit code,
  // the milliseconds from the helper's end (the message posted, or the
  // session's end answered) to the end of the process, and what the log held
  // as the helper ended (`logAtAnswer`); a program still running after
  // limitMs is a hang and rejects.
  async function quit(limitMs, way = 'tray') {
    const helperStartedAt = process.hrtime.bigint();
    const posted = await helper([way]);
    const postedAt = process.hrtime.bigint();
    const logAtAnswer = ownLog();
    // What the program wrote meanwhile tells where its quit stood.
    const told = () => {
      const log = ownLog().trimEnd();
      const crashed = crash();
      return `; after ${(Number(process.hrtime.bigint() - helperStartedAt) / 1e6).toFixed(0)} ms the program had ` +
        `${exited ? `ended (${JSON.stringify(exit && { code: exit.code, signal: exit.signal })})` : 'not ended'} ` +
        `and its log ended with:\n${log ? log.split('\n').slice(-12).join('\n') : '(nothing)'}` +
        (crashed ? `\nit crashed:\n${crashed}` : '');
    };
    if (posted === 1) throw new Error('the quit helper found no main window' + told());
    if (posted !== 0) throw new Error(`the quit helper failed (${way}): exit code ${posted}` + told());
    await waitFor('tamsel.exe to quit', () => exited, limitMs).catch((err) => {
      throw new Error(err.message + told());
    });
    // From the helper's end and from its start (Wine starting a program is
    // part of that).
    return {
      code: exit.code, signal: exit.signal, logAtAnswer,
      // The wall clock's time of the end, to set beside the log's lines.
      exitedAtMs: Date.now() - Number(process.hrtime.bigint() - exit.at) / 1e6,
      ms: Number(exit.at - postedAt) / 1e6, withHelperMs: Number(exit.at - helperStartedAt) / 1e6,
    };
  }
  // What this run of the program wrote to its log. Past its cap the file
  // became the older one, which then holds this run's start.
  function ownLog() {
    const now = readOrEmpty(logFile);
    if (now.length >= logStart) return now.subarray(logStart).toString('utf8');
    return Buffer.concat([readOrEmpty(path.join(local, 'tamsel.log.1')).subarray(logStart), now]).toString('utf8');
  }
  // Wine's report of a crash of the program, with the stacks after it; empty
  // when it has not crashed.
  function crash() {
    const lines = readOrEmpty(wineOutFile).toString('utf8').split('\n');
    const at = lines.findIndex((line) => line.startsWith('wine: Unhandled'));
    return at < 0 ? '' : lines.slice(at, at + 40).join('\n');
  }
  return { url, local, pid: child.pid, startedAt, exited: () => exited, stop, quit, helper, ownLog, crash };
}

async function launchBrowser() {
  const { chromium } = playwright();
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--no-first-run'],
  });
}

// Waits for the end of the page's start-up (the daily report key, its last
// step, went out). A fresh profile meets the onboarding first: it is
// skipped, and the sign-in it ends on is closed.
async function passOnboarding(page) {
  // Start-up either finds this browser already onboarded or opens the
  // dialog; the settings alone can be loaded (and even hold an earlier run's
  // values) well before it decides.
  await page.waitForFunction(
    () => {
      const dialog = document.getElementById('onboard-dialog');
      return !!(dialog && dialog.open) || window.localStorage.getItem('tq_onboarded') === '1';
    },
    null,
    { timeout: 30000 },
  );
  const onboarding = await page.evaluate(() => {
    const dialog = document.getElementById('onboard-dialog');
    return !!(dialog && dialog.open);
  });
  if (onboarding) {
    const signedIn = await page.evaluate(() => typeof AUTH === 'object' && !!AUTH && !!AUTH.token);
    await page.locator('#onboard-dialog button', { hasText: 'Skip' }).click();
    // Signed out, the full onboarding ends on the sign-in dialog.
    if (!signedIn) await page.locator('#acct-dialog button', { hasText: 'Close' }).click();
  }
}

// Opens the program's interface in a new page of `browser`, past its start-up
// and onboarding; page errors and console errors go to `problems`.
async function openInterface(browser, tamsel, problems, options = {}) {
  const page = await browser.newPage(options);
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push('console error: ' + msg.text());
  });
  await page.goto(tamsel.url);
  await passOnboarding(page);
  return page;
}

// The real program and a browser on its interface, for a test file's `before`.
// Each part goes into `session` as soon as it runs, so `closeProgram` ends
// whatever started even when a later step failed.
async function openProgram(session, problems, pageOptions) {
  session.tamsel = await startTamsel();
  session.browser = await launchBrowser();
  session.page = await openInterface(session.browser, session.tamsel, problems, pageOptions);
  return session.page;
}

// A crash of the program fails the test file that ran it, whatever its
// cases saw.
async function closeProgram(session) {
  if (session.tamsel) await session.tamsel.stop();
  if (session.browser) await session.browser.close();
  const crashed = session.tamsel ? session.tamsel.crash() : '';
  if (crashed) throw new Error(`tamsel.exe crashed while this file ran:\n${crashed}`);
}

module.exports = { startTamsel, launchBrowser, openInterface, openProgram, closeProgram, passOnboarding, playwright, windowsPathOf, waitFor, sleep, wine64 };
