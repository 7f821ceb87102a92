// The page's pure rules, loaded straight from the page sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const rules = require('../page/logic/rules.js');

test('service address: https kept without trailing slashes, plain http only to this machine', () => {
  const cases = [
    ['https://a/', 'https://a'],
    ['https://api.example.com///', 'https://api.example.com'],
    ['https://api.example.com/base/', 'https://api.example.com/base'],
    ['http://127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
    ['http://127.0.0.1', 'http://127.0.0.1'],
    ['http://localhost', 'http://localhost'],
    ['http://localhost:3000/', 'http://localhost:3000'],
    ['http://example.com', ''],
    ['http://localhost.evil.com', ''],
    ['http://localhost@evil.com', ''],
    ['http://127.0.0.1@evil.com', ''],
    ['http://127.0.0.1:80@evil.com', ''],
    ['http://127.0.0.1.evil.com', ''],
    ['http://localhost\\@evil.com', ''],
    ['http://localhost/x y', ''],
    ['HTTPS://a', ''],
    ['https://', ''],
    ['ftp://a', ''],
    ['javascript:alert(1)', ''],
    ['', ''],
    [null, ''],
    [42, ''],
  ];
  for (const [raw, want] of cases) assert.equal(rules.normaliseApiBase(raw), want, JSON.stringify(raw));
});

test('version compare: only a larger part among the first three is newer', () => {
  const cases = [
    ['v1.0.23', false],
    ['V1.0.23', false],
    ['1.0.23', false],
    ['1.1', true],
    ['1.0.23.9', false],
    ['1.0.3', false],
    ['1.0.24', true],
    ['2', true],
    ['0.9.99', false],
    ['', false],
  ];
  for (const [offered, newer] of cases) assert.equal(rules.isNewerVersion(offered, '1.0.23'), newer, offered);
});

test('the announcement: leading v dropped, four notes at most, empty version offers nothing', () => {
  assert.deepEqual(rules.readLatestVersion({ version: 'v2.0.1', notes: ['a', 'b', 'c', 'd', 'e'] }), {
    version: '2.0.1',
    notes: ['a', 'b', 'c', 'd'],
  });
  assert.deepEqual(rules.readLatestVersion({ version: '1.1' }), { version: '1.1', notes: [] });
  assert.equal(rules.readLatestVersion({ version: '' }), null);
  assert.equal(rules.readLatestVersion({ notes: ['x'] }), null);
  assert.equal(rules.readLatestVersion(null), null);
});

test('settings truth: "1", 1 and true are on; "0", 0 and false are off; the rest neither', () => {
  for (const v of ['1', 1, true]) assert.equal(rules.settingIsOn(v), true, String(v));
  for (const v of ['0', 0, false]) assert.equal(rules.settingIsOff(v), true, String(v));
  for (const v of ['true', 'yes', 'on', 2, '', null, undefined]) {
    assert.equal(rules.settingIsOn(v), false, String(v));
    assert.equal(rules.settingIsOff(v), false, String(v));
  }
});

test('badge text: hidden at 0, the number up to 99, then "99+"', () => {
  const cases = [[0, ''], [-3, ''], [undefined, ''], ['x', ''], [1, '1'], [5, '5'], [99, '99'], [100, '99+'], [5000, '99+']];
  for (const [n, want] of cases) assert.equal(rules.badgeText(n), want, String(n));
});

test('daily report key: build tag, at sign, UTC day', () => {
  // 23:30 on the 31st in New York is already the next day in UTC.
  const late = new Date('2026-01-01T04:30:00Z');
  assert.equal(rules.dailyDiagKey('abc1234', late), 'abc1234@2026-01-01');
  assert.equal(rules.dailyDiagKey(undefined, new Date('2026-03-09T00:00:00Z')), '@2026-03-09');
  assert.equal(rules.dailyDiagKey('', new Date('0999-12-31T23:59:59Z')), '@0999-12-31');
});

test('diagnostics report: shape, limits and defaults', () => {
  const long = (c, n) => c.repeat(n);
  const report = rules.buildDiagReport({
    reason: '',
    build: long('b', 300),
    os: long('o', 500),
    cpu: long('c', 100),
    gpu: '😀'.repeat(81),
    probes: { vitals: true, disk: false, hardware: 1, gpuState: null },
    timings: { hardware: 12.6, gpuState: -1 },
  });
  assert.deepEqual(Object.keys(report), ['v', 'reason', 'build', 'os', 'cpu', 'gpu', 'probes', 'timings']);
  assert.equal(report.v, 1);
  assert.equal(report.reason, 'startup');
  assert.equal(report.build.length, 120);
  assert.equal(report.os.length, 200);
  assert.equal(report.cpu.length, 80);
  // Cut by characters: 80 emoji, no half of a surrogate pair at the end.
  assert.equal(Array.from(report.gpu).length, 80);
  assert.ok(!/[\ud800-\udbff]$/.test(report.gpu));
  assert.deepEqual(report.probes, { vitals: true, disk: false, hardware: true, gpuState: false, apps: false, startup: false });
  assert.deepEqual(report.timings, { hardware: 13, gpuState: 0 });
  assert.equal(rules.buildDiagReport({ reason: 'manual' }).reason, 'manual');
});

test('update progress lines', () => {
  const mb = 1048576;
  assert.equal(rules.updateProgressText({ state: 'downloading', bytes: 1.5 * mb, total: 10 * mb, pct: 15 }), 'Downloading… 1.5 MB of 10.0 MB');
  assert.equal(rules.updateProgressText({ state: 'downloading', bytes: 3 * mb, total: 0, pct: 0 }), 'Downloading… 3.0 MB');
  assert.equal(rules.updateProgressText({ state: 'verifying', bytes: 1, total: 1 }), 'Checking the download is genuine…');
  assert.equal(rules.updateProgressText({ state: 'idle' }), null);
  assert.equal(rules.updateProgressText(null), null);
  const signature = 'That download failed its signature check, so Tamsel did not run it. Try again later.';
  const network = 'Could not download the update. Check your connection and try again.';
  assert.equal(rules.updateFailureText({ ok: false, error: 'unsigned' }), signature);
  assert.equal(rules.updateFailureText({ ok: false, error: 'wrong_publisher' }), signature);
  assert.equal(rules.updateFailureText({ ok: false, error: 'http_failed' }), network);
  assert.equal(rules.updateFailureText(null), network);
});

test('relative time of a notification', () => {
  const now = 1_000_000;
  const cases = [[now, 'just now'], [now - 59, 'just now'], [now - 60, '1 min ago'], [now - 3599, '59 min ago'],
    [now - 3600, '1 hr ago'], [now - 86399, '23 hr ago'], [now - 86400, 'yesterday'], [now - 3 * 86400, '3 days ago'],
    [now + 500, 'just now']];
  for (const [ts, want] of cases) assert.equal(rules.relativeTime(ts, now), want, String(now - ts));
});

test("the program's own executable", () => {
  const self = 'c:\\program files\\tamsel\\tamsel.exe';
  const cases = [
    ['C:/Program Files/Tamsel/Tamsel.exe', self, true],
    ['C:\\Program Files\\Tamsel\\TAMSEL.EXE', self, true],
    ['C:\\Temp\\tamsel.exe', self, false],
    ['', self, false],
    // Without the program's own path, the product word in an executable's name decides.
    ['D:\\Apps\\TamselSetup.exe', '', true],
    ['D:\\tamsel\\other.exe', '', false],
    ['D:\\Apps\\tamsel.txt', '', false],
    [null, '', false],
  ];
  for (const [file, own, want] of cases) assert.equal(rules.isOwnExecutable(file, own), want, String(file));
});
