// Every screen, signed out and signed in with the fake service, at the two
// window sizes the program opens at: a screenshot each, and no box whose
// content spills out of it (a label wrapping out of its button, a name cut
// with no tooltip).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeMissing, screenshotPath, waitUntil } from './harness/page.mjs';
import { hostTable, json } from './harness/screens.mjs';

const pages = useBrowser();
const SCREENS = ['home', 'disk', 'clean', 'startup', 'uninst', 'perf', 'sec', 'hw', 'diag', 'auto', 'ai', 'notif', 'settings', 'deep'];
const SIZES = [
  [1180, 780],
  [900, 600],
];
const GB = 1073741824;
const USER = { name: 'Ada Lovelace-Byron of a Very Long Family Name', email: 'ada.lovelace@example.com', has_password: true };

const replies = {
  selfPath: 'C:\\Program Files\\Tamsel\\Tamsel.exe',
  getVitals: json({ cpu: { loadPct: 23, tempC: 61 }, mem: { usedPct: 48 } }),
  getDiskFree: json({ freeGB: 61, totalGB: 238 }),
  listDrives: json([{ freeGB: 61, label: 'Windows', path: 'C:', totalGB: 238 }]),
  diskList: json({
    path: 'C:\\',
    items: [
      { name: 'Windows', path: 'C:\\Windows', dir: true, reparse: false, protected: true, bytes: 0 },
      { name: 'Users', path: 'C:\\Users', dir: true, reparse: false, protected: true, bytes: 0 },
      { name: 'A folder with a rather long name that will not fit on one line of the list', path: 'C:\\Long', dir: true, reparse: false, protected: false, bytes: 0 },
      { name: 'hiberfil.sys', path: 'C:\\hiberfil.sys', dir: false, reparse: false, protected: false, bytes: 6 * GB },
    ],
  }),
  dirSize: json({ bytes: 12 * GB }),
  cleanupSize: json({ bytes: 734003200, count: 3, files: [] }),
  startupList: json([
    { id: 'run|hkcu|Chat', name: 'Chat', path: 'C:\\Users\\Ada\\AppData\\Local\\Chat\\chat.exe', type: 'HKCU Run', on: true, impact: 'high' },
    { id: 'run|hklm32|Gone', name: 'Gone', path: 'C:\\Program Files (x86)\\Gone\\gone.exe', type: 'HKLM Run (32-bit)', on: true, impact: 'missing' },
    { id: 'folder|user|Notes.lnk', name: 'Notes', path: 'C:\\Users\\Ada\\Startup\\Notes.lnk', type: 'Startup folder', on: false, impact: 'low' },
  ]),
  uninstList: json([
    { name: 'DemoApp 3.2.1 (64-bit) with a long product name from its maker', publisher: 'Demo Software Corporation International', version: '3.2.1', sizeKb: 512000, scope: 'machine', broken: 0, regKey: 'm64|Demo', uninstall: 'C:\\Demo\\uninst.exe', quietCmd: '', installLocation: 'C:\\Demo', icon: '' },
    { name: 'Gone', publisher: 'Maker', version: '1.0', sizeKb: 900, scope: 'user', broken: 1, regKey: 'u|Gone', uninstall: 'C:\\Gone\\u.exe', quietCmd: '', installLocation: '', icon: '' },
  ]),
  hardwareInfo: json({ cpu: { vendor: 'amd', name: 'AMD Ryzen 7 7840HS w/ Radeon 780M Graphics' }, gpu: { vendor: 'nvidia', name: 'NVIDIA GeForce RTX 4060 Laptop GPU' } }),
  gpuState: json({ vendor: 'nvidia', supported: false, reason: '' }),
  listApps: json([{ pid: 4120, title: 'A game with a long window title', exe: 'C:\\Games\\game.exe' }]),
  tweakStates: json({ game_mode: true, visual_fx: false, ultimate_power: false }),
  powerPlan: 'Balanced',
  pcReport: json({
    cpu: { name: 'AMD Ryzen 7 7840HS w/ Radeon 780M Graphics', cores: 8, threads: 16, clockMHz: 3801 },
    ram: { totalGB: 32, type: 'DDR5', slotsTotal: 2, sticks: [{}, {}], ratedMHz: 5600, configMHz: 5600 },
    gpus: [{ name: 'NVIDIA GeForce RTX 4060 Laptop GPU', vramMB: 8192 }],
    disks: [{ model: 'Samsung SSD 990 PRO 1TB', sizeGB: 1000, bus: 'NVMe', healthy: true }],
    os: { name: 'Windows 11 Pro', build: '22631' },
    board: { mfr: 'Micro-Star International Co., Ltd.', model: 'MS-1234' },
    bios: { version: 'E1234IMS.10A', date: '20240115' },
    checks: [{ label: 'Disk health (SMART)', ok: true, detail: 'All drives report OK' }],
  }),
  diagFixes: '',
  diagReport: json({ score: 7.5, history: [], events: [] }),
  autoConfig: json({ alerts: true, cleanup_cats: 'temp,brow', deepclean_cats: 'temp', drives_low_pct: 10, email_reports: false, restore_point: true, scan_email: false, jobs: {} }),
  autoDue: '[]',
  aiArmed: '0',
  aiConvOn: '0',
  aiHistory: '[]',
  audioInputs: json([{ id: 'mic', name: 'Microphone Array (Realtek High Definition Audio)', default: true }]),
  audioOutputs: json([{ id: 'spk', name: 'Speakers (Realtek High Definition Audio)', default: true }]),
  notifications: json({ items: [{ id: 1, level: 'good', title: 'Scheduled cleanup done', body: 'Freed 706 MB of junk files.', ts: 1772359200, read: false }], unread: 1 }),
  deepScan: json({
    categories: [{ id: 'temp', label: 'Temporary files', cls: 'safe', bytes: 30408704, files: 12, explain: 'Files apps and installers left behind. Safe to clear.' },
      { id: 'sys', label: 'Windows & system files', cls: 'protected', bytes: 0, files: 0, explain: 'Core Windows files. Tamsel never touches these.' }],
    drive: 'C:', freeBytes: 61 * GB, healthScore: 85, totalBytes: 238 * GB, usedBytes: 177 * GB, usedPct: 74, reviewBytes: 0, safeBytes: 30408704, safeFiles: 12,
    large: [{ path: 'C:\\Users\\Ada\\Downloads\\an installer image with a very long file name.iso', bytes: 6 * GB, ext: 'iso', modified: '2025-01-01' }], old: [],
  }),
};

// Boxes whose content is larger than the box and not meant to scroll or to be
// cut with an ellipsis and a tooltip. Text cut with an ellipsis counts too
// when neither it nor its row carries a title to read the whole.
function overflowingBoxes() {
  const out = [];
  const visible = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
  };
  for (const e of document.querySelectorAll('main *, dialog[open] *')) {
    if (!visible(e)) continue;
    const style = getComputedStyle(e);
    const scrolls = (v) => v === 'auto' || v === 'scroll';
    const wide = e.scrollWidth > e.clientWidth + 1 && !scrolls(style.overflowX);
    const tall = e.scrollHeight > e.clientHeight + 1 && !scrolls(style.overflowY);
    if (!wide && !tall) continue;
    // Replaced and inline-level boxes have no scroll size of their own.
    if (['INPUT', 'SELECT', 'TEXTAREA', 'IMG', 'svg', 'OPTION', 'CANVAS'].includes(e.tagName) || style.display === 'inline') continue;
    if (wide && style.textOverflow === 'ellipsis' && !tall) {
      if (e.title || e.closest('[title]')) continue;
      out.push({ what: 'cut without a tooltip', el: describe(e), text: e.textContent.slice(0, 60) });
      continue;
    }
    out.push({ what: wide ? 'spills sideways' : 'spills downwards', el: describe(e), text: e.textContent.slice(0, 60), box: [e.clientWidth, e.clientHeight], content: [e.scrollWidth, e.scrollHeight] });
  }
  return out;

  function describe(e) {
    return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '');
  }
}

// Text below 4.5:1 against what it is drawn on (the WCAG ratio of relative
// luminances): every element that holds text of its own, coloured words and
// tags included, with see-through backgrounds laid over what is beneath.
function lowContrast() {
  const rgb = (c) => {
    const m = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(c);
    return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
  };
  const lum = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const background = (e) => {
    const layers = [];
    for (let n = e; n; n = n.parentElement) {
      const c = rgb(getComputedStyle(n).backgroundColor);
      if (!c || c.a === 0) continue;
      layers.push(c);
      if (c.a >= 0.99) break;
    }
    let bg = layers.length && layers[layers.length - 1].a >= 0.99 ? layers.pop() : rgb(getComputedStyle(document.documentElement).backgroundColor) || { r: 255, g: 255, b: 255, a: 1 };
    if (bg.a < 0.99) bg = over(bg, { r: 255, g: 255, b: 255, a: 1 });
    while (layers.length) bg = over(layers.pop(), bg);
    return bg;
  };
  const ownText = (e) => [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
  const out = [];
  for (const e of document.querySelectorAll('main *, .rail *, dialog[open] *')) {
    if (!ownText(e) || ['OPTION', 'SCRIPT', 'STYLE'].includes(e.tagName)) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || e.disabled || e.closest('[disabled]')) continue;
    if (getComputedStyle(e).visibility === 'hidden' || Number(getComputedStyle(e).opacity) === 0) continue;
    const fg = rgb(getComputedStyle(e).color);
    const bg = background(e);
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < 4.5) out.push({ el: e.className, text: e.textContent.slice(0, 40), ratio: Math.round(ratio * 100) / 100 });
  }
  return out;
}

// Form controls without an accessible name of their own: a <label> (around
// it or pointing at it), aria-labelledby, or aria-label. A placeholder is no
// name: it goes once something is typed.
function unnamedControls() {
  const out = [];
  for (const e of document.querySelectorAll('input, select, textarea')) {
    if (e.type === 'hidden') continue;
    const byLabel = [...(e.labels || [])].map((l) => l.textContent.trim()).join(' ');
    const byIds = (e.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean)
      .map((id) => (document.getElementById(id) ? document.getElementById(id).textContent.trim() : '')).join(' ');
    const name = (byIds || (e.getAttribute('aria-label') || '').trim() || byLabel).trim();
    if (!name) out.push((e.id ? '#' + e.id : '') + '[' + e.tagName.toLowerCase() + (e.type ? ' ' + e.type : '') + (e.className ? '.' + String(e.className).trim().split(/\s+/).join('.') : '') + ']' + ' in #' + (e.parentElement.closest('[id]') || { id: '' }).id);
  }
  return out;
}

// Drop-downs narrower than the words of their longest option (measured in
// the select's own font, with its padding and the arrow's room): what is
// chosen would be cut.
function cutSelects() {
  const out = [];
  const ctx = document.createElement('canvas').getContext('2d');
  for (const e of document.querySelectorAll('main select')) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const style = getComputedStyle(e);
    ctx.font = style.font;
    const words = Math.max(0, ...[...e.options].map((o) => ctx.measureText(o.textContent).width));
    const needs = words + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth) + 20;
    if (needs > r.width + 1) out.push({ el: '#' + e.id, width: Math.round(r.width), needs: Math.round(needs) });
  }
  return out;
}

// Waits until the page stops asking: the loaders of a screen have answered
// once no new command goes out for a few turns of the event loop.
async function settled(page) {
  await page.evaluate(async () => {
    let seen = -1;
    let quiet = 0;
    while (quiet < 5) {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const n = window.__fake.calls.length;
      quiet = n === seen ? quiet + 1 : 0;
      seen = n;
    }
  });
}

describe('layout of every screen', { skip: bridgeMissing }, () => {
  for (const signedIn of [false, true]) {
    test('signed ' + (signedIn ? 'in' : 'out') + ': a screenshot of every screen at both sizes, nothing spilling out of its box', async () => {
      const settings = signedIn ? { auth_token: 'tok-1', diagSent: 'x' } : { diagSent: 'x' };
      const service = signedIn
        ? {
            'GET /v1/auth/me': { json: { user: USER } },
            'GET /v1/version/latest': { json: { version: '0.0.1' } },
            'GET /v1/memory': { json: { enabled: true, facts: ['Prefers quiet fans'] } },
            'POST /v1/connections': { json: { connections: [{ service: 'slack', label: 'Team' }] } },
          }
        : {};
      const { page, context, problems } = await pages.open({
        storage: { tq_onboarded: '1' },
        bridge: hostTable(Object.assign({}, replies, { getSettings: json(settings), apiBase: signedIn ? 'https://api.tamsel.test' : '' })),
        service,
      });
      if (signedIn) await waitUntil(page, () => document.getElementById('account-text').textContent, null, (t) => t.startsWith('Ada'), 'signed in');
      const found = [];
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const screen of SCREENS) {
          await page.evaluate((s) => go(s), screen);
          await settled(page);
          const name = (signedIn ? 'signed-in' : 'signed-out') + '-' + width + 'x' + height + '-' + screen + '.png';
          await page.screenshot({ path: screenshotPath(name) });
          for (const box of await page.evaluate(overflowingBoxes)) found.push(Object.assign({ screen, size: width + 'x' + height }, box));
          for (const cut of await page.evaluate(cutSelects)) found.push(Object.assign({ screen, size: width + 'x' + height, what: 'select cut' }, cut));
          if (width === SIZES[0][0]) {
            for (const theme of ['dark', 'light']) {
              await page.evaluate((t) => document.documentElement.classList.toggle('theme-light', t === 'light'), theme);
              for (const low of await page.evaluate(lowContrast)) found.push(Object.assign({ screen, theme, what: 'contrast below 4.5:1' }, low));
            }
            await page.evaluate(() => document.documentElement.classList.remove('theme-light'));
          }
        }
      }
      // Every control of every screen, and of the dialogs the screens open,
      // is named for a screen reader.
      await page.evaluate(() => openAccountDialog());
      for (const name of await page.evaluate(unnamedControls)) found.push({ what: 'control without a name', el: name });
      await page.evaluate(() => document.getElementById('acct-dialog').close());
      assert.deepEqual(found, [], 'boxes that spill:\n' + found.map((f) => JSON.stringify(f)).join('\n'));
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('a wide window: the content takes the width instead of a narrow column', async () => {
    const { page, context } = await pages.open({ storage: { tq_onboarded: '1' }, bridge: hostTable(replies) });
    await page.setViewportSize({ width: 1920, height: 1080 });
    for (const screen of ['home', 'perf', 'settings']) {
      await page.evaluate((s) => go(s), screen);
      await settled(page);
      const [panel, main] = await page.evaluate((s) => [
        document.getElementById('screen-' + s).getBoundingClientRect().width,
        document.querySelector('main').clientWidth,
      ], screen);
      assert.ok(panel >= main - 2, screen + ': the screen is ' + panel + ' px wide in a main area of ' + main + ' px');
    }
    await context.close();
  });
});
