// The page's start-up, in its fixed order, and the wiring of the frame.

// Before the first paint, so the window never flashes the wrong theme or width.
applyTheme();
applyRail();

// Narrows the page's connections to its own origin and the service's. The
// policy in the markup already forbids anything but https and this machine;
// this one (policies only ever add up) leaves just the one service, or none.
function lockConnections() {
  let sources = "'self'";
  if (API_BASE) {
    try {
      sources += ' ' + new URL(API_BASE).origin;
    } catch (_) {
      API_BASE = '';
    }
  }
  const meta = document.createElement('meta');
  meta.httpEquiv = 'Content-Security-Policy';
  meta.content = 'connect-src ' + sources;
  document.head.append(meta);
}

function paintAccount() {
  const signedIn = !!(AUTH.token && AUTH.user);
  const name = AUTH.user && (AUTH.user.name || AUTH.user.email);
  $('account').classList.toggle('signed-in', signedIn);
  $('account-text').textContent = signedIn ? String(name || 'Signed in') : 'Not signed in';
}

async function authRefresh() {
  AUTH.token = typeof SETTINGS.auth_token === 'string' && SETTINGS.auth_token !== '' ? SETTINGS.auth_token : null;
  AUTH.user = null;
  if (API_BASE && AUTH.token) {
    const reply = await apiFetch('/v1/auth/me', { method: 'GET' });
    if (reply && reply.ok && reply.data.user && typeof reply.data.user === 'object') {
      AUTH.user = reply.data.user;
    } else if (reply && reply.status === 401) {
      AUTH.token = null;
      SETTINGS.auth_token = '';
      await tq.call('settingSet', 'auth_token', '');
    }
  }
  paintAccount();
}

async function armAssistant() {
  if (!settingIsOn(SETTINGS.paused) && storageGet('tq_onboarded') === '1' && AUTH.token) await tq.call('aiArm');
  else await tq.call('aiDisarm');
}

// The onboarding itself lives with the settings screen (`openOnboarding`).
function maybeOnboard() {
  if (storageGet('tq_onboarded') === '1') return;
  runQuietly(pageFunction('openOnboarding'), AUTH.user ? 'questions' : 'full');
}

let automationRunning = false;
async function runDueAutomation() {
  if (!IN_APP || automationRunning) return;
  const runner = pageFunction('runAutomation');
  automationRunning = true;
  try {
    const due = await tq.json('autoDue');
    if (Array.isArray(due) && due.length && runner) await runQuietly(runner, due);
  } finally {
    automationRunning = false;
  }
}

function scheduleDailyDiagnostics() {
  const key = dailyDiagKey(SETTINGS.buildTag, new Date());
  if (SETTINGS.diagSent === key) return;
  SETTINGS.diagSent = key;
  tq.call('settingSet', 'diagSent', key);
  setTimeout(() => sendBetaDiag('startup'), 4000);
}

async function startPage() {
  bindNavigation();
  bindConfirmDialog();
  bindNotifications();
  bindSettingSwitches();
  bindUpdateDialog();
  window.addEventListener('tqnative', onNativeEvent);
  $('app-version').textContent = APP_VERSION;
  document.querySelector('.nav-item[data-go="home"]').classList.add('active');

  const self = await tq.call('selfPath');
  SELF_EXE = self ? self.toLowerCase().replace(/\//g, '\\') : '';
  applyTheme();
  applyRail();
  API_BASE = normaliseApiBase(await tq.call('apiBase'));
  lockConnections();
  const settings = await tq.json('getSettings');
  SETTINGS = settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {};
  applyLoadedSettings(SETTINGS);
  await authRefresh();
  await armAssistant();
  maybeOnboard();
  if (IN_APP) {
    refreshBadge();
    setTimeout(() => {
      runDueAutomation();
      setInterval(runDueAutomation, 900000);
    }, 20000);
  }
  setTimeout(checkForUpdate, 1200);
  scheduleDailyDiagnostics();
  runLoaders('home');
}

document.addEventListener('DOMContentLoaded', () => {
  startPage().catch((err) => console.warn('tamsel: start-up stopped:', err && err.message ? err.message : err));
});
