'use strict';
// Rules of the maintenance screens (home, disk, deep scan, cleanup, startup,
// uninstaller) that depend on nothing but their inputs. Loaded by the page
// (its functions become page globals) and by Node's tests.
(function (define) {
  define(function () {
    const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

    // "1.2 GB", "340 MB", "12 KB", "0 B": binary units, one decimal below 10.
    function humanBytes(bytes) {
      const n = num(Number(bytes));
      if (n === null || n <= 0) return '0 B';
      const units = ['B', 'KB', 'MB', 'GB', 'TB'];
      let value = n;
      let unit = 0;
      while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        unit++;
      }
      if (unit === 0) return Math.round(value) + ' B';
      const text = value < 10 ? value.toFixed(1) : String(Math.round(value));
      // 1023.6 KB rounds to "1024 KB"; say "1.0 MB" instead.
      if (text === '1024' && unit < units.length - 1) return '1.0 ' + units[unit + 1];
      return text + ' ' + units[unit];
    }

    // Whole megabytes with thousands separators, as the cleanup list shows them.
    function megabytesText(bytes) {
      const n = num(Number(bytes));
      const mb = n === null || n <= 0 ? 0 : n / 1048576;
      const shown = mb > 0 && mb < 1 ? mb.toFixed(1) : Math.round(mb).toLocaleString('en-US');
      return shown + ' MB';
    }

    // The system drive from "getDiskFree", or null when it answered nulls,
    // nothing, or numbers no drive can have.
    function diskFigures(disk) {
      if (!disk || typeof disk !== 'object') return null;
      const free = num(disk.freeGB);
      const total = num(disk.totalGB);
      if (free === null || total === null || total <= 0 || free < 0) return null;
      const freeClamped = Math.min(free, total);
      return {
        freeGB: freeClamped,
        totalGB: total,
        usedPct: Math.round(((total - freeClamped) / total) * 100),
        freePct: (freeClamped / total) * 100,
      };
    }

    // Colour band of a vital: load and memory warn from 70 and are bad from
    // 88; the processor temperature warns from 75 and is bad from 85.
    function vitalBand(kind, value) {
      const v = num(value);
      if (v === null) return null;
      const r = Math.round(v);
      const [warn, bad] = kind === 'temp' ? [75, 85] : [70, 88];
      if (r >= bad) return 'bad';
      if (r >= warn) return 'warn';
      return 'good';
    }

    function vitalsOf(vitals) {
      const v = vitals && typeof vitals === 'object' ? vitals : {};
      const cpu = v.cpu && typeof v.cpu === 'object' ? v.cpu : {};
      const mem = v.mem && typeof v.mem === 'object' ? v.mem : {};
      const round = (x) => (num(x) === null ? null : Math.round(x));
      return { load: round(cpu.loadPct), temp: round(cpu.tempC), mem: round(mem.usedPct), usedMB: num(mem.usedMB), totalMB: num(mem.totalMB) };
    }

    // The health score from "getDiskFree" and "getVitals". A term whose input
    // is unknown is left out rather than guessed.
    function healthFrom(disk, vitals) {
      let score = 100;
      const issues = [];
      const d = diskFigures(disk);
      if (d) {
        if (d.freePct < 10) {
          score -= 30;
          issues.push({ text: 'free up disk space - your drive is nearly full', severity: 'high' });
        } else if (d.freePct < 20) {
          score -= 18;
          issues.push({ text: 'free up some disk space', severity: 'medium' });
        } else if (d.freePct < 30) {
          score -= 8;
        }
      }
      const v = vitalsOf(vitals);
      if (v.mem !== null) {
        if (v.mem > 90) {
          score -= 18;
          issues.push({ text: 'close memory-hungry apps', severity: 'high' });
        } else if (v.mem > 80) {
          score -= 10;
          issues.push({ text: 'close a few apps to free memory', severity: 'medium' });
        } else if (v.mem > 70) {
          score -= 4;
        }
      }
      if (v.temp !== null && v.temp >= 85) score -= 8;
      score = Math.min(100, Math.max(20, Math.round(score)));
      const word = score >= 90 ? 'Looking great' : score >= 70 ? 'Room to improve' : 'Needs attention';
      const first = issues.length ? issues[0].text : null;
      return {
        score,
        word,
        issues,
        hint: first || 'based on free disk space and memory use',
        summary: first ? 'You could ' + first + '.' : 'Everything looks healthy, nothing to do.',
      };
    }

    function plural(n, one, many) {
      return n === 1 ? one : many;
    }

    // The junk row's text. junk: the bytes the last sizing of every kind
    // found, "sizing" while one runs, or null when none ended or a kind
    // could not be sized.
    function junkRowText(junk) {
      if (junk === 'sizing') return 'Sizing…';
      const known = typeof junk === 'number' && Number.isFinite(junk) && junk >= 0;
      return known ? humanBytes(junk) + ' can be cleared safely' : 'See what can be cleared safely';
    }

    // The checkup rows: state is "good", "warn", "link" (a shortcut to a
    // screen) or "unknown". junk: as junkRowText takes it.
    function checkupRows(disk, vitals, startupEntries, junk = null) {
      const rows = [];
      rows.push({ id: 'junk', title: 'Junk files', text: junkRowText(junk), state: 'link', go: 'clean' });
      if (Array.isArray(startupEntries)) {
        const on = startupEntries.filter((e) => e && e.on === true).length;
        const impact = bootImpact(startupEntries);
        rows.push({
          id: 'startup',
          title: 'Startup apps',
          text: on + plural(on, ' app', ' apps') + ' run at startup',
          state: impact === 'Low' ? 'good' : 'warn',
          go: 'startup',
        });
      } else {
        rows.push({ id: 'startup', title: 'Startup apps', text: 'unknown', state: 'unknown', go: 'startup' });
      }
      rows.push({ id: 'security', title: 'Security', text: 'Check protection and threats', state: 'link', go: 'sec' });
      const d = diskFigures(disk);
      if (d) {
        rows.push({
          id: 'disk',
          title: 'Disk space',
          text: d.usedPct + '% used on C: · ' + Math.round(d.freeGB) + ' GB free',
          state: d.usedPct < 85 ? 'good' : 'warn',
          go: 'disk',
        });
      } else {
        rows.push({ id: 'disk', title: 'Disk space', text: 'unknown', state: 'unknown', go: 'disk' });
      }
      const t = vitalsOf(vitals).temp;
      if (t === null) {
        rows.push({ id: 'temp', title: 'Temperatures', text: 'CPU temperature not reported by this PC', state: 'good' });
      } else {
        rows.push({
          id: 'temp',
          title: 'Temperatures',
          text: 'CPU ' + t + '°C' + (t < 80 ? ' · normal' : ' · running warm'),
          state: t < 80 ? 'good' : 'warn',
        });
      }
      return rows;
    }

    // The dashboard's one line follows the rows: never "healthy" beside a row
    // that asks for a look.
    function checkupSummary(health, rows) {
      if (health && health.issues && health.issues.length) return health.summary;
      const warn = (Array.isArray(rows) ? rows : []).filter((r) => r && r.state === 'warn');
      if (warn.length) return 'Worth a look: ' + warn.map((r) => r.title).join(', ') + '.';
      return 'Everything looks healthy, nothing to do.';
    }

    // How much the enabled startup entries slow the start of Windows.
    function bootImpact(entries) {
      // An entry whose file is missing starts nothing.
      const on = (Array.isArray(entries) ? entries : []).filter((e) => e && e.on === true && e.impact !== 'missing');
      const high = on.some((e) => (typeof e.impact === 'string' && e.impact ? e.impact : 'low') === 'high');
      if (high || on.length >= 7) return 'High';
      if (on.length >= 4) return 'Medium';
      return 'Low';
    }

    const text = (v) => (typeof v === 'string' ? v : '');

    // The command an uninstall runs and whether it runs quietly: the quiet
    // command always runs quietly; an installer-database command may.
    function uninstallCall(app) {
      const quietCmd = text(app && app.quietCmd);
      const uninstall = text(app && app.uninstall);
      return {
        command: quietCmd !== '' ? quietCmd : uninstall,
        quiet: quietCmd !== '' || /msiexec/i.test(uninstall) ? 1 : 0,
      };
    }

    function sortPrograms(list) {
      const size = (a) => (num(a && a.sizeKb) === null ? 0 : a.sizeKb);
      return list.slice().sort((a, b) => size(b) - size(a));
    }

    function leftoverKind(item) {
      if (item && item.type === 'reg') return 'registry';
      return item && item.scope === 'system' ? 'system' : 'user';
    }

    // What "uninstPurge" receives: one item a line, registry items marked.
    // A folder goes with the stamp of the reading the user confirmed, so the
    // program deletes it only while it still reads so.
    function purgeLines(items) {
      return items.map((i) => (i.type === 'reg' ? 'REG:' + i.path
        : typeof i.stamp === 'string' && /^[0-9a-f]{16}$/.test(i.stamp) ? i.path + '\t' + i.stamp : i.path)).join('\n');
    }

    function purgeDoneText(count, name) {
      return 'Removed ' + count + ' leftover item' + (count === 1 ? '' : 's') + '. ' + name + ' is fully gone.';
    }

    // Lower-cases one code point at a time, keeping one code point for one
    // (as the native index does), and remembers where each lowered code unit
    // came from, so matches map back onto the original text even where
    // lower-casing would change a string's length.
    function lowerWithMap(s) {
      let lowered = '';
      const from = [];
      let i = 0;
      for (const ch of s) {
        const low = Array.from(ch.toLowerCase())[0] || ch;
        for (let k = 0; k < low.length; k++) from.push(i);
        lowered += low;
        i += ch.length;
      }
      from.push(i);
      return { lowered, from };
    }

    function queryTokens(query) {
      return String(query == null ? '' : query)
        .split(/[ \t]+/)
        .filter((t) => t !== '')
        .map((t) => lowerWithMap(t).lowered);
    }

    // The name cut into plain and highlighted parts: every occurrence of
    // every query word, overlapping matches merged. Parts are text, to be
    // inserted as text.
    function highlightParts(name, query) {
      const source = String(name == null ? '' : name);
      const { lowered, from } = lowerWithMap(source);
      const ranges = [];
      for (const token of queryTokens(query)) {
        for (let at = lowered.indexOf(token); at !== -1; at = lowered.indexOf(token, at + 1)) {
          ranges.push([from[at], from[at + token.length]]);
        }
      }
      ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      const merged = [];
      for (const r of ranges) {
        const last = merged[merged.length - 1];
        if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
        else merged.push([r[0], r[1]]);
      }
      const parts = [];
      let pos = 0;
      for (const [a, b] of merged) {
        if (a > pos) parts.push({ text: source.slice(pos, a), hit: false });
        parts.push({ text: source.slice(a, b), hit: true });
        pos = b;
      }
      if (pos < source.length) parts.push({ text: source.slice(pos), hit: false });
      return parts;
    }

    // "1,000+ results in 12 ms (showing the first 200)".
    function searchSummary(reply) {
      const total = num(reply && reply.total) || 0;
      const shown = num(reply && reply.shown) || 0;
      const ms = Math.round(num(reply && reply.ms) || 0);
      let line = total.toLocaleString('en-US') + (reply && reply.capped === true ? '+' : '') + (total === 1 && reply.capped !== true ? ' result' : ' results') + ' in ' + ms + ' ms';
      if (total > shown) line += ' (showing the first ' + shown + ')';
      return line;
    }

    // After "searchBuildAll": the files, the drives and the time taken.
    function indexDoneText(reply) {
      const files = num(reply && reply.files) || 0;
      const drives = Array.isArray(reply && reply.drives) ? reply.drives.filter((d) => d && d.ok === true).map((d) => String(d.drive)) : [];
      const seconds = ((num(reply && reply.ms) || 0) / 1000).toFixed(1);
      return 'Indexed ' + files.toLocaleString('en-US') + ' files on ' + (drives.join(', ') || 'no drive') + ' in ' + seconds + ' s';
    }

    const DAY_MS = 86400000;
    // The cleanup sizes are refreshed once they are a day old, never while a
    // sizing runs.
    function cleanupRefreshDue(lastSizedMs, nowMs, sizing) {
      if (sizing || !num(lastSizedMs)) return false;
      return nowMs - lastSizedMs >= DAY_MS;
    }

    // What a clean did: "Freed" only for what is gone for good; what went to
    // the Recycle Bin still takes its room until the bin is emptied.
    function cleanedText(freedBytes, movedBytes) {
      const freed = num(Number(freedBytes)) || 0;
      const moved = num(Number(movedBytes)) || 0;
      const parts = [];
      if (freed > 0 || moved <= 0) parts.push('Freed ' + humanBytes(freed) + '.');
      if (moved > 0) parts.push('Moved ' + humanBytes(moved) + ' to the Recycle Bin.');
      return parts.join(' ');
    }

    // leftBytes: what a fresh look after the clean still finds in the chosen
    // categories (null when none was taken). Files are said to be skipped only
    // when that look finds a tenth or more of what was there still there.
    function deepCleanToast(freedBytes, expectedBytes, leftBytes) {
      const freed = num(Number(freedBytes)) || 0;
      const expected = num(Number(expectedBytes)) || 0;
      const left = num(Number(leftBytes));
      const short = left !== null && left > 0 && left >= 0.1 * expected;
      return (
        'Reclaimed ' + humanBytes(freed) + '.' +
        (short
          ? ' ' + humanBytes(left) + ' could not be cleared - files in use by open apps are skipped. Close them and clean again to clear the rest.'
          : ' Your drive has more room now.')
      );
    }

    // Rows of the disk explorer: folders first, then by size, then by name.
    function sortFolderItems(items) {
      return items.slice().sort((a, b) => {
        if (!!a.dir !== !!b.dir) return a.dir ? -1 : 1;
        const sa = num(a.bytes) || 0;
        const sb = num(b.bytes) || 0;
        if (sa !== sb) return sb - sa;
        return String(a.name).localeCompare(String(b.name));
      });
    }

    // The folder above `path` ("C:\Users\Ada" -> "C:\Users", "C:\Users" -> "C:\"),
    // or null at a drive root.
    function parentFolder(path) {
      const p = String(path || '').replace(/[\\/]+$/, '');
      if (/^[A-Za-z]:$/.test(p) || p === '') return null;
      const cut = Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/'));
      if (cut < 0) return null;
      const up = p.slice(0, cut);
      return /^[A-Za-z]:$/.test(up) ? up + '\\' : up;
    }

    // A day in the reader's own form (their locale's order and month
    // names), never the machine form 2025-01-31; "" for no time.
    function localDay(when, locale) {
      const date = typeof when === 'number' ? new Date(when * 1000) : new Date(String(when || ''));
      if (!(when || when === 0) || Number.isNaN(date.getTime()) || date.getTime() <= 0) return '';
      return date.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric', timeZone: typeof when === 'number' ? undefined : 'UTC' });
    }

    return {
      localDay,
      humanBytes,
      megabytesText,
      diskFigures,
      vitalBand,
      vitalsOf,
      healthFrom,
      checkupRows,
      bootImpact,
      uninstallCall,
      sortPrograms,
      leftoverKind,
      purgeLines,
      purgeDoneText,
      highlightParts,
      searchSummary,
      indexDoneText,
      cleanupRefreshDue,
      deepCleanToast,
      cleanedText,
      checkupSummary,
      junkRowText,
      sortFolderItems,
      parentFolder,
    };
  });
})(function (factory) {
  const api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else Object.assign(globalThis, api);
});
