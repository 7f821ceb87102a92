// The maintenance screens' pure rules, loaded straight from the page sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const s = require('../page/logic/screens.js');

const vitals = (load, temp, mem) => ({ cpu: { loadPct: load, tempC: temp }, mem: { usedPct: mem, usedMB: 1, totalMB: 2 } });

test('health score: terms, clamping, words, hint and summary', () => {
  const cases = [
    // free GB of 100, load, temp, memory -> score, word, hint
    [{ freeGB: 9, totalGB: 100 }, vitals(10, 85, 91), 44, 'Needs attention', 'free up disk space - your drive is nearly full'],
    [{ freeGB: 50, totalGB: 100 }, vitals(10, 40, 20), 100, 'Looking great', 'based on free disk space and memory use'],
    [{ freeGB: 10, totalGB: 100 }, vitals(10, 40, 20), 82, 'Room to improve', 'free up some disk space'],
    [{ freeGB: 20, totalGB: 100 }, vitals(10, 40, 20), 92, 'Looking great', 'based on free disk space and memory use'],
    [{ freeGB: 30, totalGB: 100 }, vitals(10, 40, 20), 100, 'Looking great', 'based on free disk space and memory use'],
    // Memory is rounded first: 90.4 is 90 (not above 90), 80.6 is 81.
    [{ freeGB: 50, totalGB: 100 }, vitals(10, 40, 90.4), 90, 'Looking great', 'close a few apps to free memory'],
    [{ freeGB: 50, totalGB: 100 }, vitals(10, 40, 80.6), 90, 'Looking great', 'close a few apps to free memory'],
    [{ freeGB: 50, totalGB: 100 }, vitals(10, 40, 70.6), 96, 'Looking great', 'based on free disk space and memory use'],
    [{ freeGB: 50, totalGB: 100 }, vitals(10, 84.6, 20), 92, 'Looking great', 'based on free disk space and memory use'],
    [{ freeGB: 50, totalGB: 100 }, vitals(10, 84.4, 20), 100, 'Looking great', 'based on free disk space and memory use'],
    // Room to improve from 70, needs attention below.
    [{ freeGB: 15, totalGB: 100 }, vitals(10, 90, 75), 70, 'Room to improve', 'free up some disk space'],
    [{ freeGB: 5, totalGB: 100 }, vitals(10, 90, 95), 44, 'Needs attention', 'free up disk space - your drive is nearly full'],
  ];
  for (const [disk, v, score, word, hint] of cases) {
    const h = s.healthFrom(disk, v);
    assert.deepEqual([h.score, h.word, h.hint], [score, word, hint], JSON.stringify([disk, v]));
  }
  assert.equal(s.healthFrom({ freeGB: 9, totalGB: 100 }, vitals(1, 85, 91)).summary, 'You could free up disk space - your drive is nearly full.');
  assert.equal(s.healthFrom({ freeGB: 90, totalGB: 100 }, vitals(1, 30, 10)).summary, 'Everything looks healthy, nothing to do.');
});

test('health score with unknown inputs skips their terms and never yields NaN', () => {
  const cases = [
    [{ freeGB: null, totalGB: null }, vitals(10, null, 91), 82],
    [null, null, 100],
    [{ freeGB: 5, totalGB: 0 }, vitals(null, null, null), 100],
    ['garbage', { cpu: 'x', mem: null }, 100],
    [{ freeGB: '5', totalGB: '100' }, {}, 100],
  ];
  for (const [disk, v, score] of cases) {
    const h = s.healthFrom(disk, v);
    assert.equal(h.score, score, JSON.stringify([disk, v]));
    assert.doesNotMatch(JSON.stringify(h), /NaN|undefined/);
  }
});

test('vital bands: load and memory 70/88, temperature 75/85, after rounding', () => {
  const cases = [
    ['load', 69.4, 'good'], ['load', 69.5, 'warn'], ['load', 70, 'warn'], ['load', 87, 'warn'], ['load', 88, 'bad'],
    ['mem', 87.6, 'bad'], ['mem', 0, 'good'],
    ['temp', 74, 'good'], ['temp', 75, 'warn'], ['temp', 84, 'warn'], ['temp', 85, 'bad'], ['temp', null, null],
    ['load', Number.NaN, null],
  ];
  for (const [kind, v, band] of cases) assert.equal(s.vitalBand(kind, v), band, kind + ' ' + v);
});

test('checkup rows: texts and states, unknown disk and temperature', () => {
  const entries = [{ on: true }, { on: true, impact: 'low' }, { on: false, impact: 'high' }];
  const rows = s.checkupRows({ freeGB: 60, totalGB: 476 }, vitals(5, 81, 40), entries);
  assert.deepEqual(rows.map((r) => [r.title, r.text, r.state]), [
    ['Junk files', 'See what can be cleared safely', 'link'],
    ['Startup apps', '2 apps run at startup', 'good'],
    ['Security', 'Check protection and threats', 'link'],
    ['Disk space', '87% used on C: · 60 GB free', 'warn'],
    ['Temperatures', 'CPU 81°C · running warm', 'warn'],
  ]);
  const other = s.checkupRows({ freeGB: null, totalGB: null }, vitals(5, null, 40), [{ on: true }]);
  assert.deepEqual(other.slice(1).map((r) => [r.text, r.state]), [
    ['1 app run at startup', 'good'],
    ['Check protection and threats', 'link'],
    ['unknown', 'unknown'],
    ['CPU temperature not reported by this PC', 'good'],
  ]);
  const cool = s.checkupRows({ freeGB: 18, totalGB: 118 }, vitals(5, 79.4, 40), null);
  assert.deepEqual(cool.map((r) => r.text).slice(1), ['unknown', 'Check protection and threats', '85% used on C: · 18 GB free', 'CPU 79°C · normal']);
  // 84.7 % used rounds to 85: no longer below 85.
  assert.equal(cool[3].state, 'warn');
});

test('checkup rows: the junk amount once a sizing of every kind ended', () => {
  const rows = (junk) => s.checkupRows({ freeGB: 60, totalGB: 476 }, vitals(5, 40, 40), [], junk);
  assert.equal(rows('sizing')[0].text, 'Sizing…');
  assert.equal(rows(null)[0].text, 'See what can be cleared safely');
  assert.equal(rows(undefined)[0].text, 'See what can be cleared safely');
  assert.equal(rows(734003200)[0].text, '700 MB can be cleared safely');
  assert.equal(rows(0)[0].text, '0 B can be cleared safely');
});

test('dates in the reader’s own form, never the machine’s', () => {
  const cases = [
    ['2025-01-31', 'en-US', 'Jan 31, 2025'],
    ['2025-01-31', 'en-GB', '31 Jan 2025'],
    ['2025-01-31', 'de-DE', '31. Jan. 2025'],
    ['', 'en-US', ''],
    [0, 'en-US', ''],
    ['not a date', 'en-US', ''],
  ];
  for (const [when, locale, want] of cases) assert.equal(s.localDay(when, locale), want, JSON.stringify([when, locale]));
  // A file time in seconds: its day where the reader is, in their form.
  assert.match(s.localDay(1738281600, 'en-US'), /^Jan 3[01], 2025$/);
});

test('boot impact: any enabled high entry, or by the number enabled', () => {
  const on = (n, impact) => Array.from({ length: n }, () => ({ on: true, impact }));
  const cases = [
    [[{ on: true, impact: 'high' }], 'High'],
    [[{ on: false, impact: 'high' }, ...on(3)], 'Low'],
    [on(7), 'High'],
    [on(6, 'med'), 'Medium'],
    [on(4), 'Medium'],
    [on(3), 'Low'],
    [[...on(3), { on: 'true' }, { on: 1 }], 'Low'],
    [[], 'Low'],
    [null, 'Low'],
  ];
  for (const [entries, want] of cases) assert.equal(s.bootImpact(entries), want, JSON.stringify(entries));
});

test('uninstall command and the quiet rule', () => {
  const cases = [
    [{ quietCmd: '"C:\\App\\unins000.exe" /SILENT', uninstall: '"C:\\App\\unins000.exe"' }, '"C:\\App\\unins000.exe" /SILENT', 1],
    [{ quietCmd: 'anything at all', uninstall: '' }, 'anything at all', 1],
    [{ quietCmd: '', uninstall: 'MsiExec.exe /X{11111111-2222-3333-4444-555555555555}' }, 'MsiExec.exe /X{11111111-2222-3333-4444-555555555555}', 1],
    [{ uninstall: 'C:\\Tools\\remove.exe' }, 'C:\\Tools\\remove.exe', 0],
    [{ quietCmd: 7, uninstall: 'x.exe /msi' }, 'x.exe /msi', 0],
  ];
  for (const [app, command, quiet] of cases) assert.deepEqual(s.uninstallCall(app), { command, quiet }, JSON.stringify(app));
  assert.deepEqual(s.sortPrograms([{ name: 'a', sizeKb: 5 }, { name: 'b' }, { name: 'c', sizeKb: 900 }]).map((a) => a.name), ['c', 'a', 'b']);
});

test('leftovers: kinds, purge lines and the outcome text', () => {
  const items = [
    { path: 'C:\\Users\\Ada\\AppData\\Local\\App', type: 'dir', scope: 'user' },
    { path: 'C:\\Program Files\\App', type: 'dir', scope: 'system' },
    { path: 'HKCU\\Software\\App', type: 'reg', scope: 'user' },
  ];
  assert.deepEqual(items.map(s.leftoverKind), ['user', 'system', 'registry']);
  assert.equal(s.purgeLines(items), 'C:\\Users\\Ada\\AppData\\Local\\App\nC:\\Program Files\\App\nREG:HKCU\\Software\\App');
  // A folder goes with the stamp of the reading the user confirmed; a key, or
  // anything that is no stamp, goes without.
  const stamped = [
    Object.assign({}, items[0], { stamp: '0123456789abcdef' }),
    Object.assign({}, items[1], { stamp: 'C:\\Windows' }),
    Object.assign({}, items[2], { stamp: '0123456789abcdef' }),
  ];
  assert.equal(s.purgeLines(stamped), 'C:\\Users\\Ada\\AppData\\Local\\App\t0123456789abcdef\nC:\\Program Files\\App\nREG:HKCU\\Software\\App');
  assert.equal(s.purgeDoneText(1, 'App'), 'Removed 1 leftover item. App is fully gone.');
  assert.equal(s.purgeDoneText(3, 'App'), 'Removed 3 leftover items. App is fully gone.');
  assert.equal(s.purgeDoneText(0, 'App'), 'Removed 0 leftover items. App is fully gone.');
});

const marked = (parts) => parts.map((p) => (p.hit ? '[' + p.text + ']' : p.text)).join('');

test('search highlight: every word, every occurrence, overlaps merged, case folding that changes lengths', () => {
  const cases = [
    ['Tax-Return-2025.pdf', 'tax 2025', '[Tax]-Return-[2025].pdf'],
    ['report report.txt', 'report', '[report] [report].txt'],
    ['aaaa', 'aa', '[aaaa]'],
    ['abcdef', 'abc cde', '[abcde]f'],
    ['abcdef', 'ab ab', '[ab]cdef'],
    ['abcdef', 'zz', 'abcdef'],
    // İ lower-cases to two code units in JavaScript; the mark stays on it.
    ['İstanbul İst.txt', 'ist', '[İst]anbul [İst].txt'],
    ['xİy', 'i', 'x[İ]y'],
    ['STRAẞE.docx', 'straße', '[STRAẞE].docx'],
    ['Große Datei', 'SS', 'Große Datei'],
    // Characters outside the basic plane count as one.
    ['😀notes😀.txt', 'notes', '😀[notes]😀.txt'],
    ['<b>bold</b>.html', '<b>', '[<b>]bold</b>.html'],
    ['name', '', 'name'],
  ];
  for (const [name, query, want] of cases) assert.equal(marked(s.highlightParts(name, query)), want, name + ' / ' + query);
  // The parts always rebuild the name exactly.
  for (const [name, query] of cases) assert.equal(s.highlightParts(name, query).map((p) => p.text).join(''), name);
});

test('search summary and index line', () => {
  assert.equal(s.searchSummary({ total: 1000, shown: 200, ms: 12.4, capped: true }), '1,000+ results in 12 ms (showing the first 200)');
  assert.equal(s.searchSummary({ total: 3, shown: 3, ms: 0, capped: false }), '3 results in 0 ms');
  assert.equal(s.searchSummary({ total: 1, shown: 1, ms: 2, capped: false }), '1 result in 2 ms');
  assert.equal(
    s.indexDoneText({ ok: true, files: 123456, ms: 3249, drives: [{ drive: 'C:', ok: true }, { drive: 'D:', ok: false, error: 'empty' }, { drive: 'E:', ok: true }] }),
    'Indexed 123,456 files on C:, E: in 3.2 s',
  );
});

test('cleanup refresh: due at 24 hours, not a minute before, never while sizing', () => {
  const t0 = Date.UTC(2026, 2, 1);
  const min = 60000;
  assert.equal(s.cleanupRefreshDue(t0, t0 + 23 * 60 * min + 59 * min, false), false);
  assert.equal(s.cleanupRefreshDue(t0, t0 + 24 * 60 * min, false), true);
  assert.equal(s.cleanupRefreshDue(t0, t0 + 48 * 60 * min, true), false);
  assert.equal(s.cleanupRefreshDue(0, t0, false), false, 'never sized: the first sizing is not a refresh');
});

test('deep-clean toast: skipped files only when a fresh look still finds a tenth or more', () => {
  const GB = 1073741824;
  const short = (left) => ' ' + left + ' could not be cleared - files in use by open apps are skipped. Close them and clean again to clear the rest.';
  const room = ' Your drive has more room now.';
  const cases = [
    // freed, expected, left after a fresh look
    [0.5 * 10 * GB, 10 * GB, 0, 'Reclaimed 5.0 GB.' + room],
    [0.5 * 10 * GB, 10 * GB, null, 'Reclaimed 5.0 GB.' + room],
    [9 * GB, 10 * GB, 1 * GB, 'Reclaimed 9.0 GB.' + short('1.0 GB')],
    [9 * GB, 10 * GB, 0.99 * GB, 'Reclaimed 9.0 GB.' + room],
    [0, 0, 0, 'Reclaimed 0 B.' + room],
    [5, 0, 5, 'Reclaimed 5 B.' + short('5 B')],
  ];
  for (const [freed, expected, left, want] of cases) assert.equal(s.deepCleanToast(freed, expected, left), want, JSON.stringify([freed, expected, left]));
});

test('a clean says "Freed" only for what is gone for good', () => {
  const MB = 1048576;
  const cases = [
    [706 * MB, 0, 'Freed 706 MB.'],
    [0, 706 * MB, 'Moved 706 MB to the Recycle Bin.'],
    [12 * MB, 706 * MB, 'Freed 12 MB. Moved 706 MB to the Recycle Bin.'],
    [0, 0, 'Freed 0 B.'],
    [5 * MB, undefined, 'Freed 5.0 MB.'],
  ];
  for (const [freed, moved, want] of cases) assert.equal(s.cleanedText(freed, moved), want);
});

test('sizes in words', () => {
  const cases = [[0, '0 B'], [-5, '0 B'], [null, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1048575, '1.0 MB'], [5.5 * 1048576, '5.5 MB'],
    [345 * 1048576, '345 MB'], [1.25 * 1073741824, '1.3 GB'], [3 * 1099511627776, '3.0 TB']];
  for (const [b, want] of cases) assert.equal(s.humanBytes(b), want, String(b));
  assert.equal(s.megabytesText(1234 * 1048576), '1,234 MB');
  assert.equal(s.megabytesText(0), '0 MB');
  assert.equal(s.megabytesText(100 * 1024), '0.1 MB');
});

test('disk explorer: order of rows and the folder above', () => {
  const items = [
    { name: 'b.txt', dir: false, bytes: 10 },
    { name: 'Small', dir: true, bytes: 5 },
    { name: 'Big', dir: true, bytes: 50 },
    { name: 'a.bin', dir: false, bytes: 99 },
  ];
  assert.deepEqual(s.sortFolderItems(items).map((i) => i.name), ['Big', 'Small', 'a.bin', 'b.txt']);
  const cases = [['C:\\Users\\Ada', 'C:\\Users'], ['C:\\Users', 'C:\\'], ['C:\\Users\\', 'C:\\'], ['C:\\', null], ['C:', null], ['F:/a/b/', 'F:/a']];
  for (const [p, up] of cases) assert.equal(s.parentFolder(p), up, p);
});
