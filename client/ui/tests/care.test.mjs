// What the security, device, diagnostics and account screens compute.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const care = require('../page/logic/care.js');
const { isOwnExecutable } = require('../page/logic/rules.js');

const DAY = 86400;
const NOW = 1_800_000_000;

test('protection tiles and score from a security status', () => {
  const allOn = {
    defender: { realtime: true, sigAgeDays: 1, pua: 1, cfa: 2 },
    firewall: { Domain: true, Private: true, Public: true },
    updates: { lastPatchDays: null, rebootPending: false },
  };
  const cases = [
    // No patch age read: Windows Update is unknown, never on; the score is of the rest.
    [allOn, { realtime: 'on', pua: 'on', cfa: 'on', firewall: 'on', signatures: 'on', updates: 'unknown' }, 100],
    [
      { defender: { realtime: true, sigAgeDays: 1, pua: 1, cfa: 2 }, firewall: { Domain: true, Private: true, Public: true }, updates: { lastPatchDays: 3 } },
      { realtime: 'on', pua: 'on', cfa: 'on', firewall: 'on', signatures: 'on', updates: 'on' },
      100,
    ],
    [
      { defender: { realtime: true, sigAgeDays: null, pua: 0, cfa: 0 }, firewall: {}, updates: { lastPatchDays: 3 } },
      { realtime: 'on', pua: 'off', cfa: 'off', firewall: 'off', signatures: 'unknown', updates: 'on' },
      40,
    ],
    [
      { defender: { realtime: false, sigAgeDays: 8, pua: 0, cfa: 0 }, firewall: { Domain: true }, updates: { rebootPending: true } },
      { realtime: 'off', pua: 'off', cfa: 'off', firewall: 'warn', signatures: 'warn', updates: 'warn' },
      25,
    ],
    [
      { defender: { realtime: true, sigAgeDays: 14, pua: 1, cfa: 0 }, firewall: {}, updates: { lastPatchDays: 46 } },
      { realtime: 'on', pua: 'on', cfa: 'off', firewall: 'off', signatures: 'warn', updates: 'warn' },
      50,
    ],
    [
      { defender: { realtime: true, sigAgeDays: 15, pua: 1, cfa: 1 }, firewall: { Domain: true, Private: true, Public: true }, updates: { lastPatchDays: 45 } },
      { realtime: 'on', pua: 'on', cfa: 'on', firewall: 'on', signatures: 'off', updates: 'on' },
      83,
    ],
    // What Wine gives: Defender unavailable, nothing read. Its tiles are
    // unknown (a zero age there once read as "On"); the firewall alone makes no score.
    [
      { defender: { realtime: false, sigAgeDays: 0, pua: 0, cfa: 0, unavailable: true }, firewall: { Domain: false, Private: false, Public: false }, updates: { lastPatchDays: null, rebootPending: false } },
      { realtime: 'unknown', pua: 'unknown', cfa: 'unknown', firewall: 'off', signatures: 'unknown', updates: 'unknown' },
      null,
    ],
  ];
  for (const [status, tiles, score] of cases) {
    const got = care.protectionTiles(status);
    assert.deepEqual(got, tiles, JSON.stringify(status));
    assert.equal(care.protectionScore(got), score, JSON.stringify(status));
  }
  assert.equal(care.protectionScore(care.protectionTiles(null)), 0);
  assert.equal(care.protectionScore({ realtime: 'on', pua: 'on', cfa: 'unknown', firewall: 'on', signatures: 'unknown', updates: 'unknown' }), 100);
  assert.equal(care.protectionScore({ realtime: 'on', pua: 'unknown', cfa: 'unknown', firewall: 'on', signatures: 'unknown', updates: 'unknown' }), null);
  assert.equal(care.protectionScore({ realtime: 'unknown', pua: 'unknown', cfa: 'unknown', firewall: 'unknown', signatures: 'unknown', updates: 'unknown' }), null);
});

test('detections: one row per threat and file list; a detection goes only when every file is ours', () => {
  const self = 'c:\\program files\\tamsel\\tamsel.exe';
  const list = [
    { threat: 'Trojan:Win32/X', severity: '5', files: ['file:_C:\\Users\\a\\x.exe'] },
    { threat: 'Trojan:Win32/X', severity: '5', files: ['file:_C:\\Users\\a\\x.exe'] },
    { threat: 'Trojan:Win32/X', severity: '5', files: ['file:_C:\\Users\\a\\y.exe'] },
    { threat: 'PUA:Win32/Ours', severity: '1', files: ['file:_C:\\Program Files\\Tamsel\\Tamsel.exe'] },
    { threat: 'PUA:Win32/Both', severity: '1', files: ['file:_C:\\Program Files\\Tamsel\\tamsel.exe', 'file:_C:\\tmp\\evil.dll'] },
    { threat: '', files: [] },
    null,
  ];
  const got = care.distinctDetections(list, self, isOwnExecutable);
  assert.deepEqual(
    got.map((d) => [d.threat, d.files.length]),
    [
      ['Trojan:Win32/X', 1],
      ['Trojan:Win32/X', 1],
      ['PUA:Win32/Both', 2],
      ['Threat', 0],
    ],
  );
  assert.equal(care.attentionText(1), '1 thing worth your attention');
  assert.equal(care.attentionText(3), '3 things worth your attention');
});

test('scan failure texts', () => {
  assert.equal(care.scanFailureText(null), 'Couldn’t reach Windows Security this time. Try Scan again. (timed out - the scan didn’t respond)');
  assert.equal(care.scanFailureText({ error: 'scan_unavailable', code: -2 }), 'Couldn’t reach Windows Security this time. Try Scan again. (code -2)');
});

test('benchmark ring, score, bars and verdict', () => {
  const cases = [
    // [reply, score, ring, bars, verdict]
    [{ single: 1234, multi: 8766, memGBs: 18.3, rating: 'excellent' }, 8021, 94, { single: 100, multi: 63, memGBs: 26 }, 'Top-tier performance.'],
    [{ single: 600, multi: 5000, memGBs: 20, rating: 'great' }, 5120, 84, { single: 67, multi: 36, memGBs: 29 }, 'Top-tier performance.'],
    [{ single: 400, multi: 3000, memGBs: 10, rating: 'good' }, 2980, 68, { single: 44, multi: 21, memGBs: 14 }, 'Solid, running as expected.'],
    [{ single: 200, multi: 800, memGBs: 5, rating: 'fair' }, 1070, 46, { single: 22, multi: 6, memGBs: 7 }, 'Running slower than it should, often heat or throttling.'],
    [{ single: 10, multi: 20, memGBs: 0.5, rating: 'slow' }, 59, 26, { single: 4, multi: 4, memGBs: 4 }, 'Running slower than it should, often heat or throttling.'],
    [{ single: 10, multi: 20, memGBs: 0.5, rating: 'modest' }, 59, 26, { single: 4, multi: 4, memGBs: 4 }, 'Running slower than it should, often heat or throttling.'],
    // An unknown rating: the score decides, clamped to 20..100.
    [{ single: 5000, multi: 2000, memGBs: 0, rating: '' }, 7200, 60, { single: 100, multi: 14, memGBs: 4 }, 'Running slower than it should, often heat or throttling.'],
    [{ single: 0, multi: 0, memGBs: 0, rating: 'x' }, 0, 20, { single: 4, multi: 4, memGBs: 4 }, 'Running slower than it should, often heat or throttling.'],
    [{ single: 90000, multi: 90000, memGBs: 900, rating: 'x' }, 225000, 100, { single: 100, multi: 100, memGBs: 100 }, 'Running slower than it should, often heat or throttling.'],
  ];
  for (const [b, score, ring, bars, verdict] of cases) {
    assert.equal(care.benchScore(b), score, JSON.stringify(b));
    assert.equal(care.benchRing(b), ring, JSON.stringify(b));
    assert.deepEqual(care.benchBars(b), bars, JSON.stringify(b));
    assert.equal(care.benchVerdict(b.rating), verdict);
  }
});

test('CPU thermals check', () => {
  assert.deepEqual(care.thermalsCheck({ cpu: { tempC: 84.4 } }), { label: 'CPU thermals', ok: true, detail: 'Running cool at 84°C' });
  assert.deepEqual(care.thermalsCheck({ cpu: { tempC: 85 } }), { label: 'CPU thermals', ok: false, detail: 'Running warm at 85°C' });
  assert.equal(care.thermalsCheck({ cpu: { tempC: null } }), null);
  assert.equal(care.thermalsCheck(null), null);
});

test('diagnostics score', () => {
  const ev = (days, extra) => Object.assign({ time: NOW - days * DAY, category: 'app_crash', severity: 'warning' }, extra);
  const cases = [
    ['no events, score -1', { score: -1, events: [] }, {}, -1],
    ['no events, no score', {}, {}, -1],
    ['no events, a stability score', { score: 7.5, events: [] }, {}, 100],
    ['one critical event a day old', { score: 8, events: [ev(1, { severity: 'critical' })] }, {}, 91],
    ['a heavy category counts as critical', { events: [ev(1, { category: 'bsod' })] }, {}, 91],
    ['a light event', { events: [ev(1)] }, {}, 99],
    ['age edge: exactly 2 days', { events: [ev(2, { severity: 'critical' })] }, {}, 91],
    ['age edge: just past 2 days', { events: [ev(2.01, { severity: 'critical' })] }, {}, 95],
    ['age edge: exactly 7 days', { events: [ev(7, { severity: 'critical' })] }, {}, 95],
    ['age edge: just past 7 days', { events: [ev(7.01, { severity: 'critical' })] }, {}, 98],
    ['older than 14 days is skipped', { events: [ev(15, { severity: 'critical' })] }, {}, 100],
    ['no time is skipped', { events: [{ time: 0, severity: 'critical' }, { severity: 'critical' }] }, {}, 100],
    ['after a repair the event weighs 0.18', { events: [ev(1, { severity: 'critical' })] }, { sfc: NOW - 3600 }, 98],
    ['an event after the repair keeps its weight', { events: [ev(1, { severity: 'critical' })] }, { sfc: NOW - 3 * DAY }, 91],
    ['clamped at 50', { events: Array.from({ length: 10 }, () => ev(1, { severity: 'critical' })) }, {}, 50],
  ];
  for (const [what, report, ran, want] of cases) assert.equal(care.dgHealth(report, ran, NOW), want, what);
});

test('recommended repairs: order, each once, only listed ones, and the 7-day rule', () => {
  const all = care.DIAG_FALLBACK;
  const rep = (...cats) => ({ events: cats.map((category) => ({ category })) });
  const cases = [
    ['update, crash and disk', rep('disk', 'app_crash', 'update'), 90, all, {}, ['wu_reset', 'sfc', 'dism', 'chkdsk'], 0],
    ['a low score alone', rep(), 60, all, {}, ['sfc', 'dism'], 0],
    ['a middling score alone', rep(), 80, all, {}, ['sfc'], 0],
    ['a good score alone', rep(), 90, all, {}, [], 0],
    ['no score', rep(), -1, all, {}, [], 0],
    ['only what the list has', rep('update', 'bsod'), 90, all.filter((f) => f.id !== 'dism' && f.id !== 'wu_reset'), {}, ['sfc'], 0],
    ['run 6 days ago: left out', rep('service'), 90, all, { sfc: NOW - 6 * DAY }, ['dism'], 1],
    ['run 7 days ago: back in', rep('service'), 90, all, { sfc: NOW - 7 * DAY }, ['sfc', 'dism'], 0],
  ];
  for (const [what, report, score, fixes, ran, ids, skipped] of cases) {
    assert.deepEqual(care.dgAnalyze(report, fixes, score, ran, NOW), { ids, alreadyRun: skipped }, what);
  }
});

test('repair console: progress bars replace each other, blank runs shrink to one', () => {
  const cases = [
    ['Start\n[==        ] 20.0%\n[=====     ] 50.0%\n[==========] 100.0%\nDone', 'Start\n[==========] 100.0%\nDone'],
    ['a\n\n\n\nb\r\n\r\nc', 'a\n\nb\n\nc'],
    ['[==  ] 10%\ntext\n[=== ] 30%', '[==  ] 10%\ntext\n[=== ] 30%'],
    ['Verification 5% complete.\nVerification 9% complete.', 'Verification 5% complete.\nVerification 9% complete.'],
    ['[see log] for details', '[see log] for details'],
    ['', ''],
  ];
  for (const [input, want] of cases) assert.equal(care.collapseConsole(input), want, JSON.stringify(input));
  assert.equal(care.diagOutcomeText(-1), 'Could not start (one is already running).');
  assert.equal(care.diagOutcomeText(0), 'Finished successfully ✓');
  assert.equal(care.diagOutcomeText(5), 'Finished (exit code 5). The repair reported a problem without saying what it was. Restart the PC and run it again.');
  assert.equal(care.diagOutcomeText(3, { ok: false, words: 'Check Disk found errors it cannot fix.', advice: 'Back up your files.' }),
    'Finished (exit code 3). Check Disk found errors it cannot fix. Back up your files.');
  assert.equal(care.diagOutcomeText(1, { ok: true, words: 'Check Disk found errors and fixed them.', advice: '' }),
    'Finished (exit code 1). Check Disk found errors and fixed them.');
});

test('memory seed sentences, each only when its answer is there', () => {
  assert.deepEqual(care.seedSentences({ name: ' Ana ', use: 'creative', pain: 'boot', skill: 'pro' }), [
    'Prefers to be called Ana.',
    'Uses this PC mainly for creative work (editing, design, music).',
    'Their main frustration is slow boot times.',
    'A power user - give full detail and controls.',
  ]);
  assert.deepEqual(care.seedSentences({ use: 'gaming', skill: 'beginner' }), [
    'Uses this PC mainly for gaming.',
    'Keep explanations simple and just handle things for them.',
  ]);
  assert.deepEqual(care.seedSentences({ pain: 'clutter', skill: 'some', use: 'other' }), [
    'Their main frustration is clutter, popups and suspicious apps.',
    'Show what is going on at a moderate level of detail.',
  ]);
  assert.deepEqual(care.seedSentences({ use: 'work', pain: 'storage' }), ['Uses this PC mainly for work.', 'Their main frustration is storage always filling up.']);
  assert.deepEqual(care.seedSentences({ use: 'everyday', pain: 'slow' }), ['Uses this PC mainly for everyday use (browsing, school).', 'Their main frustration is a slow, laggy PC.']);
  assert.deepEqual(care.seedSentences(null), []);
});

test('sign-in fields: an @ and at least 8 characters', () => {
  const msg = 'Enter a valid email and a password of at least 8 characters.';
  for (const [email, pw, want] of [
    ['a@b.c', '12345678', ''],
    ['a@b.c', '1234567', msg],
    ['ab.c', '12345678', msg],
    ['', '', msg],
  ]) assert.equal(care.credentialsProblem(email, pw), want);
});

test('the firmware\'s day, from the forms WMI and boards write', () => {
  const cases = [
    ['20120608', '2012-06-08'],
    ['20120608000000.000000+000', '2012-06-08'],
    ['06/08/2012', '2012-06-08'],
    ['20121308', ''],
    ['20120631', ''],
    ['', ''],
    [undefined, ''],
    ['Unknown', ''],
  ];
  for (const [raw, want] of cases) assert.equal(care.firmwareDay(raw), want, String(raw));
});
