// The page's start-up against a fake web view and a fake service: the call
// order, signing in, arming, the timers, the daily report and the service
// address rule.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useBrowser,
  API_ORIGIN,
  bridgeCalls,
  bridgeMissing,
  deferred,
  eventually,
  pageRequests,
  waitForCall,
  waitUntil,
} from './harness/page.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const TODAY = '2026-03-01';

const pages = useBrowser();

function table(settings, extra) {
  return Object.assign(
    {
      selfPath: 'C:/Program Files/Tamsel/Tamsel.exe',
      apiBase: API_ORIGIN + '/',
      getSettings: JSON.stringify(settings),
      notifications: '{"items":[],"unread":0}',
      aiArm: '1',
      aiDisarm: '1',
      settingSet: '0',
      autoDue: '[]',
    },
    extra || {},
  );
}

// These tests follow the start-up's own calls: the dashboard's vitals, which
// the first screen polls, are left out.
const quietHome = (p) =>
  p.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
    window.homeReveal = async () => {};
  }));

const names = async (page) => (await bridgeCalls(page)).map((c) => c.name);
// What the page's timers start (bridge calls, requests) is in the page's own
// logs as soon as the clock has run: a check that nothing started needs no wait.
const started = async (page, path) => (await pageRequests(page)).filter((r) => r.endsWith(path)).length;

describe('start-up', { skip: bridgeMissing }, () => {
  test('runs its steps in order, signing in before arming', async () => {
    const me = deferred();
    const { page, problems, service } = await pages.open({
      before: quietHome,
      bridge: table({ auth_token: 'tok-1', buildTag: 'abc1234' }),
      storage: { tq_onboarded: '1' },
      clock: START,
      service: {
        'GET /v1/auth/me': async () => {
          await me.promise;
          return { json: { user: { name: 'Ada', email: 'ada@example.com' } } };
        },
        'GET /v1/version/latest': { json: { version: '1.0.23' } },
      },
    });
    await waitUntil(page, () => window.__fake.calls.length, null, (n) => n >= 3, 'the first three calls');
    await eventually(() => service.calls('GET', '/v1/auth/me').length === 1, 'the account request');
    // The account request holds everything after it.
    assert.deepEqual(await names(page), ['selfPath', 'apiBase', 'getSettings']);
    assert.equal(service.calls('GET', '/v1/auth/me').length, 1);
    assert.equal(service.calls('GET', '/v1/auth/me')[0].headers.authorization, 'Bearer tok-1');
    me.resolve();
    await waitForCall(page, 'settingSet');
    assert.deepEqual(await names(page), ['selfPath', 'apiBase', 'getSettings', 'aiArm', 'notifications', 'settingSet']);
    assert.deepEqual((await bridgeCalls(page))[5].args, ['diagSent', 'abc1234@' + TODAY]);
    assert.equal(await page.evaluate(() => SELF_EXE), 'c:\\program files\\tamsel\\tamsel.exe');
    assert.equal(await page.evaluate(() => API_BASE), API_ORIGIN);
    assert.equal(await page.locator('#account-text').textContent(), 'Ada');

    // Nothing timed has run yet; the clock stands still.
    assert.equal(service.calls('GET', '/v1/version/latest').length, 0);
    await page.clock.runFor(1199);
    assert.equal(await started(page, '/v1/version/latest'), 0);
    await page.clock.runFor(1);
    await waitUntil(page, () => 0, null, () => service.calls('GET', '/v1/version/latest').length === 1, 'the update check');
    const check = service.calls('GET', '/v1/version/latest')[0];
    assert.equal(check.headers.accept, 'application/json');
    assert.equal(check.headers.authorization, undefined, 'the version check carries no token');

    await page.clock.runFor(4000 - 1200 - 1);
    assert.ok(!(await names(page)).includes('sendDiag'));
    await page.clock.runFor(1);
    await waitForCall(page, 'sendDiag');

    await page.clock.runFor(20000 - 4000 - 1);
    assert.ok(!(await names(page)).includes('autoDue'));
    await page.clock.runFor(1);
    await waitForCall(page, 'autoDue');
    await page.clock.runFor(900000);
    await waitForCall(page, 'autoDue', 2);
    await page.clock.runFor(900000);
    await waitForCall(page, 'autoDue', 3);
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  test('arms the assistant only when not paused, onboarded and holding a token', async () => {
    const signedIn = { 'GET /v1/auth/me': { json: { user: { name: 'Ada' } } } };
    const cases = [
      { what: 'all set', settings: { auth_token: 't', paused: false }, onboarded: true, want: 'aiArm' },
      { what: 'paused "1"', settings: { auth_token: 't', paused: '1' }, onboarded: true, want: 'aiDisarm' },
      { what: 'paused 1', settings: { auth_token: 't', paused: 1 }, onboarded: true, want: 'aiDisarm' },
      { what: 'paused true', settings: { auth_token: 't', paused: true }, onboarded: true, want: 'aiDisarm' },
      { what: 'paused "yes" is not set', settings: { auth_token: 't', paused: 'yes' }, onboarded: true, want: 'aiArm' },
      { what: 'not onboarded', settings: { auth_token: 't' }, onboarded: false, want: 'aiDisarm' },
      { what: 'no token', settings: { auth_token: '' }, onboarded: true, want: 'aiDisarm' },
    ];
    for (const c of cases) {
      const { page, context } = await pages.open({
        bridge: table(c.settings),
        storage: c.onboarded ? { tq_onboarded: '1' } : {},
        clock: START,
        service: signedIn,
      });
      await waitForCall(page, 'settingSet');
      const got = (await names(page)).filter((n) => n === 'aiArm' || n === 'aiDisarm');
      assert.deepEqual(got, [c.want], c.what);
      await context.close();
    }
  });

  test('a 401 signs the user out; a network failure keeps the token', async () => {
    const rejected = await pages.open({
      bridge: table({ auth_token: 'old' }),
      storage: { tq_onboarded: '1' },
      clock: START,
      service: { 'GET /v1/auth/me': { status: 401, json: { error: 'unauthorized' } } },
    });
    await waitForCall(rejected.page, 'settingSet', 2);
    const calls = await bridgeCalls(rejected.page);
    assert.deepEqual(calls.find((c) => c.name === 'settingSet').args, ['auth_token', '']);
    assert.ok(calls.some((c) => c.name === 'aiDisarm') && !calls.some((c) => c.name === 'aiArm'));
    assert.equal(await rejected.page.evaluate(() => AUTH.token), null);
    await rejected.context.close();

    const offline = await pages.open({
      bridge: table({ auth_token: 'kept' }),
      storage: { tq_onboarded: '1' },
      clock: START,
      service: { 'GET /v1/auth/me': { abort: true } },
    });
    await waitForCall(offline.page, 'settingSet');
    const offlineCalls = await bridgeCalls(offline.page);
    assert.ok(!offlineCalls.some((c) => c.name === 'settingSet' && c.args[0] === 'auth_token'));
    assert.ok(offlineCalls.some((c) => c.name === 'aiArm'));
    assert.equal(await offline.page.evaluate(() => AUTH.token), 'kept');
    assert.equal(await offline.page.locator('#account-text').textContent(), 'Not signed in');
    await offline.context.close();

    const serverError = await pages.open({
      bridge: table({ auth_token: 'kept' }),
      storage: { tq_onboarded: '1' },
      clock: START,
      service: { 'GET /v1/auth/me': { status: 500, body: 'oops' } },
    });
    await waitForCall(serverError.page, 'settingSet');
    assert.equal(await serverError.page.evaluate(() => AUTH.token), 'kept');
    await serverError.context.close();
  });

  test('the onboarding opens only until it was finished, in the right mode', async () => {
    const cases = [
      { what: 'signed out', storage: {}, token: '', want: ['full'] },
      { what: 'signed in', storage: {}, token: 't', want: ['questions'] },
      { what: 'finished', storage: { tq_onboarded: '1' }, token: 't', want: [] },
    ];
    for (const c of cases) {
      const { page, context } = await pages.open({
        bridge: table({ auth_token: c.token }),
        storage: c.storage,
        clock: START,
        service: { 'GET /v1/auth/me': { json: { user: { name: 'Ada' } } } },
      });
      await waitForCall(page, 'settingSet');
      const shown = await page.evaluate(() => {
        const dialog = document.getElementById('onboard-dialog');
        return dialog && dialog.open ? [dialog.dataset.mode] : [];
      });
      assert.deepEqual(shown, c.want, c.what);
      await context.close();
    }
  });
});

describe('daily diagnostics report', { skip: bridgeMissing }, () => {
  test('probes side by side and sends the report with its limits', async () => {
    const longCpu = 'Processor '.repeat(20);
    const { page, problems } = await pages.open({
      before: quietHome,
      bridge: table(
        { auth_token: '' },
        {
          hardwareInfo: { delay: 150, result: JSON.stringify({ gpu: { vendor: 'x', name: 'Graphics One' }, cpu: { vendor: 'y', name: longCpu } }) },
          buildInfo: 'b'.repeat(130),
          getVitals: '{"cpu":{}}',
          getDiskFree: '',
          gpuState: { delay: 40, result: '{"supported":false}' },
          listApps: { result: null },
          startupList: '[]',
          sendDiag: '0',
        },
      ),
      clock: START,
      service: { 'GET /v1/version/latest': { json: { version: '1.0.23' } } },
    });
    await waitForCall(page, 'settingSet');
    await page.clock.runFor(4000);
    await waitForCall(page, 'hardwareInfo');
    await page.clock.runFor(150);
    await waitForCall(page, 'buildInfo');
    await page.clock.runFor(200);
    await waitForCall(page, 'startupList');
    await page.clock.runFor(200);
    await waitForCall(page, 'sendDiag');
    const calls = (await bridgeCalls(page)).map((c) => c.name);
    const from = calls.indexOf('hardwareInfo');
    assert.deepEqual(calls.slice(from), [
      'hardwareInfo',
      'buildInfo',
      'getVitals',
      'getDiskFree',
      'hardwareInfo',
      'gpuState',
      'listApps',
      'startupList',
      'sendDiag',
    ]);
    const sent = (await bridgeCalls(page)).find((c) => c.name === 'sendDiag').args;
    assert.equal(sent.length, 1);
    const report = JSON.parse(sent[0]);
    const ua = await page.evaluate(() => navigator.userAgent);
    assert.deepEqual(report, {
      v: 1,
      reason: 'startup',
      build: 'b'.repeat(120),
      os: ua.slice(0, 200),
      cpu: longCpu.slice(0, 80),
      gpu: 'Graphics One',
      probes: { vitals: true, disk: false, hardware: true, gpuState: true, apps: false, startup: true },
      timings: { hardware: 150, gpuState: 40 },
    });
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  test('one report a day per build, and none once the user switched reports off', async () => {
    const cases = [
      { what: 'already sent today', settings: { buildTag: 'abc', diagSent: 'abc@' + TODAY }, keySent: false, report: false },
      { what: 'sent yesterday', settings: { buildTag: 'abc', diagSent: 'abc@2026-02-28' }, keySent: true, report: true },
      { what: 'another build today', settings: { buildTag: 'def', diagSent: 'abc@' + TODAY }, keySent: true, report: true },
      { what: 'reports switched off', settings: { diag_beta: '0', diagSent: '' }, keySent: true, report: false },
    ];
    for (const c of cases) {
      const { page, context } = await pages.open({ bridge: table(c.settings, { sendDiag: '0' }), clock: START });
      await waitForCall(page, 'notifications');
      await page.clock.runFor(6000);
      // A report gathers its readings first; wait for it when one is due.
      if (c.report) await waitForCall(page, 'sendDiag');
      const calls = await bridgeCalls(page);
      assert.equal(calls.some((x) => x.name === 'settingSet' && x.args[0] === 'diagSent'), c.keySent, c.what);
      assert.equal(calls.some((x) => x.name === 'sendDiag'), c.report, c.what);
      if (c.what === 'reports switched off') assert.ok(!calls.some((x) => x.name === 'hardwareInfo'), c.what);
      await context.close();
    }
  });
});

describe('service address', { skip: bridgeMissing }, () => {
  test('kept or refused by the rule; a refused address reaches nothing', async () => {
    const cases = [
      { raw: API_ORIGIN + '/', want: API_ORIGIN },
      { raw: 'http://127.0.0.1:8080/x', want: 'http://127.0.0.1:8080/x' },
      { raw: 'http://localhost', want: 'http://localhost' },
      { raw: 'http://example.com', want: '' },
      { raw: 'http://localhost.evil.com', want: '' },
      { raw: 'http://localhost@evil.com', want: '' },
      { raw: 'http://127.0.0.1@evil.com', want: '' },
      { raw: '', want: '' },
    ];
    for (const c of cases) {
      const { page, context, stray, service } = await pages.open({
        bridge: table({ auth_token: 'tok' }, { apiBase: c.raw }),
        storage: { tq_onboarded: '1' },
        clock: START,
        service: { 'GET /v1/auth/me': { json: { user: { name: 'Ada' } } }, 'GET /v1/version/latest': { json: { version: '1.0.23' } } },
      });
      await waitForCall(page, 'settingSet');
      await page.clock.runFor(1300);
      if (c.want === API_ORIGIN) await eventually(() => service.requests.length >= 2, 'the two requests at the service');
      else if (c.want) await eventually(() => stray.length >= 2, 'the two stopped requests');
      else assert.deepEqual(await pageRequests(page), [], c.raw + ' started a request');
      assert.equal(await page.evaluate(() => API_BASE), c.want, c.raw);
      const reached = service.requests.map((r) => r.path).concat(stray);
      if (c.want === API_ORIGIN) {
        assert.deepEqual(service.requests.map((r) => r.path).sort(), ['/v1/auth/me', '/v1/version/latest'], c.raw);
      } else if (c.want) {
        assert.deepEqual(stray.sort(), ['GET ' + c.want + '/v1/auth/me', 'GET ' + c.want + '/v1/version/latest'], c.raw);
      } else {
        assert.deepEqual(reached, [], c.raw + ' reached the network');
        assert.equal(await page.evaluate(() => apiFetch('/v1/auth/me')), null);
        // Even a request made by hand is stopped by the page's policy.
        const blocked = await page.evaluate(() =>
          fetch('https://api.tamsel.test/v1/version/latest').then(
            () => false,
            () => true,
          ),
        );
        assert.equal(blocked, true, c.raw);
        assert.deepEqual(service.requests, [], c.raw);
      }
      await context.close();
    }
  });

  test('with a service address, connections go to it and nowhere else', async () => {
    const { page, context, stray, problems } = await pages.open({ bridge: table({}), clock: START });
    await waitForCall(page, 'settingSet');
    const result = await page.evaluate(() =>
      fetch('https://elsewhere.test/x').then(
        () => 'fetched',
        () => 'blocked',
      ),
    );
    assert.equal(result, 'blocked');
    assert.deepEqual(stray, []);
    // The refusal is the policy's, reported on the console.
    assert.ok(problems.some((p) => p.includes('Content Security Policy')), problems.join('\n'));
    await context.close();
  });
});

describe('service requests', { skip: bridgeMissing }, () => {
  test('apiFetch: JSON in and out, the token when held, and "offline" when nothing answers', async () => {
    const { page, context, service } = await pages.open({
      bridge: table({ auth_token: 'tok-9' }),
      clock: START,
      service: {
        'GET /v1/auth/me': { json: { user: { name: 'Ada' } } },
        'GET /v1/version/latest': { json: { version: '1.0.23' } },
        'POST /v1/memory': { status: 201, json: { ok: true } },
        'GET /v1/plain': { status: 200, body: 'not json' },
        'GET /v1/down': { abort: true },
        'GET /v1/list': { json: [1, 2] },
      },
    });
    await waitForCall(page, 'settingSet');
    const posted = await page.evaluate(() => apiFetch('/v1/memory', { method: 'POST', body: { clear: true } }));
    assert.deepEqual(posted, { ok: true, status: 201, data: { ok: true } });
    const sent = service.calls('POST', '/v1/memory')[0];
    assert.equal(sent.headers['content-type'], 'application/json');
    assert.equal(sent.headers.authorization, 'Bearer tok-9');
    assert.equal(sent.body, '{"clear":true}');
    assert.deepEqual(await page.evaluate(() => apiFetch('/v1/plain')), { ok: true, status: 200, data: {} });
    assert.deepEqual(await page.evaluate(() => apiFetch('/v1/missing')), { ok: false, status: 404, data: { error: 'not_found' } });
    assert.deepEqual(await page.evaluate(() => apiFetch('/v1/down')), { ok: false, status: 0, data: { error: 'offline' } });
    assert.deepEqual(await page.evaluate(() => apiFetch('/v1/list')), { ok: true, status: 200, data: [1, 2] });
    await page.evaluate(() => (AUTH.token = null));
    await page.evaluate(() => apiFetch('/v1/plain'));
    assert.equal(service.calls('GET', '/v1/plain')[1].headers.authorization, undefined);
    await context.close();
  });
});
