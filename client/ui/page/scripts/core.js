// Page state and the helpers every screen uses: native calls, service
// requests, the toast, the confirmation dialog and notifications.

const APP_VERSION = '1.0.23';
// Set once, before the styles apply: the bridge script runs ahead of the page.
const IN_APP = typeof window.tamselCall === 'function';
if (IN_APP) document.documentElement.classList.add('desktop');

let API_BASE = '';
let SETTINGS = {};
const AUTH = { token: null, user: null };
let SELF_EXE = '';

// No service request may hang the page for good.
const SERVICE_TIMEOUT_MS = 30000;

const $ = (id) => document.getElementById(id);

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}
function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
  } catch (_) {
    // Storage can be unavailable in a preview; the preference is then not kept.
  }
}

const tq = {
  // Resolves with the command's text, or null outside the host or on failure.
  async call(name, ...args) {
    if (!IN_APP) return null;
    try {
      const result = await window.tamselCall(name, ...args);
      return result === null || result === undefined ? null : String(result);
    } catch (_) {
      return null;
    }
  },
  async json(name, ...args) {
    const text = await tq.call(name, ...args);
    if (text === null || text === '') return null;
    try {
      return JSON.parse(text);
    } catch (_) {
      return null;
    }
  },
};

// Runs a loader or handler that may be missing, may throw or may reject,
// without letting it stop the caller.
async function runQuietly(fn, ...args) {
  if (typeof fn !== 'function') return undefined;
  try {
    return await fn(...args);
  } catch (err) {
    console.warn('tamsel:', err && err.message ? err.message : err);
    return undefined;
  }
}

// One request to the service with a time limit. Resolves with the Response,
// or null when the request could not be made.
async function serviceRequest(path, options) {
  if (!API_BASE) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SERVICE_TIMEOUT_MS);
  try {
    return await fetch(API_BASE + path, Object.assign({}, options, { signal: controller.signal }));
  } catch (_) {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

async function apiFetch(path, options) {
  if (!API_BASE) return null;
  const opts = Object.assign({}, options || {});
  if (opts.body !== undefined && typeof opts.body !== 'string') opts.body = JSON.stringify(opts.body);
  const headers = Object.assign({}, opts.headers || {}, { 'Content-Type': 'application/json' });
  if (AUTH.token) headers.Authorization = 'Bearer ' + AUTH.token;
  opts.headers = headers;
  const response = await serviceRequest(path, opts);
  if (!response) return { ok: false, status: 0, data: { error: 'offline' } };
  let data = {};
  try {
    const parsed = JSON.parse(await response.text());
    if (parsed && typeof parsed === 'object') data = parsed;
  } catch (_) {
    data = {};
  }
  return { ok: response.ok, status: response.status, data };
}

let toastTimer = 0;
function toast(text) {
  const el = $('toast');
  if (!el) return;
  el.textContent = text == null ? '' : String(text);
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2600);
}

let confirmPending = null;
// items: lines listed under the text (what will go), each as text.
function tqConfirm(title, body, confirmLabel, items) {
  const dialog = $('confirm-dialog');
  if (confirmPending) confirmPending(false);
  $('confirm-title').textContent = title == null ? '' : String(title);
  $('confirm-text').textContent = body == null ? '' : String(body);
  const lines = Array.isArray(items) ? items : [];
  $('confirm-list').replaceChildren(...lines.map((line) => el('li', 'confirm-item', String(line))));
  $('confirm-list').hidden = lines.length === 0;
  $('confirm-ok').textContent = confirmLabel ? String(confirmLabel) : 'OK';
  dialog.returnValue = '';
  return new Promise((resolve) => {
    confirmPending = (answer) => {
      confirmPending = null;
      resolve(answer);
    };
    if (!dialog.open) dialog.showModal();
    // The safe choice first: Enter on a dialog just opened never confirms.
    $('confirm-cancel').focus();
  });
}
function bindConfirmDialog() {
  $('confirm-dialog').addEventListener('close', () => {
    if (confirmPending) confirmPending($('confirm-dialog').returnValue === 'ok');
  });
}

async function notify(level, title, body, alsoTray) {
  await tq.call('notifyPush', level, title, body);
  if (alsoTray) await tq.call('trayNotify', title, body);
  await refreshBadge();
}

// One "notifications" call at a time; a refresh asked for meanwhile runs once
// after it, so the badge always ends on the latest count.
let badgeRun = null;
let badgeAgain = false;
function refreshBadge() {
  if (badgeRun) {
    badgeAgain = true;
    return badgeRun;
  }
  badgeRun = (async () => {
    try {
      do {
        badgeAgain = false;
        const list = await tq.json('notifications');
        showBadge(list && list.unread);
      } while (badgeAgain);
    } finally {
      badgeRun = null;
    }
  })();
  return badgeRun;
}
function showBadge(unread) {
  const text = badgeText(unread);
  const badge = $('nav-badge');
  badge.textContent = text;
  badge.hidden = text === '';
}
