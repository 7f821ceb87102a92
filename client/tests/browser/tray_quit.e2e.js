// Quitting the real program while the assistant waits on the service: the
// tray's Quit ends the process, with exit code 0 (a thread left joinable at
// exit, or a crash in tearing down, gives another code), while a reply is
// still held, and the program's log tells how it ended. Runs last (Node runs
// the files in the order of their names): it empties the fake service's log
// and queues, signs in, and quitting leaves the profile so; the files before
// it expect the start-up's report in the fake service's log and a signed-out
// profile.
'use strict';
const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openProgram, closeProgram, waitFor } = require('./tamsel_wine.js');
const { utteranceWav } = require('../fake_service/wav.js');

const control = process.env.TAMSEL_FAKE_SERVICE;
// Far longer than quitting may take; the reply is never meant to arrive.
const kHeldMs = 120000;
// A hang check, not a timing assert: the measured time is printed.
const kQuitLimitMs = 20000;

let session = {};
const problems = [];

afterEach(async () => {
  await closeProgram(session);
  session = {};
});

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


// Starts the program signed in and armed, with `path`'s reply held.
async function startHeld(t, path) {
  const probe = await fake('/__fake/audio/record', { action: 'probe' });
  if (probe.error === 'no_sound_server') {
    t.skip('no sound server: scripts/test.sh starts PulseAudio for the run');
    return null;
  }
  if (!process.env.TAMSEL_QUIT_FROM_TRAY) {
    t.skip('no quit helper: the windows build makes tamsel_quit_from_tray.exe');
    return null;
  }
  await fake('/__fake/reset', {});
  await fake('/__fake/script', { path, replies: [{ delay_ms: kHeldMs, json: {} }] });
  const page = await openProgram(session, problems);
  const call = caller(page);
  assert.equal(await call('aiArm'), '1');
  assert.equal(await call('settingSet', 'auth_token', 'quit-account'), '0');
  return call;
}

// The microphone may open a moment after the mode says it is on, and words
// spoken before that are not heard: like a user, the test says them again
// until the request is on its way.
async function speakUntilHeld(path) {
  const sent = async () => (await fakeLog()).some((r) => r.path === path);
  const end = Date.now() + 60000;
  while (!(await sent())) {
    if (Date.now() > end) throw new Error(`timed out waiting for the utterance at ${path}`);
    const played = await fake('/__fake/audio/play', { wav: utteranceWav() });
    assert.ok(played.ok, JSON.stringify(played));
    await waitFor(`the utterance at ${path}`, sent, 5000).catch(() => {});
  }
}

async function quitAndReport(t, what) {
  const end = await session.tamsel.quit(kQuitLimitMs);
  t.diagnostic(`${what}: the process ended ${end.ms.toFixed(0)} ms after the quit was posted ` +
    `(${end.withHelperMs.toFixed(0)} ms with the helper's own start), exit code ${end.code}, signal ${end.signal}`);
  // The program logs how it ended: torn down, with the code it chose, or, when
  // a page command still runs at quit, by TerminateProcess rather than tearing
  // down under it, naming that command.
  const log = session.tamsel.ownLog();
  const part = log.trim() ? log.trimEnd().split('\n').slice(-15).join('\n') : '(nothing)';
  const ended = log.match(/quit: the program has ended \(code (-?\d+)\)/);
  const cut = log.match(/a page command was still running; the process ends without tearing down(?:: (\S+))?/);
  if (cut) t.diagnostic(`${what}: the page command still running at quit was ${cut[1] ?? '(not named)'}`);
  assert.ok(ended || cut, `the log tells of no end the program chose; this run wrote to it:\n${part}`);
  if (ended) assert.equal(ended[1], '0', `the program ended with another code; this run wrote to the log:\n${part}`);
  if (end.signal === 'SIGKILL') {
    // Wine ends a process that exits in two steps: it closes the process's
    // connection to its server, then lets the Linux side run its exit
    // handlers (Mesa's joins its shader cache's thread, which runs at the
    // lowest priority). The server kills a process still there half a second
    // later, which a loaded machine can take: after the end the log told.
    return;
  }
  assert.equal(end.signal, null);
  assert.equal(end.code, 0);
}

test('quitting during a live session whose /v1/assist reply is held ends the program with code 0', async (t) => {
  const call = await startHeld(t, '/v1/assist');
  if (!call) return;
  assert.equal(await call('aiToggle'), '');
  await waitFor('the session', async () => (await call('aiRunning')) === '1', 30000);
  await speakUntilHeld('/v1/assist');
  await quitAndReport(t, 'live session, /v1/assist held');
});

test('quitting during a conversation turn whose /v1/agent reply is held ends the program with code 0', async (t) => {
  const call = await startHeld(t, '/v1/agent');
  if (!call) return;
  await call('aiConvToggle');
  await waitFor('conversation mode', async () => (await call('aiConvOn')) === '1', 30000);
  await speakUntilHeld('/v1/agent');
  await quitAndReport(t, 'conversation with a voice task, /v1/agent held');
});
