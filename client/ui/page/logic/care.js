// What the security, device, diagnostics and account screens compute from
// the native replies themselves. Loaded by the page (its functions become
// page globals) and by Node's tests.
(function (define) {
  define(function () {
    const DAY = 86400;

    function finite(value) {
      const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
      return typeof n === 'number' && Number.isFinite(n) ? n : null;
    }
    function clamp(n, lo, hi) {
      return Math.min(hi, Math.max(lo, n));
    }

    // ---- Security -------------------------------------------------------

    const PROTECTION_TILES = ['realtime', 'pua', 'cfa', 'firewall', 'signatures', 'updates'];

    // Each tile is "on", "warn", "off" or "unknown": what could not be read is
    // never shown as on (nor as off, which would offer a fix that cannot work).
    function protectionTiles(status) {
      const s = status && typeof status === 'object' ? status : {};
      const defender = s.defender && typeof s.defender === 'object' ? s.defender : {};
      const firewall = s.firewall && typeof s.firewall === 'object' ? s.firewall : {};
      const updates = s.updates && typeof s.updates === 'object' ? s.updates : {};
      const onWhen = (cond) => (cond ? 'on' : 'off');
      const profilesOn = ['Domain', 'Private', 'Public'].filter((p) => firewall[p] === true).length;
      const unread = defender.unavailable === true;
      const sigAge = finite(defender.sigAgeDays);
      const patchDays = finite(updates.lastPatchDays);
      const ofDefender = (state) => (unread ? 'unknown' : state);
      return {
        realtime: ofDefender(onWhen(defender.realtime === true)),
        pua: ofDefender(onWhen((finite(defender.pua) || 0) >= 1)),
        cfa: ofDefender(onWhen((finite(defender.cfa) || 0) >= 1)),
        firewall: profilesOn === 3 ? 'on' : profilesOn > 0 ? 'warn' : 'off',
        signatures: ofDefender(sigAge === null ? 'unknown' : sigAge <= 7 ? 'on' : sigAge <= 14 ? 'warn' : 'off'),
        updates: updates.rebootPending === true || (patchDays !== null && patchDays > 45) ? 'warn' : patchDays === null ? 'unknown' : 'on',
      };
    }

    // Over the tiles that could be read; null when fewer than half could: a
    // score of the firewall alone would read as the PC's protection.
    function protectionScore(tiles) {
      const worth = { on: 1, warn: 0.5, off: 0 };
      let sum = 0;
      let known = 0;
      for (const name of PROTECTION_TILES) {
        const state = tiles && tiles[name];
        if (!Object.prototype.hasOwnProperty.call(worth, state)) continue;
        sum += worth[state];
        known++;
      }
      return known < PROTECTION_TILES.length / 2 ? null : Math.round((sum / known) * 100);
    }

    // Defender names a file resource with its kind in front ("file:_C:\...").
    function detectionFilePath(resource) {
      const text = typeof resource === 'string' ? resource : '';
      const m = /^[a-z]+:_(.*)$/i.exec(text);
      return m ? m[1] : text;
    }

    // Detections as the screen and the scheduled scan list them: one row per
    // threat name and file list, and none whose every file is this program.
    function distinctDetections(list, selfExe, isOwn) {
      const out = [];
      const seen = new Set();
      for (const d of Array.isArray(list) ? list : []) {
        if (!d || typeof d !== 'object') continue;
        const threat = typeof d.threat === 'string' && d.threat !== '' ? d.threat : 'Threat';
        const files = Array.isArray(d.files) ? d.files.filter((f) => typeof f === 'string') : [];
        if (files.length > 0 && files.every((f) => isOwn(detectionFilePath(f), selfExe))) continue;
        const key = JSON.stringify([threat, files]);
        if (seen.has(key)) continue;
        seen.add(key);
        out.push({ threat, severity: typeof d.severity === 'string' ? d.severity : '0', files });
      }
      return out;
    }

    function attentionText(count) {
      return count + (count === 1 ? ' thing' : ' things') + ' worth your attention';
    }

    function scanFailureText(reply) {
      const base = 'Couldn’t reach Windows Security this time. Try Scan again.';
      if (reply === null || reply === undefined) return base + ' (timed out - the scan didn’t respond)';
      const code = reply && typeof reply === 'object' && 'code' in reply ? reply.code : reply && reply.error;
      return base + ' (code ' + code + ')';
    }

    // ---- Device ---------------------------------------------------------

    const RING_OF_RATING = { excellent: 94, great: 84, good: 68, fair: 46, slow: 26, modest: 26 };
    const BAR_TOPS = { single: 900, multi: 14000, memGBs: 70 };

    function benchScore(b) {
      const single = finite(b && b.single) || 0;
      const multi = finite(b && b.multi) || 0;
      const mem = finite(b && b.memGBs) || 0;
      return Math.max(0, Math.round(1.2 * single + 0.6 * multi + 70 * mem));
    }

    function benchRing(b) {
      const rating = b && typeof b.rating === 'string' ? b.rating : '';
      if (Object.prototype.hasOwnProperty.call(RING_OF_RATING, rating)) return RING_OF_RATING[rating];
      return clamp(Math.round(benchScore(b) / 120), 20, 100);
    }

    function benchBars(b) {
      const out = {};
      for (const key of Object.keys(BAR_TOPS)) {
        const v = finite(b && b[key]) || 0;
        out[key] = clamp(Math.round((v / BAR_TOPS[key]) * 100), 4, 100);
      }
      return out;
    }

    // The day of the firmware's date as WMI gives it ("20120608",
    // "20120608000000.000000+000") or as a board writes it ("06/08/2012"),
    // as "2012-06-08" for the page to show in the reader's own form; "" for
    // any other text.
    function firmwareDay(raw) {
      const text = typeof raw === 'string' ? raw.trim() : '';
      let m = /^(\d{4})(\d{2})(\d{2})/.exec(text);
      let y, mo, d;
      if (m) [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
      else if ((m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(text))) [y, mo, d] = [Number(m[3]), Number(m[1]), Number(m[2])];
      else return '';
      // A day the month does not have (the 31st of June) is no date.
      const at = new Date(Date.UTC(y, mo - 1, d));
      if (at.getUTCMonth() !== mo - 1 || at.getUTCDate() !== d) return '';
      return at.toISOString().slice(0, 10);
    }

    function benchVerdict(rating) {
      if (rating === 'excellent' || rating === 'great') return 'Top-tier performance.';
      if (rating === 'good') return 'Solid, running as expected.';
      return 'Running slower than it should, often heat or throttling.';
    }

    function thermalsCheck(vitals) {
      const t = finite(vitals && vitals.cpu && vitals.cpu.tempC);
      if (t === null) return null;
      const c = Math.round(t);
      return c < 85
        ? { label: 'CPU thermals', ok: true, detail: 'Running cool at ' + c + '°C' }
        : { label: 'CPU thermals', ok: false, detail: 'Running warm at ' + c + '°C' };
    }

    // ---- Diagnostics ----------------------------------------------------

    const DIAG_FALLBACK = [
      { id: 'sfc', name: 'Repair system files (SFC)', minutes: 10, disruptive: false, needsReboot: false },
      { id: 'dism', name: 'Repair Windows image (DISM)', minutes: 15, disruptive: false, needsReboot: false },
      { id: 'chkdsk', name: 'Scan the disk (CHKDSK)', minutes: 6, disruptive: false, needsReboot: false },
      { id: 'wu_reset', name: 'Reset Windows Update', minutes: 2, disruptive: true, needsReboot: false },
      { id: 'flushdns', name: 'Flush DNS cache', minutes: 1, disruptive: false, needsReboot: false },
      { id: 'netrenew', name: 'Refresh network connection', minutes: 1, disruptive: false, needsReboot: false },
      { id: 'explorer', name: 'Restart Windows Explorer', minutes: 1, disruptive: false, needsReboot: false },
    ];

    const HEAVY_CATEGORIES = ['bsod', 'disk', 'power', 'hardware'];

    // `ran` maps repair ids to the Unix seconds they were last run by the page.
    function latestRun(ran) {
      let latest = 0;
      for (const v of Object.values(ran && typeof ran === 'object' ? ran : {})) {
        const n = finite(v);
        if (n !== null && n > latest) latest = n;
      }
      return latest;
    }

    function dgHealth(report, ran, now) {
      const r = report && typeof report === 'object' ? report : {};
      const events = Array.isArray(r.events) ? r.events : [];
      const score = finite(r.score);
      if ((score === null || score < 0) && events.length === 0) return -1;
      const lastRepair = latestRun(ran);
      let sum = 0;
      for (const e of events) {
        if (!e || typeof e !== 'object') continue;
        const t = finite(e.time);
        const ageDays = t && t > 0 ? (now - t) / DAY : 30;
        if (ageDays > 14) continue;
        let weight = e.severity === 'critical' || HEAVY_CATEGORIES.includes(e.category) ? 9 : 1.2;
        if (t <= lastRepair) weight *= 0.18;
        const factor = ageDays <= 2 ? 1 : ageDays <= 7 ? 0.55 : 0.25;
        sum += weight * factor;
      }
      return clamp(Math.round(100 - sum), 50, 100);
    }

    function dgAnalyze(report, fixes, score, ran, now) {
      const events = report && Array.isArray(report.events) ? report.events : [];
      const categories = new Set(events.map((e) => e && e.category));
      const known = new Set((Array.isArray(fixes) ? fixes : []).map((f) => f && f.id));
      const chosen = [];
      const add = (id) => {
        if (known.has(id) && !chosen.includes(id)) chosen.push(id);
      };
      if (categories.has('update')) add('wu_reset');
      const broad = ['app_crash', 'bsod', 'service', 'other'].some((c) => categories.has(c));
      if (broad || (score >= 0 && score <= 69)) {
        add('sfc');
        add('dism');
      }
      if (categories.has('disk')) add('chkdsk');
      if (chosen.length === 0 && score >= 0 && score <= 84) add('sfc');
      const runs = ran && typeof ran === 'object' ? ran : {};
      const recent = (id) => {
        const t = finite(runs[id]);
        return t !== null && now - t < 7 * DAY;
      };
      return { ids: chosen.filter((id) => !recent(id)), alreadyRun: chosen.filter(recent).length };
    }

    const PROGRESS_LINE = /^\s*\[[=#>\-\s.|*]*\]\s*[\d.]*\s*%?\s*$/;

    // The repair console: a bracketed progress bar replaces the one before it,
    // and runs of empty lines shrink to one.
    function collapseConsole(text) {
      const lines = String(text == null ? '' : text).replace(/\r\n?/g, '\n').split('\n');
      const out = [];
      let lastBar = -1;
      for (const line of lines) {
        if (PROGRESS_LINE.test(line) && /\[/.test(line)) {
          if (lastBar >= 0 && lastBar === out.length - 1) {
            out[lastBar] = line;
            continue;
          }
          out.push(line);
          lastBar = out.length - 1;
          continue;
        }
        if (line.trim() === '' && out.length > 0 && out[out.length - 1].trim() === '') continue;
        out.push(line);
      }
      return out.join('\n');
    }

    // status: the finished job's "diagStatus" reply, whose "words" and
    // "advice" say what the code means for the tool that ended the repair.
    function diagOutcomeText(outcome, status) {
      if (outcome === -1) return 'Could not start (one is already running).';
      if (outcome === 0) return 'Finished successfully ✓';
      const words = status && typeof status.words === 'string' && status.words ? status.words : '';
      const advice = status && typeof status.advice === 'string' ? status.advice : '';
      const said = words
        ? words + (advice ? ' ' + advice : '')
        : 'The repair reported a problem without saying what it was. Restart the PC and run it again.';
      return 'Finished (exit code ' + outcome + '). ' + said;
    }

    // ---- Sizes ----------------------------------------------------------

    function formatSize(bytes) {
      const n = finite(bytes) || 0;
      const units = [
        [1024 ** 3, ' GB'],
        [1024 ** 2, ' MB'],
        [1024, ' KB'],
      ];
      for (const [size, unit] of units) {
        if (n >= size) {
          const v = n / size;
          return (v >= 10 ? Math.round(v) : Math.round(v * 10) / 10) + unit;
        }
      }
      return Math.round(n) + ' bytes';
    }

    // ---- Account --------------------------------------------------------

    const USE_WORDS = {
      gaming: 'mainly for gaming',
      work: 'mainly for work',
      creative: 'mainly for creative work (editing, design, music)',
      everyday: 'mainly for everyday use (browsing, school)',
    };
    const PAIN_WORDS = {
      slow: 'a slow, laggy PC',
      storage: 'storage always filling up',
      boot: 'slow boot times',
      clutter: 'clutter, popups and suspicious apps',
    };
    const SKILL_SENTENCES = {
      beginner: 'Keep explanations simple and just handle things for them.',
      some: 'Show what is going on at a moderate level of detail.',
      pro: 'A power user - give full detail and controls.',
    };

    function seedSentences(profile) {
      const p = profile && typeof profile === 'object' ? profile : {};
      const out = [];
      const name = typeof p.name === 'string' ? p.name.trim() : '';
      if (name) out.push('Prefers to be called ' + name + '.');
      if (USE_WORDS[p.use]) out.push('Uses this PC ' + USE_WORDS[p.use] + '.');
      if (PAIN_WORDS[p.pain]) out.push('Their main frustration is ' + PAIN_WORDS[p.pain] + '.');
      if (SKILL_SENTENCES[p.skill]) out.push(SKILL_SENTENCES[p.skill]);
      return out;
    }

    function credentialsProblem(email, password) {
      const ok = typeof email === 'string' && email.includes('@') && typeof password === 'string' && password.length >= 8;
      return ok ? '' : 'Enter a valid email and a password of at least 8 characters.';
    }

    return {
      PROTECTION_TILES,
      protectionTiles,
      protectionScore,
      detectionFilePath,
      distinctDetections,
      attentionText,
      scanFailureText,
      benchScore,
      benchRing,
      benchBars,
      benchVerdict,
      firmwareDay,
      thermalsCheck,
      DIAG_FALLBACK,
      dgHealth,
      dgAnalyze,
      collapseConsole,
      diagOutcomeText,
      formatSize,
      seedSentences,
      credentialsProblem,
    };
  });
})(function (factory) {
  const api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else Object.assign(globalThis, api);
});
