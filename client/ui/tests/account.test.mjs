// The account calls of the page and the assistant screen, against a fake web
// view and a fake service, with the page's clock held by the test.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, API_ORIGIN, bridgeCalls, bridgeMissing, eventually, pageRequests, waitForCall, waitUntil } from './harness/page.mjs';

const START = new Date('2026-03-01T10:00:00Z');
const pages = useBrowser();
const USER = { name: 'Ada <b>L</b>', email: 'ada@example.com', has_password: true };

function table(settings, extra) {
  return Object.assign(
    {
      selfPath: 'C:\\Program Files\\Tamsel\\Tamsel.exe',
      apiBase: API_ORIGIN,
      getSettings: JSON.stringify(settings || {}),
      notifications: '{"items":[],"unread":0}',
      settingSet: '0',
      aiArm: '1',
      aiDisarm: '1',
      autoDue: '[]',
    },
    extra || {},
  );
}

async function openPage(options) {
  const opened = await pages.open(
    Object.assign({ clock: START }, options, { storage: Object.assign({ tq_onboarded: '1' }, options.storage || {}) }),
  );
  await waitForCall(opened.page, 'settingSet');
  return opened;
}

const message = (page) => page.locator('#acct-message').textContent();
async function fillAndSubmit(page, email, password, button = '#acct-login') {
  await page.evaluate(() => openAccountDialog());
  await page.fill('#acct-email', email);
  await page.fill('#acct-password', password);
  // A new account accepts the terms first.
  if (button === '#acct-signup') await page.check('#acct-terms');
  await page.click(button);
}

describe('signing in', { skip: bridgeMissing }, () => {
  test('a 7-character password or an address without @ sends nothing', async () => {
    const { page, service } = await openPage({ bridge: table() });
    for (const [email, password] of [
      ['ada@example.com', '1234567'],
      ['ada.example.com', '12345678'],
    ]) {
      await fillAndSubmit(page, email, password, '#acct-signup');
      assert.equal(await message(page), 'Enter a valid email and a password of at least 8 characters.');
    }
    assert.equal(service.requests.filter((r) => r.method === 'POST').length, 0);
  });

  test('a service that cannot be reached is never worded as wrong details', async () => {
    const { page } = await openPage({ bridge: table(), service: { 'POST /v1/auth/login': { abort: true }, 'POST /v1/auth/signup': { status: 503, json: {} } } });
    await fillAndSubmit(page, 'ada@example.com', 'long-enough');
    await waitUntil(page, () => document.getElementById('acct-message').textContent, null, (t) => t !== '', 'the message');
    assert.equal(await message(page), 'Tamsel’s service could not be reached. Check that this PC is online, then try again.');
    await page.fill('#acct-password', 'long-enough');
    await page.evaluate(() => (document.getElementById('acct-message').textContent = ''));
    await page.check('#acct-terms');
    await page.click('#acct-signup');
    await waitUntil(page, () => document.getElementById('acct-message').textContent, null, (t) => t !== '', 'the message');
    assert.equal(await message(page), 'Tamsel’s service could not be reached. Check that this PC is online, then try again.');
  });

  for (const method of ['email', 'totp']) {
    test('a second factor by ' + method + ': the code dialog, a short code refused, then verified and signed in', async () => {
      const { page, service } = await openPage({
        bridge: table(),
        service: {
          'POST /v1/auth/login': { json: { mfa_required: true, method, mfa_token: 'mfa-1', email_hint: 'a***@example.com' } },
          'POST /v1/auth/mfa/resend': { json: { ok: true } },
          'POST /v1/auth/mfa/verify': (r) =>
            JSON.parse(r.body).code === '123456' ? { json: { token: 'tok-9', user: USER } } : { status: 401, json: { message: 'Wrong code' } },
          'POST /v1/connections': { json: { connections: [] } },
        },
      });
      await fillAndSubmit(page, 'ada@example.com', 'long-enough');
      await waitUntil(page, () => !document.getElementById('acct-mfa').hidden, null, (v) => v, 'the code dialog');
      assert.deepEqual(JSON.parse(service.calls('POST', '/v1/auth/login')[0].body), { email: 'ada@example.com', password: 'long-enough', terms_accepted: true });
      const hint = await page.locator('#acct-mfa-hint').textContent();
      if (method === 'email') {
        assert.equal(hint, 'We sent a code to a***@example.com.');
        assert.equal(await page.locator('#acct-resend').isVisible(), true);
        await page.click('#acct-resend');
        await waitUntil(page, () => document.getElementById('acct-message').textContent, null, (t) => t !== '', 'the resend');
        assert.equal(await message(page), 'New code sent - check your email.');
      } else {
        assert.match(hint, /backup codes/);
        assert.equal(await page.locator('#acct-resend').isVisible(), false);
      }
      await page.fill('#acct-code', '12345');
      await page.click('#acct-verify');
      assert.equal(await message(page), 'Enter the 6-digit code.');
      await page.fill('#acct-code', '654321');
      await page.click('#acct-verify');
      await waitUntil(page, () => document.getElementById('acct-message').textContent, null, (t) => t === 'Wrong code', 'the service message');
      await page.fill('#acct-code', '123456');
      await page.click('#acct-verify');
      await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === 'Signed in.', 'signed in');
      assert.deepEqual(JSON.parse(service.calls('POST', '/v1/auth/mfa/verify')[1].body), { mfa_token: 'mfa-1', code: '123456' });
      const calls = await bridgeCalls(page);
      assert.ok(calls.some((c) => c.name === 'settingSet' && c.args[0] === 'auth_token' && c.args[1] === 'tok-9'));
      assert.equal(await page.evaluate(() => localStorage.getItem('tq_onboarded')), '1');
      assert.equal(await page.locator('#account-text').textContent(), 'Ada <b>L</b>');
      // The short code never left the page.
      assert.equal(service.calls('POST', '/v1/auth/mfa/verify').length, 2);
    });
  }

  test('Google: disabled with the reason beside it in a build without it, then a cancelled sign-in; neither reaches the service', async () => {
    const done = JSON.stringify({ state: 'done', proof: '' });
    const { page, service } = await openPage({ bridge: table({}, { googleReady: { results: ['0', '1'] }, googleSignIn: '1', googleSignInStatus: done }) });
    await page.evaluate(() => openAccountDialog());
    await waitForCall(page, 'googleReady');
    await waitUntil(page, () => document.getElementById('acct-google-note').textContent, null, (t) => t !== '', 'the reason');
    assert.equal(await page.locator('#acct-google').isDisabled(), true);
    assert.equal(await page.locator('#acct-google-note').textContent(), 'Google sign-in isn’t enabled in this build yet. Use email for now.');
    assert.equal(await page.locator('#acct-google-note').isVisible(), true);
    await page.evaluate(() => document.getElementById('acct-dialog').close());
    // A build whose sign-in client is set up offers it.
    await page.evaluate(() => openAccountDialog());
    await waitForCall(page, 'googleReady', 2);
    await waitUntil(page, () => document.getElementById('acct-google').disabled, null, (d) => d === false, 'offered');
    assert.equal(await page.locator('#acct-google-note').isVisible(), false);
    await page.click('#acct-google');
    await waitForCall(page, 'googleSignIn');
    await waitUntil(page, () => document.getElementById('acct-message').textContent, null, (t) => t.includes('cancelled'), 'the text');
    assert.equal(await message(page), 'Google sign-in was cancelled or didn’t complete.');
    assert.equal(service.calls('POST', '/v1/auth/google').length, 0);
  });

  test('Google: the browser sign-in is polled until it ends, and its proof goes to the service as it came', async () => {
    const proof = JSON.stringify({ code: '4/ab', code_verifier: 'ver', redirect_uri: 'http://127.0.0.1:5' });
    const { page, service } = await openPage({
      bridge: table({}, {
        googleReady: '1',
        googleSignIn: '1',
        googleSignInStatus: { results: [JSON.stringify({ state: 'running' }), JSON.stringify({ state: 'done', proof })] },
      }),
      service: { 'POST /v1/auth/google': { json: { token: 'tok-g', user: USER } }, 'POST /v1/connections': { json: { connections: [] } } },
    });
    await page.evaluate(() => openAccountDialog());
    await page.click('#acct-google');
    await waitForCall(page, 'googleSignInStatus');
    // The next look waits for the page's clock.
    await page.clock.runFor(500);
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t === 'Signed in with Google.', 'signed in');
    const calls = (await bridgeCalls(page)).map((c) => c.name).filter((n) => n.startsWith('google'));
    // Opening the dialog asks whether the sign-in is offered; the click asks again.
    assert.deepEqual(calls, ['googleReady', 'googleReady', 'googleSignIn', 'googleSignInStatus', 'googleSignInStatus']);
    assert.deepEqual(service.calls('POST', '/v1/auth/google').map((r) => r.body), [proof]);
  });

  test('creating an account waits for the terms to be accepted, and says so; logging in does not', async () => {
    const { page, service } = await openPage({ bridge: table(), service: { 'POST /v1/auth/signup': { json: { token: 'tok-1', user: USER } } } });
    await page.evaluate(() => openAccountDialog());
    assert.equal(await page.locator('#acct-signup').isDisabled(), true);
    assert.equal(await page.locator('#acct-login').isDisabled(), false);
    assert.equal(await page.locator('#acct-signup-note').textContent(), 'Tick “I accept the terms of use” to create an account.');
    await page.fill('#acct-email', 'ada@example.com');
    await page.fill('#acct-password', 'long-enough');
    await page.check('#acct-terms');
    assert.equal(await page.locator('#acct-signup-note').isVisible(), false);
    await page.click('#acct-signup');
    await waitUntil(page, () => document.getElementById('acct-dialog').open, null, (o) => !o, 'signed up');
    assert.deepEqual(JSON.parse(service.calls('POST', '/v1/auth/signup')[0].body), { email: 'ada@example.com', password: 'long-enough', terms_accepted: true });
  });

  test('two-factor: only the half of the pair that applies, from what the sign-in showed', async () => {
    for (const [mfa, shown, hiddenId, state] of [
      [false, '#acct-mfa-on', '#acct-mfa-off', 'Two-factor is off. Set up a way to get codes, then turn it on.'],
      [true, '#acct-mfa-off', '#acct-mfa-on', 'Two-factor is on for this account.'],
    ]) {
      const { page, context } = await openPage({
        bridge: table(),
        service: {
          'POST /v1/auth/login': { json: mfa ? { mfa_required: true, method: 'totp', mfa_token: 'm' } : { token: 'tok-1', user: USER } },
          'POST /v1/auth/mfa/verify': { json: { token: 'tok-1', user: USER } },
          'POST /v1/auth/mfa/disable': { json: { disabled: true } },
          'GET /v1/memory': { json: { enabled: true, facts: [] } },
          'POST /v1/connections': { json: { connections: [] } },
        },
      });
      await fillAndSubmit(page, 'ada@example.com', 'long-enough');
      if (mfa) {
        await waitUntil(page, () => !document.getElementById('acct-mfa').hidden, null, (v) => v, 'the code dialog');
        await page.fill('#acct-code', '123456');
        await page.click('#acct-verify');
      }
      await waitUntil(page, () => document.getElementById('acct-dialog').open, null, (o) => !o, 'signed in');
      await page.evaluate(() => go('settings'));
      await waitUntil(page, () => !!document.getElementById('acct-mfa-state'), null, (v) => v, 'the account card');
      assert.equal(await page.locator(shown).isVisible(), true, shown);
      assert.equal(await page.locator(hiddenId).isVisible(), false, hiddenId);
      assert.equal(await page.locator('#acct-mfa-state').textContent(), state);
      if (mfa) {
        await page.fill('#acct-mfa-code', 'long-enough');
        await page.click('#acct-mfa-off');
        await waitUntil(page, () => document.getElementById('acct-mfa-text').textContent, null, (t) => t === 'Two-factor turned off.', 'turned off');
        assert.equal(await page.locator('#acct-mfa-on').isVisible(), true);
        assert.equal(await page.locator('#acct-mfa-off').isVisible(), false);
      }
      await context.close();
    }
  });

  test('the memory seed: sent after sign-in, kept for later when it fails, sent once when it succeeds', async () => {
    let seedStatus = 500;
    const { page, service } = await openPage({
      bridge: table(),
      storage: { tq_profile: JSON.stringify({ name: 'Ada', use: 'work', skill: 'pro' }) },
      service: {
        'POST /v1/auth/login': { json: { token: 'tok-1', user: USER } },
        'POST /v1/memory': () => ({ status: seedStatus, json: {} }),
      },
    });
    const signInOnce = async (n) => {
      await fillAndSubmit(page, 'ada@example.com', 'long-enough');
      await waitUntil(page, () => document.getElementById('acct-dialog').open, null, (o) => !o, 'signed in ' + n);
    };
    await signInOnce(1);
    assert.equal(service.calls('POST', '/v1/memory').length, 1);
    assert.deepEqual(JSON.parse(service.calls('POST', '/v1/memory')[0].body), {
      seed: ['Prefers to be called Ada.', 'Uses this PC mainly for work.', 'A power user - give full detail and controls.'],
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('tq_profile_seeded')), null);
    seedStatus = 200;
    await signInOnce(2);
    assert.equal(service.calls('POST', '/v1/memory').length, 2);
    assert.equal(await page.evaluate(() => localStorage.getItem('tq_profile_seeded')), '1');
    await signInOnce(3);
    assert.equal(service.calls('POST', '/v1/memory').length, 2);
  });
});

describe('the account on the settings screen', { skip: bridgeMissing }, () => {
  const signedIn = (extra) =>
    Object.assign(
      {
        'GET /v1/auth/me': { json: { user: USER } },
        'GET /v1/memory': { json: { enabled: true, facts: ['Likes <i>quiet</i> fans'] } },
        'POST /v1/connections': { json: { connections: [{ service: 'slack', label: 'Team <b>X</b>' }, { service: 'google', label: 'google' }] } },
      },
      extra || {},
    );

  test('signed in but the service is unreachable: memory and connections say so instead of "Nothing yet" and "Not connected"', async () => {
    const { page } = await openPage({
      bridge: table({ auth_token: 'tok-1' }),
      service: { 'GET /v1/auth/me': { json: { user: USER } }, 'GET /v1/memory': { abort: true }, 'POST /v1/connections': { abort: true } },
    });
    await page.evaluate(() => go('settings'));
    await waitUntil(page, () => document.getElementById('connect-card').textContent, null, (t) => t.includes('could not be reached'), 'the connections card');
    const offline = 'Tamsel’s service could not be reached. Check that this PC is online, then try again.';
    assert.equal(await page.locator('#memory-card .care-sub').textContent(), offline);
    assert.equal(await page.locator('#connect-card .care-sub').textContent(), offline);
    assert.equal(await page.locator('#connect-list').count(), 0);
    assert.doesNotMatch(await page.locator('#memory-card').textContent(), /Nothing yet/);
  });

  test('memory and connections as text; connecting opens the link and refreshes exactly 20 times, 3 s apart', async () => {
    const { page, service } = await openPage({
      bridge: table({ auth_token: 'tok-1' }, { openURL: '1' }),
      service: signedIn({ 'POST /v1/connect/start': { json: { url: 'https://link.example/notion' } } }),
    });
    await page.evaluate(() => go('settings'));
    await waitUntil(page, () => document.querySelectorAll('#connect-list li').length, null, (n) => n === 7, 'the services');
    assert.deepEqual(await page.locator('#memory-list li').allTextContents(), ['Likes <i>quiet</i> fans']);
    assert.deepEqual(await page.locator('#connect-list .care-row-sub').allTextContents(), [
      'Connected',
      'Not connected',
      'Not connected',
      'Connected: Team <b>X</b>',
      'Not connected',
      'Not connected',
      'Not connected',
    ]);
    assert.equal(await page.locator('#memory-card i, #connect-card b').count(), 0);
    const before = service.calls('POST', '/v1/connections').length;
    await page.locator('#connect-list li[data-service="notion"] button').click();
    await waitForCall(page, 'openURL');
    assert.deepEqual((await bridgeCalls(page)).find((c) => c.name === 'openURL').args, ['https://link.example/notion']);
    assert.deepEqual(JSON.parse(service.calls('POST', '/v1/connect/start')[0].body), { service: 'notion' });
    // A refresh starts its request inside the timer, so the page's own log
    // shows it (or its absence) as soon as the clock has run.
    const refreshes = async () => (await pageRequests(page)).filter((r) => r === 'POST ' + API_ORIGIN + '/v1/connections').length;
    const started = await refreshes();
    for (let i = 1; i <= 20; i++) {
      await page.clock.runFor(2999);
      assert.equal(await refreshes(), started + i - 1, 'before refresh ' + i);
      await page.clock.runFor(1);
      assert.equal(await refreshes(), started + i, 'refresh ' + i);
      // The page gives up on a request after 30 s of its own clock: the
      // service must have it before that clock is run on, or a slow machine
      // sees it cut off.
      await eventually(() => service.calls('POST', '/v1/connections').length === before + i, 'refresh ' + i + ' at the service');
    }
    await page.clock.runFor(30000);
    assert.equal(await refreshes(), started + 20);
    await eventually(() => service.calls('POST', '/v1/connections').length === before + 20, 'the 20 refreshes at the service');
  });

  test('deleting the account asks first; declined sends nothing, confirmed deletes and signs out', async () => {
    const { page, service } = await openPage({
      bridge: table({ auth_token: 'tok-1' }),
      service: signedIn({ 'POST /v1/account/delete': { json: { ok: true } } }),
    });
    await page.evaluate(() => go('settings'));
    await waitUntil(page, () => !!document.getElementById('acct-delete'), null, (v) => v, 'the delete button');
    await page.click('#acct-delete');
    await waitUntil(page, () => document.getElementById('confirm-dialog').open, null, (o) => o, 'the question');
    await page.click('#confirm-cancel');
    await page.click('#acct-delete');
    await waitUntil(page, () => document.getElementById('confirm-dialog').open, null, (o) => o, 'the question');
    assert.equal(service.calls('POST', '/v1/account/delete').length, 0);
    await page.click('#confirm-ok');
    await waitUntil(page, () => document.getElementById('toast').textContent, null, (t) => t.includes('deleted'), 'the toast');
    assert.equal(await page.locator('#toast').textContent(), 'Your account and all your data were deleted.');
    assert.equal(service.calls('POST', '/v1/account/delete').length, 1);
    const calls = await bridgeCalls(page);
    assert.ok(calls.some((c) => c.name === 'settingSet' && c.args[0] === 'auth_token' && c.args[1] === ''));
    assert.ok(calls.some((c) => c.name === 'aiDisarm'));
    assert.equal(await page.evaluate(() => AUTH.token), null);
  });

  test('the profile picture is a 160 x 160 JPEG, centred and cropped', async () => {
    const { page } = await openPage({ bridge: table() });
    const result = await page.evaluate(async () => {
      const source = document.createElement('canvas');
      source.width = 400;
      source.height = 200;
      const g = source.getContext('2d');
      g.fillStyle = '#ff0000';
      g.fillRect(0, 0, 400, 200);
      g.fillStyle = '#0000ff';
      g.fillRect(100, 0, 200, 200);
      const img = new Image();
      img.src = source.toDataURL('image/png');
      await img.decode();
      const url = avatarDataUrl(img);
      const bytes = atob(url.slice(url.indexOf(',') + 1));
      const out = new Image();
      out.src = url;
      await out.decode();
      const check = document.createElement('canvas');
      check.width = 160;
      check.height = 160;
      const c = check.getContext('2d');
      c.drawImage(out, 0, 0);
      const px = (x, y) => Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3));
      return { prefix: url.slice(0, 23), soi: [bytes.charCodeAt(0), bytes.charCodeAt(1)], w: out.naturalWidth, h: out.naturalHeight, left: px(2, 80), right: px(157, 80) };
    });
    assert.equal(result.prefix, 'data:image/jpeg;base64,');
    assert.deepEqual(result.soi, [0xff, 0xd8]);
    assert.deepEqual([result.w, result.h], [160, 160]);
    // The middle 200 x 200 (blue) covers the square: no red at the edges.
    for (const [r, , b] of [result.left, result.right]) assert.ok(b > 200 && r < 60, JSON.stringify(result));
  });
});

describe('first run', { skip: bridgeMissing }, () => {
  test('each onboarding question keeps a visible label once it is answered', async () => {
    const { page } = await openPage({ bridge: table() });
    await page.evaluate(() => openOnboarding('questions'));
    await page.waitForSelector('#onboard-dialog[open]');
    await page.fill('#onboard-name', 'Ada');
    for (const select of await page.locator('#onboard-dialog select').all()) await select.selectOption({ index: 1 });
    const labels = await page.locator('#onboard-dialog .onboard-label').evaluateAll((l) => l.filter((e) => e.getBoundingClientRect().height > 0).map((e) => e.textContent));
    assert.deepEqual(labels, ['What should Tamsel call you?', 'What do you use this PC for most?', 'What bothers you most?', 'How much detail do you want?']);
    // The label names its control for assistive technology too.
    assert.equal(await page.getByLabel('What bothers you most?').inputValue(), 'slow');
  });
});

describe('assistant screen', { skip: bridgeMissing }, () => {
  test('a build without voice shows "not available" and offers nothing that cannot work; polls every 2 s only while shown', async () => {
    const { page } = await openPage({
      bridge: table({ auth_token: 'tok-1' }, { aiArm: '', aiArmed: '0', aiConvOn: '0', aiHistory: '[]', audioInputs: '', audioOutputs: '' }),
      service: { 'GET /v1/auth/me': { json: { user: USER } } },
    });
    await page.evaluate(() => go('ai'));
    await waitForCall(page, 'aiArmed');
    assert.equal(await page.locator('#ai-mic').textContent(), 'Not available');
    assert.equal(await page.locator('#ai-mic').isDisabled(), true);
    // The switch never reads "active", and the controls that cannot work are off, with the reason.
    assert.equal(await page.locator('#ai-power-title').textContent(), 'Tamsel AI is off');
    assert.equal(await page.locator('#ai-power').isChecked(), false);
    assert.equal(await page.locator('#ai-arm').isDisabled(), true);
    assert.equal(await page.locator('#ai-conv').isDisabled(), true);
    assert.equal(await page.locator('#ai-status').textContent(), 'Voice is not available in this build, so Arm now and Conversation mode cannot be used.');
    // An empty history has nothing to clear.
    await waitUntil(page, () => document.getElementById('ai-history').textContent, null, (t) => t.startsWith('Nothing yet'), 'the empty history');
    assert.equal(await page.locator('#ai-history-clear').isVisible(), false);
    const polls = async () => (await bridgeCalls(page)).filter((c) => c.name === 'aiArmed').length;
    const n = await polls();
    await page.clock.runFor(1999);
    assert.equal(await polls(), n);
    await page.clock.runFor(1);
    await waitForCall(page, 'aiArmed', n + 1);
    await page.evaluate(() => go('home'));
    // A poll sends its call inside the timer: once the clock has run, the
    // log is complete.
    await page.clock.runFor(10000);
    assert.equal(await polls(), n + 1);
  });

  test('signed out, with voice: the switch is not active and Arm now / Conversation mode say why they are off', async () => {
    const devices = JSON.stringify([{ id: 'mic', name: 'Mic', default: true }]);
    const { page } = await openPage({
      bridge: table({}, { aiArmed: '0', aiConvOn: '0', aiHistory: JSON.stringify([{ ts: 1772359200, text: 'Clean up', fixed: [] }]), audioInputs: devices, audioOutputs: devices }),
    });
    await page.evaluate(() => go('ai'));
    await waitForCall(page, 'aiArmed');
    assert.equal(await page.locator('#ai-power-title').textContent(), 'Tamsel AI is off');
    assert.equal(await page.locator('#ai-power').isChecked(), false);
    assert.equal(await page.locator('#ai-arm').isDisabled(), true);
    assert.equal(await page.locator('#ai-conv').isDisabled(), true);
    assert.equal(await page.locator('#ai-status').textContent(), 'Sign in to use Tamsel AI: Arm now and Conversation mode need an account.');
    await waitUntil(page, () => document.querySelectorAll('#ai-history .care-row-title').length, null, (n) => n === 1, 'the history');
    assert.equal(await page.locator('#ai-history-clear').isVisible(), true);
  });
});
