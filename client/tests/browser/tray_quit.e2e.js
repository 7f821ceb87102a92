// Quitting the real program in each state of the assistant (quit_states.js),
// by the tray's Quit and as the session ends, the two ways taking turns: every
// thread the program owns ends and is joined, so its log tells the end it
// chose, torn down with code 0, and names nothing left running; the process
// ends with exit code 0 (a thread left joinable at exit, or a crash in tearing
// down, gives another code) and leaves no crash dialog. As the session ends,
// the system may end the process the moment the window answers: the log's
// end is written before that answer.
//
// Each state is quit TAMSEL_QUIT_ROUNDS times (10 unless told): a quit that
// leaves a thread behind now and then shows itself only over many. Each
// test prints the time each start and each quit took; the times are the quit
// benchmark's (scripts/bench-quit.sh), never asserted here.
//
// Signs in, and quitting leaves the profile so: it runs in a prefix of its
// own (its ctest entry), apart from the files that expect a signed-out one.
'use strict';
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser } = require('./tamsel_wine.js');
const { kStates, kWays, fake, startSignedIn, endRound, endOfLog } = require('./quit_states.js');

// A hang check, not a timing assert: the measured time is printed.
const kQuitLimitMs = 20000;
const kRounds = Math.max(1, Number(process.env.TAMSEL_QUIT_ROUNDS) || 10);

let browser = null;
const session = {};
const problems = [];

before(async () => {
  if (process.env.TAMSEL_QUIT_FROM_TRAY) browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

afterEach(() => endRound(session));

// Quits `way` and checks the end; answers what the quit helper measured.
async function quitAndCheck(t, what, way) {
  const end = await session.tamsel.quit(kQuitLimitMs, way);
  const log = session.tamsel.ownLog();
  const part = log.trim() ? log.trimEnd().split('\n').slice(-15).join('\n') : '(nothing)';
  assert.ok(log.includes(kWays[way]), `${what}: the log does not say how the program was asked to quit (${kWays[way]}); this run wrote:\n${part}`);
  const told = endOfLog(log, way);
  assert.equal(told.cut, null, `${what}: ${told.cut}, the process ended without tearing down; left running: ${told.left}; this run wrote:\n${part}`);
  assert.equal(told.ended, 0, `${what}: the log tells no end with code 0; this run wrote:\n${part}`);
  if (way === 'endsession') {
    assert.match(end.logAtAnswer, /quit: the program has ended \(code 0\)/,
      `${what}: the session's end was answered before the log told the end; as the helper ended it held:\n` +
      `${end.logAtAnswer.trimEnd().split('\n').slice(-8).join('\n')}`);
  }
  // A crash under Wine leaves its dialog on the desktop after the process.
  assert.equal(await session.tamsel.helper(['shows', '#32770']), 1, `${what}: a dialog was left on the desktop; this run wrote to the log:\n${part}`);
  if (end.signal === 'SIGKILL') {
    // Wine ends a process that exits in two steps: it closes the process's
    // connection to its server, then lets the Linux side run its exit
    // handlers (Mesa's joins its shader cache's thread, which runs at the
    // lowest priority). The server kills a process still there half a second
    // later, which a loaded machine can take: after the end the log told.
    t.diagnostic(`${what}: ended by Wine's server after the end the log told`);
  } else {
    assert.equal(end.signal, null, `${what}: ended by a signal`);
    assert.equal(end.code, 0, `${what}: the process's exit code`);
  }
  end.logMs = told.ms;
  return end;
}

for (const state of kStates) {
  test(`quitting ${state.name}, by the tray's Quit and by the session's end, ends every thread and the program with code 0`, async (t) => {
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
      const way = round % 2 ? 'tray' : 'endsession';
      const { call, startMs } = await startSignedIn(state, browser, session, problems);
      await state.reach(call, session);
      const end = await quitAndCheck(t, `${state.name}, round ${round} (${way})`, way);
      times.push(`${way}: start ${(startMs / 1000).toFixed(1)} s, quit ${end.ms.toFixed(0)} ms after the helper ended ` +
        `(${end.withHelperMs.toFixed(0)} ms with its start; ${Number.isNaN(end.logMs) ? '?' : end.logMs} ms by the log)`);
      await endRound(session);
    }
    t.diagnostic(`${kRounds} quit(s) of the program ${state.name}: ${times.join('; ')}`);
  });
}
