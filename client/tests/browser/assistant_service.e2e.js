// The real program's assistant service is the tests' fake (the windows-test
// build names it): the page's start-up diagnostics report reaches it, and the
// page's device lists show the test run's PulseAudio devices. Runs first, on
// a fresh profile, so that its start-up is the one that sends the day's report.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { openProgram, closeProgram, waitFor, sleep } = require('./tamsel_wine.js');
const { utteranceWav } = require('../fake_service/wav.js');

const session = {};
let page;
const problems = [];
const control = process.env.TAMSEL_FAKE_SERVICE;

async function fakeLog() {
  const reply = await fetch(`${control}/__fake/log`, { method: 'POST', body: '{}' });
  return (await reply.json()).requests || [];
}

async function fake(path, body) {
  const reply = await fetch(`${control}${path}`, { method: 'POST', body: JSON.stringify(body) });
  return reply.json();
}

// The microphone may hear nothing for a moment after its stream opens (more
// so on a loaded machine), and words spoken then are lost: like a user, the
// test says them again until `heard` holds.
async function speakUntil(what, heard) {
  const end = Date.now() + 90000;
  while (!(await heard())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    const played = await fake('/__fake/audio/play', { wav: utteranceWav() });
    assert.ok(played.ok, JSON.stringify(played));
    await waitFor(what, heard, 15000).catch(() => {});
  }
}

function call(name, ...args) {
  return page.evaluate(([n, a]) => window.tamselCall(n, ...a), [name, args]);
}

async function soundServer() {
  const reply = await fetch(`${control}/__fake/audio/record`, { method: 'POST', body: JSON.stringify({ action: 'probe' }) });
  return (await reply.json()).error !== 'no_sound_server';
}

// The sound server's recording streams, one line each: what a program has
// opened on a microphone (or a monitor) right now.
function captureStreams() {
  const listed = spawnSync('pactl', ['list', 'short', 'source-outputs'], { encoding: 'utf8', timeout: 10000 });
  assert.equal(listed.status, 0, `pactl failed: ${listed.stderr}`);
  return listed.stdout.split('\n').filter((line) => line.trim() !== '');
}

// The streams opened since `before` was listed (each line starts with the
// stream's own number, never used twice by the server).
function newStreams(before) {
  return captureStreams().filter((line) => !before.includes(line));
}

// Conversation mode off, the assistant disarmed, and one setting put back.
async function stopListening(key, value) {
  if ((await call('aiConvOn')) === '1') await call('aiConvToggle');
  await call('aiDisarm');
  await call('settingSet', key, value);
}

// Starts a listening test with Screen and microphone on, and puts `key`
// back to `value` with listening stopped after it; false (the test skipped)
// without a sound server.
async function listeningTest(t, key, value) {
  if (!(await soundServer())) {
    t.skip('no sound server: scripts/test.sh starts PulseAudio for the run');
    return false;
  }
  t.after(() => stopListening(key, value));
  assert.equal(await call('settingSet', 'screen_mic_consent', '1'), '0');
  return true;
}

before(async () => {
  page = await openProgram(session, problems);
});

after(async () => {
  await closeProgram(session);
});

test('the start-up diagnostics report reaches the service the build names', async (t) => {
  assert.ok(process.env.TAMSEL_FAKE_SERVICE_PROGRAM_PORT, 'the fake service is not listening on the program\'s port');
  // Posted 4 s after start, once the page has read the hardware and the lists.
  const end = Date.now() + 120000;
  let diag = null;
  while (!diag && Date.now() < end) {
    diag = (await fakeLog()).find((r) => r.path === '/v1/diag');
    if (!diag) await sleep(250);
  }
  assert.ok(diag, 'no report reached the fake service');
  assert.equal(diag.method, 'POST');
  assert.ok(typeof diag.body.device_id === 'string' && diag.body.device_id.length > 0);
  assert.equal(diag.body.report.reason, 'startup');
});

test('the device lists show the sound server\'s devices', async (t) => {
  if (!(await soundServer())) {
    t.skip('no sound server: scripts/test.sh starts PulseAudio for the run');
    return;
  }
  const inputs = JSON.parse(await page.evaluate(() => window.tamselCall('audioInputs')));
  const outputs = JSON.parse(await page.evaluate(() => window.tamselCall('audioOutputs')));
  const inputNames = inputs.map((d) => d.name);
  const outputNames = outputs.map((d) => d.name);
  assert.ok(inputNames.some((n) => n.includes('tamsel_mic')), `inputs: ${JSON.stringify(inputs)}`);
  assert.ok(inputNames.some((n) => n.includes('tamsel_spk')), `inputs: ${JSON.stringify(inputs)}`);
  assert.equal(inputs.filter((d) => d.default === true).length, 1);
  assert.ok(outputNames.includes('tamsel_spk') && outputNames.includes('tamsel_mic'), `outputs: ${JSON.stringify(outputs)}`);
  outputs.forEach((d) => assert.match(d.id, /^\d+$/));
});

test('the live session\'s switch never grants Screen and microphone on a profile that never set it', async (t) => {
  // The fresh profile: the user has not switched Screen and microphone on,
  // and the page shows it off.
  const settings = JSON.parse(await call('getSettings'));
  assert.ok(!['1', 'true', true].includes(settings.screen_mic_consent), JSON.stringify(settings));
  assert.equal(await call('aiToggle'), '');
  await waitFor('the refusal', async () => (await call('aiLastError')) !== '', 30000);
  assert.equal(await call('aiLastError'), 'no_consent');
  assert.equal(await call('aiRunning'), '0');
  assert.notEqual(await call('aiArm'), '1');
  assert.equal(await call('aiArmed'), '0');
});

test('the page arms the assistant and switches the live session on and off', async (t) => {
  // The user's switch: arming never grants consent by itself.
  assert.equal(await call('settingSet', 'screen_mic_consent', '1'), '0');
  assert.equal(await call('aiArm'), '1');
  assert.equal(await call('aiArmed'), '1');

  // Without a sign-in the start is refused; the page reads why.
  assert.equal(await call('aiToggle'), '');
  await waitFor('the refusal', async () => (await call('aiLastError')) === 'signed_out', 30000);
  assert.equal(await call('aiRunning'), '0');

  if (!(await soundServer())) {
    t.skip('no sound server: scripts/test.sh starts PulseAudio for the run');
    return;
  }
  await fake('/__fake/script', { path: '/v1/summarize', replies: [{ json: { title: 'Talked about the tone', fixed: ['nothing'] } }] });
  // Signed in for this test only: the later files' onboarding expects a
  // signed-out profile.
  t.after(async () => {
    await call('aiDisarm');
    await call('settingSet', 'auth_token', '');
    await call('aiHistoryClear');
  });
  assert.equal(await call('settingSet', 'auth_token', 'page-account'), '0');
  assert.equal(await call('aiToggle'), '');
  await waitFor('the session', async () => (await call('aiRunning')) === '1', 30000);
  assert.equal(await call('aiLastError'), '');
  assert.ok((await fakeLog()).some((r) => r.path === '/v1/session/start'));

  await speakUntil('the utterance at /v1/assist', async () => (await fakeLog()).some((r) => r.path === '/v1/assist'));
  const assist = (await fakeLog()).find((r) => r.path === '/v1/assist');
  assert.ok(assist.body.audio_wav_b64.length > 1000);
  assert.equal(assist.body.conversation_id.length, 36);
  // Only an answered turn is summarised, and a stop does not wait for a reply
  // still on its way: the worker listens again only once the first turn is
  // answered, so a second utterance asked for shows that it was.
  const asked = async () => (await fakeLog()).filter((r) => r.path === '/v1/assist').length;
  await speakUntil('a second utterance at /v1/assist', async () => (await asked()) >= 2);

  assert.equal(await call('aiToggle'), '');
  await waitFor('the end of the session', async () => (await call('aiRunning')) === '0', 30000);
  const history = await waitFor('the summary in the history', async () => {
    const h = JSON.parse(await call('aiHistory'));
    return h.find((e) => e.title === 'Talked about the tone');
  }, 30000).catch(async (err) => {
    const asked = (await fakeLog()).map((r) => r.path).join(', ');
    const held = await call('aiHistory');
    const log = session.tamsel.ownLog().trimEnd().split('\n').slice(-25).join('\n');
    throw new Error(`${err.message}; the history holds ${held}; the service was asked for ${asked}; ` +
      `the program's log ends with:\n${log}`);
  });
  assert.deepEqual(history.fixed, ['nothing']);
});

test('with Screen and microphone off, conversation mode and the live session open no capture stream; on, conversation mode opens one', async (t) => {
  if (!(await listeningTest(t, 'auth_token', ''))) return;
  assert.equal(await call('aiArm'), '1');
  assert.equal(await call('settingSet', 'auth_token', 'consent-account'), '0');
  const before = captureStreams();

  // The user switches it off while armed: every way to listen refuses, and
  // each refusal is made before anything is started that could open one.
  assert.equal(await call('settingSet', 'screen_mic_consent', '0'), '0');
  await call('aiConvToggle');
  assert.equal(await call('aiConvOn'), '0');
  assert.equal(await call('aiToggle'), '');
  await waitFor('the live session\'s refusal', async () => (await call('aiLastError')) === 'no_consent', 30000);
  assert.equal(await call('aiRunning'), '0');
  assert.deepEqual(newStreams(before), []);

  // Switched on, conversation mode records: the check above could fail.
  assert.equal(await call('settingSet', 'screen_mic_consent', '1'), '0');
  await call('aiConvToggle');
  assert.equal(await call('aiConvOn'), '1');
  await waitFor('a capture stream', async () => newStreams(before).length > 0, 30000);
  await call('aiConvToggle');
  assert.equal(await call('aiConvOn'), '0');
});

test('every end of conversation mode and of the live session closes the program\'s recording stream', async (t) => {
  if (!(await listeningTest(t, 'auth_token', ''))) return;
  assert.equal(await call('aiArm'), '1');
  assert.equal(await call('settingSet', 'auth_token', 'mic-account'), '0');
  const before = captureStreams();
  // Each way of listening, and how it is switched on and off.
  const ways = [
    {
      name: 'conversation mode',
      start: async () => {
        await call('aiConvToggle');
        assert.equal(await call('aiConvOn'), '1');
      },
      end: async () => {
        await call('aiConvToggle');
        assert.equal(await call('aiConvOn'), '0');
      },
    },
    {
      name: 'the live session',
      start: async () => {
        assert.equal(await call('aiToggle'), '');
        await waitFor('the live session', async () => (await call('aiRunning')) === '1', 30000);
      },
      end: async () => {
        assert.equal(await call('aiToggle'), '');
        await waitFor('the end of the live session', async () => (await call('aiRunning')) === '0', 30000);
      },
    },
  ];
  for (const way of ways) {
    for (let round = 1; round <= 20; ++round) {
      await way.start();
      await waitFor(`${way.name}'s recording stream (round ${round})`, async () => newStreams(before).length > 0, 30000);
      await way.end();
      // The stream goes once the sound server has been told; a device kept
      // by a capture thread that never ends stays listed.
      await waitFor(`${way.name}'s recording stream to close (round ${round})`,
        async () => newStreams(before).length === 0, 30000).catch((err) => {
        const log = session.tamsel.ownLog().trimEnd().split('\n').slice(-15).join('\n');
        throw new Error(`${err.message}; still listed: ${JSON.stringify(newStreams(before))}; ` +
          `the program's log ends with:\n${log}`);
      });
    }
  }
});

test('paused is one state: arming answers paused, nothing is armed and conversation mode records nothing', async (t) => {
  if (!(await listeningTest(t, 'paused', '0'))) return;
  await call('aiDisarm');
  const before = captureStreams();
  assert.equal(await call('settingSet', 'paused', '1'), '0');
  assert.equal(await call('aiArm'), 'paused');
  assert.equal(await call('aiArmed'), '0');
  await call('aiConvToggle');
  assert.equal(await call('aiConvOn'), '0');
  assert.deepEqual(newStreams(before), []);
});

// The user's switches govern what already listens, not only what starts
// next: with conversation mode or the live session listening, the page
// switches Screen and microphone off, or pauses the assistant as its power
// switch does. Each case starts the mode, shows that a sentence reaches the
// service, then flips the switch: the mode's recording stream closes, the
// mode reads as off, the user hears the one line saying why (its speech is
// asked of the service), and a sentence spoken afterwards reaches nothing.
const SWITCHES = [
  { key: 'screen_mic_consent', off: '0', on: '1', reason: 'no_consent',
    line: "I can't listen or look at the screen: switch on Screen and microphone in Settings to allow it." },
  { key: 'paused', off: '1', on: '0', reason: 'paused', line: 'Tamsel AI is paused.' },
];
const MODES = [
  { name: 'conversation mode', endpoint: '/v1/agent',
    start: async () => {
      await call('aiConvToggle');
      assert.equal(await call('aiConvOn'), '1');
    },
    on: async () => (await call('aiConvOn')) === '1',
    stop: async () => {
      if ((await call('aiConvOn')) === '1') await call('aiConvToggle');
    } },
  // The page reads why the live session ended (aiLastError).
  { name: 'the live session', endpoint: '/v1/assist', leavesReason: true,
    start: async () => {
      assert.equal(await call('aiToggle'), '');
      await waitFor('the live session', async () => (await call('aiRunning')) === '1', 30000);
    },
    on: async () => (await call('aiRunning')) === '1',
    stop: async () => {
      if ((await call('aiRunning')) === '1') {
        await call('aiToggle');
        await waitFor('the end of the live session', async () => (await call('aiRunning')) === '0', 30000);
      }
    } },
];

async function requestsTo(path) {
  return (await fakeLog()).filter((r) => r.path === path);
}

for (const mode of MODES) {
  for (const sw of SWITCHES) {
    test(`${sw.key} ${sw.off} ends ${mode.name} that already listens: its capture stream closes and nothing more is sent`, async (t) => {
      if (!(await listeningTest(t, 'auth_token', ''))) return;
      t.after(async () => {
        await mode.stop();
        await call('settingSet', sw.key, sw.on);
      });
      assert.equal(await call('settingSet', 'auth_token', `switch-account-${sw.reason}`), '0');
      // Armed with a sign-in, the assistant's own session is open (the
      // reminders are fetched with it): the line is asked of the service.
      const synced = (await requestsTo('/v1/reminders')).length;
      assert.equal(await call('aiArm'), '1');
      await waitFor('the assistant\'s session', async () => (await requestsTo('/v1/reminders')).length > synced, 30000);

      const before = captureStreams();
      await mode.start();
      await waitFor(`${mode.name}'s capture stream`, async () => newStreams(before).length > 0, 30000);
      const heard = (await requestsTo(mode.endpoint)).length;
      await speakUntil(`a sentence at ${mode.endpoint}`, async () => (await requestsTo(mode.endpoint)).length > heard);

      const said = (await requestsTo('/v1/tts')).filter((r) => r.body.text === sw.line).length;
      assert.equal(await call('settingSet', sw.key, sw.off), '0');
      // Nothing else is sent to the program: the switch alone ends the mode.
      await waitFor(`${mode.name}'s capture stream to close`, async () => newStreams(before).length === 0, 30000)
        .catch((err) => {
          const log = session.tamsel.ownLog().trimEnd().split('\n').slice(-30).join('\n');
          throw new Error(`${err.message}; still open: ${JSON.stringify(newStreams(before))}; ` +
            `the program's log ends with:\n${log}`);
        });
      assert.equal(await mode.on(), false, `${mode.name} still reads as on`);
      if (mode.leavesReason) assert.equal(await call('aiLastError'), sw.reason);
      await waitFor('the line saying why', async () =>
        (await requestsTo('/v1/tts')).filter((r) => r.body.text === sw.line).length > said, 30000);

      const sent = (await requestsTo(mode.endpoint)).length;
      const again = await fake('/__fake/audio/play', { wav: utteranceWav() });
      assert.ok(again.ok, JSON.stringify(again));
      assert.deepEqual(newStreams(before), [], 'a capture stream opened again');
      assert.equal((await requestsTo(mode.endpoint)).length, sent, 'a sentence spoken after the switch was sent');
      assert.equal((await requestsTo('/v1/tts')).filter((r) => r.body.text === sw.line).length, said + 1, 'the line was said more than once');
      // As the page's power switch does after the pause.
      if (sw.key === 'paused') assert.equal(await call('aiDisarm'), '1');
    });
  }
}
