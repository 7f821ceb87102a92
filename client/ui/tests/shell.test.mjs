// The page frame: preview mode, navigation, native events, the settings
// switches, the badge, dialogs, the toast and outside text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, bridgeCalls, bridgeMissing, pageRequests, screenshotPath, waitForCall, waitUntil } from './harness/page.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const PLANTED = '<img src=x onerror="window.__pwned=1">';
const SCREENS = ['home', 'disk', 'clean', 'startup', 'uninst', 'perf', 'sec', 'hw', 'diag', 'auto', 'ai', 'notif', 'settings'];
const TITLES = {
  home: 'Dashboard',
  disk: 'Disk Analyzer',
  deep: 'Deep Scan',
  clean: 'Cleanup',
  startup: 'Startup',
  uninst: 'Uninstaller',
  perf: 'Performance',
  sec: 'Security',
  hw: 'Device',
  diag: 'Diagnostics',
  auto: 'Automation',
  ai: 'Tamsel AI',
  notif: 'Notifications',
  settings: 'Settings',
};

const pages = useBrowser();

function bridge(extra) {
  return Object.assign(
    {
      apiBase: '',
      getSettings: JSON.stringify({ diagSent: 'x', buildTag: '' }),
      settingSet: '0',
      notifications: '{"items":[],"unread":0}',
      notifyRead: '0',
    },
    extra || {},
  );
}

const visiblePanels = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.panel')].filter((p) => !p.hidden).map((p) => p.dataset.screen));
const litEntries = (page) => page.evaluate(() => [...document.querySelectorAll('.nav-item.active')].map((n) => n.dataset.go));

test('preview: every screen opens without a bridge, an error or a request', async () => {
  const { page, context, problems, stray } = await pages.open({ storage: { tq_onboarded: '1' } });
  assert.equal(await page.evaluate(() => typeof window.tamselCall), 'undefined');
  assert.equal(await page.evaluate(() => IN_APP), false);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('desktop')), false);
  assert.equal(await page.locator('.preview-banner').isVisible(), true);
  for (const screen of SCREENS) {
    await page.click('.nav-item[data-go="' + screen + '"]');
    assert.deepEqual(await visiblePanels(page), [screen]);
    assert.deepEqual(await litEntries(page), [screen]);
    assert.equal(await page.locator('#screen-' + screen + ' .panel-title').textContent(), TITLES[screen]);
  }
  await page.evaluate(() => go('deep'));
  assert.deepEqual(await visiblePanels(page), ['deep']);
  assert.deepEqual(await litEntries(page), ['disk']);
  // Outside the host every call answers null and the helpers stay quiet.
  assert.equal(await page.evaluate(() => tq.call('getSettings')), null);
  assert.equal(await page.evaluate(() => tq.json('getSettings')), null);
  // Both return promises that evaluate waits for; a request either started
  // would be in the page's log by then.
  await page.evaluate(() => notify('high', 't', 'b', true));
  await page.evaluate(() => sendBetaDiag('manual'));
  assert.deepEqual(await pageRequests(page), []);
  assert.deepEqual(problems, []);
  assert.deepEqual(stray, []);
  await context.close();
});

describe('inside the host', { skip: bridgeMissing }, () => {
  test('navigation lights the entry, runs the loaders in order and reports the screen', async () => {
    const loaders = ['deepReveal', 'scReveal', 'homeReveal', 'paintAiLock', 'renderHistory', 'renderMemory', 'clEnsureReal',
      'suEnsureReal', 'unReveal', 'perfReveal', 'diskResetView', 'diskReveal', 'hwReveal', 'diagReveal', 'renderAutomation',
      'renderSchedChips'];
    // Recording stand-ins for the loaders: installed before the page's script
    // (for the first screen) and again after it, over the screens' own.
    const stubLoaders = (names) => {
      window.loaderLog = window.loaderLog || [];
      for (const name of names) {
        window[name] = async () => {
          window.loaderLog.push(name);
          // A failing loader must not stop the next one.
          if (name === 'diskResetView') throw new Error('disk view broke');
        };
      }
    };
    const { page, context, problems } = await pages.open({
      bridge: bridge({ uiScreen: '1' }),
      clock: START,
      storage: { tq_onboarded: '1' },
      before: (p) =>
        p.addInitScript((names) => {
          window.loaderLog = [];
          // In place of the screens' own loaders, once the page's scripts
          // have defined them and before its start-up runs.
          document.addEventListener('DOMContentLoaded', () => {
            for (const name of names) {
              window[name] = async () => {
                window.loaderLog.push(name);
                // A failing loader must not stop the next one.
                if (name === 'diskResetView') throw new Error('disk view broke');
              };
            }
          });
        }, loaders),
    });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('desktop')), true);
    await waitForCall(page, 'settingSet');
    await page.evaluate(stubLoaders, loaders);
    assert.deepEqual(await page.evaluate(() => window.loaderLog), ['homeReveal'], 'the first screen loads too');
    const expected = {
      home: ['homeReveal'],
      disk: ['diskResetView', 'diskReveal'],
      clean: ['clEnsureReal', 'renderSchedChips'],
      startup: ['suEnsureReal'],
      uninst: ['unReveal'],
      perf: ['perfReveal'],
      sec: ['scReveal', 'renderSchedChips'],
      hw: ['hwReveal', 'renderSchedChips'],
      diag: ['diagReveal'],
      auto: ['renderAutomation'],
      ai: ['paintAiLock', 'renderHistory'],
      settings: ['renderMemory'],
    };
    for (const [screen, want] of Object.entries(expected)) {
      await page.evaluate(() => (window.loaderLog = []));
      const before = (await bridgeCalls(page)).length;
      await page.click('.nav-item[data-go="' + screen + '"]');
      await waitUntil(page, () => window.loaderLog.length, null, (n) => n >= want.length, screen + ' loaders');
      assert.deepEqual(await page.evaluate(() => window.loaderLog), want, screen);
      assert.deepEqual((await bridgeCalls(page)).slice(before), [{ name: 'uiScreen', args: [screen] }], screen);
      assert.deepEqual(await litEntries(page), [screen]);
    }
    await page.evaluate(() => (window.loaderLog = []));
    await page.evaluate(() => go('deep'));
    await waitUntil(page, () => window.loaderLog.length, null, (n) => n >= 1, 'deep loader');
    assert.deepEqual(await page.evaluate(() => window.loaderLog), ['deepReveal']);
    assert.deepEqual(await litEntries(page), ['disk']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the notifications screen lists items as text, marks them read, and the badge follows', async () => {
    const items = [
      { body: PLANTED, id: 3, level: 'high', read: false, title: 'Threat ' + PLANTED, ts: Math.floor(START / 1000) - 120 },
      { body: '', id: 2, level: 'warning', read: false, title: 'Odd level', ts: Math.floor(START / 1000) - 86400 },
      { body: 'Freed 1.2 GB of junk files.', id: 1, level: 'good', read: true, title: 'Scheduled cleanup done', ts: 0 },
    ];
    const { page, context, problems } = await pages.open({
      bridge: bridge({
        notifications: { results: ['{"items":[],"unread":5}', JSON.stringify({ items, unread: 2 }), '{"items":[],"unread":0}'] },
        uiScreen: '1',
        notifyPush: '1',
        trayNotify: '1',
        notifyClear: '0',
      }),
      clock: START,
      storage: { tq_onboarded: '1' },
    });
    await waitForCall(page, 'notifications');
    await waitUntil(page, () => document.getElementById('nav-badge').textContent, null, (t) => t === '5', 'badge 5');
    await page.click('.nav-item[data-go="notif"]');
    await waitForCall(page, 'notifications', 3);
    const tail = (await bridgeCalls(page)).slice(-4).map((c) => c.name);
    assert.deepEqual(tail, ['notifications', 'uiScreen', 'notifyRead', 'notifications']);
    assert.equal(await page.locator('#nav-badge').isHidden(), true);
    assert.deepEqual(await page.locator('#notif-list .notif-title').allTextContents(), ['Threat ' + PLANTED, 'Odd level', 'Scheduled cleanup done']);
    assert.deepEqual(await page.locator('#notif-list .notif-body').allTextContents(), [PLANTED, 'Freed 1.2 GB of junk files.']);
    assert.deepEqual(await page.locator('#notif-list .notif-time').allTextContents(), ['2 min ago', 'yesterday', (20513) + ' days ago']);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('.notif-dot')].map((d) => d.className)),
      ['notif-dot level-high', 'notif-dot level-info', 'notif-dot level-good'],
    );
    assert.equal(await page.locator('#notif-empty').isHidden(), true);

    // notify(): the push, the balloon when asked, then the badge.
    await page.evaluate(() => window.__fake.set('notifications', '{"items":[],"unread":150}'));
    const before = (await bridgeCalls(page)).length;
    await page.evaluate(() => notify('med', 'Low disk', 'C: is nearly full', true));
    assert.deepEqual((await bridgeCalls(page)).slice(before), [
      { name: 'notifyPush', args: ['med', 'Low disk', 'C: is nearly full'] },
      { name: 'trayNotify', args: ['Low disk', 'C: is nearly full'] },
      { name: 'notifications', args: [] },
    ]);
    assert.equal(await page.locator('#nav-badge').textContent(), '99+');
    await page.evaluate(() => notify('info', 'Quiet', '', false));
    assert.ok(!(await bridgeCalls(page)).slice(-2).some((c) => c.name === 'trayNotify'));

    await page.evaluate(() => window.__fake.set('notifications', '{"items":[],"unread":0}'));
    await page.click('#notif-clear');
    await waitUntil(page, () => !document.getElementById('notif-empty').hidden, null, (v) => v, 'the empty list');
    assert.equal(await page.locator('#notif-list li').count(), 0);
    assert.equal(await page.locator('#nav-badge').isHidden(), true);
    assert.equal(await page.locator('img:not(.brand-logo)').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('native events: "go" shows a screen, even an unknown one; "refresh" redraws', async () => {
    const { page, context, problems } = await pages.open({
      bridge: bridge({
        uiScreen: '1',
        getSettings: { results: [JSON.stringify({ diagSent: 'x', sound_cues: '1' }), JSON.stringify({ sound_cues: '0', diag_beta: 1 })] },
      }),
      clock: START,
      storage: { tq_onboarded: '1' },
    });
    await waitForCall(page, 'settingSet');
    // Recording stand-ins over the screens' own redraws.
    await page.evaluate(() => {
      window.redrawn = [];
      window.renderAutomation = () => window.redrawn.push('renderAutomation');
      window.renderSchedChips = () => window.redrawn.push('renderSchedChips');
    });
    await page.evaluate(() => window.__fake.push({ __tqev: 'go', screen: 'sec' }));
    await waitForCall(page, 'uiScreen');
    assert.deepEqual(await visiblePanels(page), ['sec']);
    assert.deepEqual(await litEntries(page), ['sec']);

    await page.evaluate(() => window.__fake.push({ __tqev: 'go', screen: 'nowhere' }));
    await waitForCall(page, 'uiScreen', 2);
    assert.deepEqual(await visiblePanels(page), []);
    assert.deepEqual(await litEntries(page), []);
    assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'uiScreen').map((c) => c.args), [['sec'], ['nowhere']]);

    await page.evaluate(() => (window.redrawn = []));
    assert.equal(await page.locator('input[data-setting="sound_cues"]').isChecked(), true);
    await page.evaluate(() => window.__fake.push({ __tqev: 'refresh' }));
    await waitForCall(page, 'getSettings', 2);
    await waitUntil(page, () => document.querySelector('input[data-setting="sound_cues"]').checked, null, (c) => c === false, 'sound_cues off');
    assert.deepEqual(await page.evaluate(() => window.redrawn.sort()), ['renderAutomation', 'renderSchedChips']);
    assert.equal(await page.evaluate(() => SETTINGS.diag_beta), 1);

    const count = (await bridgeCalls(page)).length;
    await page.evaluate(() => window.__fake.push({ __tqev: 'elsewhere', screen: 'home' }));
    await page.evaluate(() => window.__fake.push({ __tqev: 'go' }));
    // Events are handled while they are delivered, inside the evaluate.
    assert.equal((await bridgeCalls(page)).length, count, 'other events do nothing');
    assert.deepEqual(await visiblePanels(page), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('settings switches follow the stored values and send their changes', async () => {
    const stored = { start_with_windows: '0', sound_cues: 0, notifications: false, auto_update: '1', screen_mic_consent: 1, crash_reports: 'yes', diagSent: 'x' };
    const { page, context } = await pages.open({ bridge: bridge({ getSettings: JSON.stringify(stored) }), clock: START, storage: { tq_onboarded: '1' } });
    await waitForCall(page, 'settingSet');
    const state = () => page.evaluate(() => [...document.querySelectorAll('input[data-setting]')].map((i) => [i.dataset.setting, i.checked]));
    assert.deepEqual(await state(), [
      ['start_with_windows', false],
      ['sound_cues', false],
      ['notifications', false],
      ['auto_update', true],
      ['screen_mic_consent', true],
      ['crash_reports', true], // "yes" says neither: the built-in state stays
      ['diag_beta', true], // absent: built-in
    ]);
    await page.click('.nav-item[data-go="settings"]');
    await page.screenshot({ path: screenshotPath('settings.png') });
    const before = (await bridgeCalls(page)).length;
    await page.click('input[data-setting="diag_beta"]');
    await page.click('input[data-setting="start_with_windows"]');
    await waitUntil(page, () => window.__fake.calls.length, null, (n) => n >= before + 2, 'two settingSet calls');
    const sets = (await bridgeCalls(page)).slice(before).filter((c) => c.name === 'settingSet').map((c) => c.args);
    assert.deepEqual(sets, [['diag_beta', '0'], ['start_with_windows', '1']]);
    assert.deepEqual(await page.evaluate(() => [SETTINGS.diag_beta, SETTINGS.start_with_windows]), ['0', '1']);
    await context.close();
  });
});

test('rail and theme come from local storage and are kept there', async () => {
  const { page, context } = await pages.open({ storage: { tq_nav_rail: '1', tq_theme: 'light', tq_onboarded: '1' } });
  const root = () => page.evaluate(() => [...document.documentElement.classList].sort());
  assert.deepEqual(await root(), ['rail-collapsed', 'theme-light']);
  await page.click('#rail-toggle');
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_nav_rail')), '0');
  assert.deepEqual(await root(), ['theme-light']);
  await page.click('.nav-item[data-go="settings"]');
  await page.selectOption('#theme-select', 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('tq_theme')), 'dark');
  assert.deepEqual(await root(), []);
  await page.reload();
  assert.deepEqual(await root(), []);
  assert.equal(await page.locator('#rail-switch').isChecked(), false);
  await context.close();
});

test('the confirmation dialog answers true only for its confirm button', async () => {
  const { page, context, problems } = await pages.open({ storage: { tq_onboarded: '1' } });
  const ask = () =>
    page.evaluate(() => {
      window.answer = undefined;
      tqConfirm('Delete ' + '<b>x</b>', 'Really? <img src=x onerror="window.__pwned=1">', 'Delete').then((a) => (window.answer = a));
    });
  const answer = () => waitUntil(page, () => window.answer, null, (a) => a !== undefined, 'the answer');

  await ask();
  assert.equal(await page.locator('#confirm-title').textContent(), 'Delete <b>x</b>');
  assert.equal(await page.locator('#confirm-ok').textContent(), 'Delete');
  await page.screenshot({ path: screenshotPath('confirm-dialog.png') });
  await page.click('#confirm-ok');
  assert.equal(await answer(), true);

  await ask();
  await page.click('#confirm-cancel');
  assert.equal(await answer(), false);

  await ask();
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await page.evaluate(() => document.getElementById('confirm-dialog').open), false);

  // A second question replaces the first, which is answered false.
  const first = page.evaluate(() => tqConfirm('One', '', 'Go'));
  await page.evaluate(() => {
    window.answer = undefined;
    tqConfirm('Two', '', 'Go').then((a) => (window.answer = a));
  });
  assert.equal(await first, false);
  await page.click('#confirm-ok');
  assert.equal(await answer(), true);

  assert.equal(await page.locator('img:not(.brand-logo)').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a toast shows one line as text for 2600 ms, a new one replacing it', async () => {
  const { page, context } = await pages.open({ clock: START, storage: { tq_onboarded: '1' } });
  const shown = () => page.evaluate(() => document.getElementById('toast').classList.contains('show'));
  await page.evaluate((t) => toast('Saved ' + t), PLANTED);
  assert.equal(await page.locator('#toast').textContent(), 'Saved ' + PLANTED);
  await page.clock.runFor(2000);
  await page.evaluate(() => toast('Second'));
  await page.clock.runFor(2000);
  assert.equal(await shown(), true, 'the new toast keeps its full time');
  assert.equal(await page.locator('#toast').textContent(), 'Second');
  await page.clock.runFor(600);
  assert.equal(await shown(), false);
  assert.equal(await page.locator('img:not(.brand-logo)').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await context.close();
});

test('the home frame, signed in, with unread notifications', { skip: bridgeMissing }, async () => {
  const { page, context, problems } = await pages.open({
    bridge: bridge({
      apiBase: 'https://api.tamsel.test',
      getSettings: JSON.stringify({ auth_token: 't', diagSent: 'x' }),
      notifications: '{"items":[],"unread":5}',
      aiArm: '1',
    }),
    storage: { tq_onboarded: '1' },
    clock: START,
    service: {
      'GET /v1/auth/me': { json: { user: { name: 'Ada ' + PLANTED } } },
      'GET /v1/version/latest': { json: { version: '1.0.23' } },
    },
  });
  await waitUntil(page, () => document.getElementById('nav-badge').textContent, null, (t) => t === '5', 'badge');
  assert.equal(await page.locator('#account-text').textContent(), 'Ada ' + PLANTED);
  assert.equal(await page.locator('img:not(.brand-logo)').count(), 0);
  await page.screenshot({ path: screenshotPath('home.png') });
  assert.deepEqual(problems, []);
  await context.close();
});
