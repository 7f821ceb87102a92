// Rules of the page frame that depend on nothing but their inputs. Loaded by
// the page (its functions become page globals) and by Node's tests.
(function (define) {
  define(function () {
    // The service address the page may talk to: https anywhere, plain http
    // only to this machine. Anything else gives "" and the page stays offline.
    const LOCAL_HTTP = /^http:\/\/(?:127\.0\.0\.1|localhost)(?::[0-9]{1,5})?(?:\/[^\s@\\?#]*)?$/;

    function normaliseApiBase(raw) {
      if (typeof raw !== 'string') return '';
      const base = raw.replace(/\/+$/, '');
      if (/[\s\u0000-\u001f\u007f\\]/.test(base)) return '';
      if (base.startsWith('https://')) {
        try {
          const url = new URL(base);
          return url.protocol === 'https:' && url.hostname !== '' ? base : '';
        } catch (_) {
          return '';
        }
      }
      return LOCAL_HTTP.test(base) ? base : '';
    }

    // A setting counts as set for "1", 1 and true, as clear for "0", 0 and
    // false; anything else (absent included) is neither.
    function settingIsOn(value) {
      return value === '1' || value === 1 || value === true;
    }
    function settingIsOff(value) {
      return value === '0' || value === 0 || value === false;
    }

    function versionParts(text) {
      const bare = String(text == null ? '' : text).trim().replace(/^[vV]/, '');
      const parts = bare.split('.');
      const out = [];
      for (let i = 0; i < 3; i++) {
        const n = parseInt(parts[i], 10);
        out.push(Number.isFinite(n) ? n : 0);
      }
      return out;
    }

    // True when `offered` is newer than `current` in its first three parts.
    function isNewerVersion(offered, current) {
      const a = versionParts(offered);
      const b = versionParts(current);
      for (let i = 0; i < 3; i++) {
        if (a[i] !== b[i]) return a[i] > b[i];
      }
      return false;
    }

    // The service's announcement as the update prompt shows it, or null when
    // it offers nothing.
    function readLatestVersion(data) {
      if (!data || typeof data !== 'object') return null;
      const version = typeof data.version === 'string' ? data.version.trim().replace(/^[vV]/, '') : '';
      if (version === '') return null;
      const notes = Array.isArray(data.notes)
        ? data.notes.slice(0, 4).filter((n) => typeof n === 'string' || typeof n === 'number').map(String)
        : [];
      return { version, notes };
    }

    // The navigation badge: hidden (empty) at 0, "99+" above 99.
    function badgeText(unread) {
      const n = Math.floor(Number(unread));
      if (!Number.isFinite(n) || n <= 0) return '';
      return n > 99 ? '99+' : String(n);
    }

    function utcDay(date) {
      const pad = (n, w) => String(n).padStart(w, '0');
      return pad(date.getUTCFullYear(), 4) + '-' + pad(date.getUTCMonth() + 1, 2) + '-' + pad(date.getUTCDate(), 2);
    }

    // One diagnostics report per build and UTC day.
    function dailyDiagKey(buildTag, date) {
      return (typeof buildTag === 'string' ? buildTag : '') + '@' + utcDay(date);
    }

    // At most `max` characters, never splitting a character in two (a lone
    // surrogate would make the report unreadable to the native side).
    function cutText(value, max) {
      const text = typeof value === 'string' ? value : value == null ? '' : String(value);
      if (text.length <= max) return text;
      return Array.from(text).slice(0, max).join('');
    }

    function probeAnswered(answer) {
      return answer !== null && answer !== undefined && answer !== '';
    }

    // The daily diagnostics report sent with "sendDiag".
    function buildDiagReport(input) {
      const probes = input.probes || {};
      const timings = input.timings || {};
      const ms = (v) => (Number.isFinite(v) && v >= 0 ? Math.round(v) : 0);
      return {
        v: 1,
        reason: input.reason ? String(input.reason) : 'startup',
        build: cutText(input.build, 120),
        os: cutText(input.os, 200),
        cpu: cutText(input.cpu, 80),
        gpu: cutText(input.gpu, 80),
        probes: {
          vitals: !!probes.vitals,
          disk: !!probes.disk,
          hardware: !!probes.hardware,
          gpuState: !!probes.gpuState,
          apps: !!probes.apps,
          startup: !!probes.startup,
        },
        timings: { hardware: ms(timings.hardware), gpuState: ms(timings.gpuState) },
      };
    }

    function megabytes(bytes) {
      const n = Number(bytes);
      return (Number.isFinite(n) && n > 0 ? n / 1048576 : 0).toFixed(1) + ' MB';
    }

    // The update dialog's line for one "updateProgress" answer; null keeps
    // the current line.
    function updateProgressText(progress) {
      if (!progress || typeof progress !== 'object') return null;
      if (progress.state === 'downloading') {
        const total = Number(progress.total);
        return 'Downloading… ' + megabytes(progress.bytes) + (total > 0 ? ' of ' + megabytes(total) : '');
      }
      if (progress.state === 'verifying') return 'Checking the download is genuine…';
      return null;
    }

    function updateFailureText(reply) {
      const error = reply && typeof reply === 'object' ? reply.error : '';
      if (error === 'unsigned' || error === 'wrong_publisher') {
        return 'That download failed its signature check, so Tamsel did not run it. Try again later.';
      }
      return 'Could not download the update. Check your connection and try again.';
    }

    // "just now", "5 min ago", "3 hr ago", "yesterday", "4 days ago".
    function relativeTime(ts, nowSeconds) {
      const age = Math.max(0, Math.floor(nowSeconds - Number(ts || 0)));
      if (age < 60) return 'just now';
      if (age < 3600) return Math.floor(age / 60) + ' min ago';
      if (age < 86400) return Math.floor(age / 3600) + ' hr ago';
      const days = Math.floor(age / 86400);
      return days === 1 ? 'yesterday' : days + ' days ago';
    }

    // Whether a file in a finding list is the program itself. Without the
    // program's own path any executable named after the product counts.
    function isOwnExecutable(filePath, selfExe) {
      const norm = (p) => (typeof p === 'string' ? p.trim().toLowerCase().replace(/\//g, '\\') : '');
      const file = norm(filePath);
      if (file === '') return false;
      const self = norm(selfExe);
      if (self !== '') return file === self;
      const name = file.slice(file.lastIndexOf('\\') + 1);
      return name.endsWith('.exe') && name.includes('tamsel');
    }

    return {
      isOwnExecutable,
      normaliseApiBase,
      settingIsOn,
      settingIsOff,
      isNewerVersion,
      readLatestVersion,
      badgeText,
      dailyDiagKey,
      cutText,
      probeAnswered,
      buildDiagReport,
      updateProgressText,
      updateFailureText,
      relativeTime,
    };
  });
})(function (factory) {
  const api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else Object.assign(globalThis, api);
});
