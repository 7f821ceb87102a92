// Quitting the real program in each state of the assistant, by the tray's
// Quit and as the session ends: the process ends with exit code 0 (a thread
// left joinable at exit, or a crash in tearing down, gives another code),
// leaves no crash dialog, and its log names both the way it was asked to quit
// and the end it chose. Runs last (Node runs the files in the order of their
// names): it empties the fake service's log and queues, signs in, and
// quitting leaves the profile so; the files before it expect the start-up's
// report in the fake service's log and a signed-out profile.
//
// Each state is quit TAMSEL_QUIT_ROUNDS times each way (1 unless told): a
// start of the program under Wine with a browser on its interface takes
// seconds, and the CI machine has two cores; one round of the whole file
// takes about five minutes on a loaded machine. Each test prints its count and
// the time each start and each quit took.
'use strict';
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { startTamsel, launchBrowser, openInterface, waitFor } = require('./tamsel_wine.js');
const { utteranceWav } = require('../fake_service/wav.js');

const control = process.env.TAMSEL_FAKE_SERVICE;
// Far longer than quitting may take; the reply is never meant to arrive.
const kHeldMs = 120000;
// A hang check, not a timing assert: the measured time is printed.
const kQuitLimitMs = 20000;
// The bound quitting should keep, by the program's own log: from the line
// naming the way it was asked to quit to the line of the end it chose.
// Reported, not asserted: a request held open ends by the threads' own
// deadline, a few tens of milliseconds under it, too close on a loaded machine.
const kQuitBoundByLogMs = 2000;
const kRounds = Math.max(1, Number(process.env.TAMSEL_QUIT_ROUNDS) || 1);

// What each way of quitting leaves in the log before the end.
const kWays = {
  tray: 'quit: Quit Tamsel was chosen',
  endsession: 'quit: the session is ending',
};

let browser = null;
let session = {};
const problems = [];

before(async () => {
  if (process.env.TAMSEL_QUIT_FROM_TRAY) browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

// Whatever a failed round left: the keys let go of, the program ended.
async function endRound() {
  if (session.held && session.tamsel) await session.tamsel.helper(['release']);
  if (session.tamsel) await session.tamsel.stop();
  if (session.page) await session.page.close().catch(() => {});
  session = {};
}

afterEach(endRound);

async function fake(path, body) {
  const reply = await fetch(`${control}${path}`, { method: 'POST', body: JSON.stringify(body) });
  return reply.json();
}

async function fakeLog() {
  return (await fake('/__fake/log', {})).requests || [];
}

function caller(page) {
  return (name, ...args) => page.evaluate(([n, a]) => window.tamselCall(n, ...a), [name, args]);
}

// 16 kHz 16-bit mono PCM of a quiet 440 Hz tone, base64: a line the program
// speaks for `seconds`.
function spokenLine(seconds) {
  const rate = 16000;
  const data = Buffer.alloc(seconds * rate * 2);
  for (let i = 0; i < seconds * rate; i++) data.writeInt16LE(Math.round(3000 * Math.sin(2 * Math.PI * 440 * i / rate)), i * 2);
  return data.toString('base64');
}

// The microphone may open a moment after the mode says it is on, and words
// spoken before that are not heard: like a user, the test says them again
// until `path` has been asked for.
async function speakUntilAsked(path) {
  const sent = async () => (await fakeLog()).some((r) => r.path === path);
  const end = Date.now() + 60000;
  while (!(await sent())) {
    if (Date.now() > end) throw new Error(`timed out waiting for the utterance's request to ${path}`);
    const played = await fake('/__fake/audio/play', { wav: utteranceWav() });
    assert.ok(played.ok, JSON.stringify(played));
    await waitFor(`the request to ${path}`, sent, 5000).catch(() => {});
  }
}

async function conversation(call) {
  await call('aiConvToggle');
  await waitFor('conversation mode', async () => (await call('aiConvOn')) === '1', 30000);
}

async function shown(windowClass) {
  await waitFor(`a visible ${windowClass} window`, async () => (await session.tamsel.helper(['shows', windowClass])) === 0, 30000);
}

// The states, each with the replies the fake service gives and how the test
// brings the program there once it is signed in and armed.
const kStates = [
  {
    name: 'armed and idle',
    reach: async (call) => {
      assert.equal(await call('aiArmed'), '1');
    },
  },
  {
    name: 'listening while the hold combination is held',
    reach: async () => {
      session.held = true;
      assert.equal(await session.tamsel.helper(['hold']), 0, 'the hold combination could not be pressed');
      // The glow shows while it listens.
      await shown('TamselEdgeGlow');
    },
  },
  {
    name: 'working, its /v1/agent reply held',
    replies: { '/v1/agent': [{ delay_ms: kHeldMs, json: {} }] },
    reach: async (call) => {
      await conversation(call);
      await speakUntilAsked('/v1/agent');
    },
  },
  {
    name: 'speaking the reply\'s line',
    replies: {
      '/v1/agent': [{ json: { say: 'Here is what I found on your screen.', done: true, plan: [] } }],
      '/v1/tts': [{ json: { audio_pcm_b64: spokenLine(30) } }],
    },
    reach: async (call) => {
      await conversation(call);
      await speakUntilAsked('/v1/agent');
      // The line's speech is fetched, then played for thirty seconds.
      await waitFor('the line\'s speech to be asked for', async () => (await fakeLog()).some((r) => r.path === '/v1/tts'), 60000);
    },
  },
  {
    name: 'in conversation mode, waiting for speech',
    reach: conversation,
  },
  {
    name: 'in a live session, its /v1/assist reply held',
    replies: { '/v1/assist': [{ delay_ms: kHeldMs, json: {} }] },
    reach: async (call) => {
      assert.equal(await call('aiToggle'), '');
      await waitFor('the session', async () => (await call('aiRunning')) === '1', 30000);
      await speakUntilAsked('/v1/assist');
    },
  },
  {
    name: 'showing a reply\'s pointers as they fade',
    replies: {
      '/v1/agent': [{
        json: {
          say: '', done: true, plan: [],
          pointers: [{ type: 'box', x: 200, y: 150, w: 240, h: 120, label: 'Here' }, { type: 'arrow', x: 600, y: 400, label: 'and here' }],
        },
      }],
    },
    reach: async (call) => {
      await conversation(call);
      await speakUntilAsked('/v1/agent');
      await shown('TamselAssistantOverlay');
    },
  },
];

// Starts the program signed in and armed, with the state's replies queued.
async function startSignedIn(state) {
  await fake('/__fake/reset', {});
  for (const [path, replies] of Object.entries(state.replies || {})) await fake('/__fake/script', { path, replies });
  const startedAt = Date.now();
  session.tamsel = await startTamsel();
  session.page = await openInterface(browser, session.tamsel, problems);
  const call = caller(session.page);
  // The user's switch: arming never grants consent by itself.
  assert.equal(await call('settingSet', 'screen_mic_consent', '1'), '0');
  assert.equal(await call('aiArm'), '1');
  assert.equal(await call('settingSet', 'auth_token', 'quit-account'), '0');
  return { call, startMs: Date.now() - startedAt };
}

// Quits `way` and checks the end; answers the milliseconds it took.
async function quitAndCheck(t, what, way) {
  const end = await session.tamsel.quit(kQuitLimitMs, way);
  const log = session.tamsel.ownLog();
  const part = log.trim() ? log.trimEnd().split('\n').slice(-15).join('\n') : '(nothing)';
  assert.ok(log.includes(kWays[way]), `the log does not say how the program was asked to quit (${kWays[way]}); this run wrote:\n${part}`);
  // The end the program chose: torn down, with the code it chose, or by
  // TerminateProcess rather than tearing down under what still runs (a page
  // command, or threads that did not end when asked), naming it.
  const ended = log.match(/quit: the program has ended \(code (-?\d+)\)/);
  const cut = log.match(/quit: (a page command was still running|threads still running at quit|the quit's steps were still running \(([^)]*)\)); the process ends without tearing down(?:: (.+))?/);
  if (cut) t.diagnostic(`${what}: ${cut[1]} at quit: ${cut[3] ?? cut[2] ?? '(not named)'}`);
  assert.ok(ended || cut, `the log tells of no end the program chose; this run wrote to it:\n${part}`);
  if (ended) assert.equal(ended[1], '0', `the program ended with another code; this run wrote to the log:\n${part}`);
  // A crash under Wine leaves its dialog on the desktop after the process.
  assert.equal(await session.tamsel.helper(['shows', '#32770']), 1, `a dialog was left on the desktop; this run wrote to the log:\n${part}`);
  if (end.signal === 'SIGKILL') {
    // Wine ends a process that exits in two steps: it closes the process's
    // connection to its server, then lets the Linux side run its exit
    // handlers (Mesa's joins its shader cache's thread, which runs at the
    // lowest priority). The server kills a process still there half a second
    // later, which a loaded machine can take: after the end the log told.
    t.diagnostic(`${what}: ended by Wine's server after the end the log told`);
  } else {
    assert.equal(end.signal, null);
    assert.equal(end.code, 0);
  }
  // The program's own part of the quit, by its log: from the way it was
  // asked to the last line it wrote.
  const at = (text) => {
    const line = log.split('\n').find((l) => l.includes(text));
    return line ? Date.parse(line.split(' ')[0]) : NaN;
  };
  end.logMs = (ended ? at('quit: the program has ended') : at(cut[0])) - at(kWays[way]);
  if (!(end.logMs <= kQuitBoundByLogMs)) {
    t.diagnostic(`${what}: over the ${kQuitBoundByLogMs} ms bound: ${end.logMs} ms by the log; it wrote:\n${part}`);
  }
  return end;
}

for (const state of kStates) {
  for (const way of Object.keys(kWays)) {
    test(`quitting ${state.name}, by ${way === 'tray' ? 'the tray\'s Quit' : 'the session\'s end'}, ends the program with code 0`, async (t) => {
      const probe = await fake('/__fake/audio/record', { action: 'probe' });
      if (probe.error === 'no_sound_server') {
        t.skip('no sound server: scripts/test.sh starts PulseAudio for the run');
        return;
      }
      if (!process.env.TAMSEL_QUIT_FROM_TRAY) {
        t.skip('no quit helper: the windows build makes tamsel_quit_from_tray.exe');
        return;
      }
      const times = [];
      for (let round = 1; round <= kRounds; round++) {
        const { call, startMs } = await startSignedIn(state);
        await state.reach(call);
        const end = await quitAndCheck(t, `${state.name}, round ${round}`, way);
        times.push(`start ${(startMs / 1000).toFixed(1)} s, quit ${end.ms.toFixed(0)} ms after the helper ended ` +
          `(${end.withHelperMs.toFixed(0)} ms with its start; ${Number.isNaN(end.logMs) ? '?' : end.logMs} ms by the log)`);
        await endRound();
      }
      t.diagnostic(`${kRounds} quit(s) of the program ${state.name}, by ${way}: ${times.join('; ')}`);
    });
  }
}
