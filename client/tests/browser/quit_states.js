// The states of the assistant the real program is quit in, shared by its
// quit test (tray_quit.e2e.js) and the quit benchmark (client/bench/
// quit_times.js): how the fake service answers in each and how a test
// brings the program there, signed in and armed, with a browser on its
// interface. Also the end a quit's log tells.
'use strict';
const assert = require('node:assert/strict');
const { startTamsel, openInterface, waitFor } = require('./tamsel_wine.js');
const { utteranceWav } = require('../fake_service/wav.js');

// Far longer than quitting may take; the reply is never meant to arrive.
const kHeldMs = 120000;

// What each way of quitting leaves in the log before the end.
const kWays = {
  tray: 'quit: Quit Tamsel was chosen',
  endsession: 'quit: the session is ending',
};

async function fake(path, body) {
  const reply = await fetch(`${process.env.TAMSEL_FAKE_SERVICE}${path}`, { method: 'POST', body: JSON.stringify(body) });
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

async function shown(session, windowClass) {
  await waitFor(`a visible ${windowClass} window`, async () => (await session.tamsel.helper(['shows', windowClass])) === 0, 30000);
}

// The states, each with the replies the fake service gives and how the test
// brings the program there once it is signed in and armed. `buddy`: the
// cursor buddy is up in it.
const kStates = [
  {
    name: 'armed and idle',
    reach: async (call) => {
      assert.equal(await call('aiArmed'), '1');
    },
  },
  {
    name: 'listening while the hold combination is held',
    buddy: true,
    reach: async (call, session) => {
      session.held = true;
      assert.equal(await session.tamsel.helper(['hold']), 0, 'the hold combination could not be pressed');
      // The glow shows while it listens.
      await shown(session, 'TamselEdgeGlow');
    },
  },
  {
    name: 'working, its /v1/agent reply held',
    buddy: true,
    replies: { '/v1/agent': [{ delay_ms: kHeldMs, json: {} }] },
    reach: async (call) => {
      await conversation(call);
      await speakUntilAsked('/v1/agent');
    },
  },
  {
    name: 'speaking the reply\'s line',
    buddy: true,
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
    buddy: true,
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
    reach: async (call, session) => {
      await conversation(call);
      await speakUntilAsked('/v1/agent');
      await shown(session, 'TamselAssistantOverlay');
    },
  },
];

// Starts the program signed in and armed, with the state's replies queued,
// into `session` (tamsel, page) as each part runs.
async function startSignedIn(state, browser, session, problems) {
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

// Whatever a round left: the keys let go of, the program ended.
async function endRound(session) {
  if (session.held && session.tamsel) await session.tamsel.helper(['release']);
  if (session.tamsel) await session.tamsel.stop();
  if (session.page) await session.page.close().catch(() => {});
  for (const key of Object.keys(session)) delete session[key];
}

// The end a quit's log tells: `ended` the code of the torn-down end, `cut`
// the end without tearing down (what still ran: a page command, threads that
// did not end when asked, or a step of the quit itself) and `left` what it
// names; `ms` from the line naming the way it was asked to quit to the
// line of its end.
function endOfLog(log, way) {
  const ended = log.match(/quit: the program has ended \(code (-?\d+)\)/);
  const cut = log.match(/quit: (a page command was still running|threads still running at quit|the quit's steps were still running \(([^)]*)\)); the process ends without tearing down(?:: (.+))?/);
  const at = (text) => {
    const line = log.split('\n').find((l) => l.includes(text));
    return line ? Date.parse(line.split(' ')[0]) : NaN;
  };
  return {
    ended: ended ? Number(ended[1]) : null,
    cut: cut ? cut[1] : null,
    left: cut ? (cut[3] ?? cut[2] ?? '(not named)') : null,
    ms: (ended ? at('quit: the program has ended') : cut ? at(cut[0]) : NaN) - at(kWays[way]),
  };
}

module.exports = { kStates, kWays, fake, startSignedIn, endRound, endOfLog };
