// Navigation: one panel per screen, the rail, and the loaders each screen
// runs when it is shown. A loader is a page function of the given name; the
// screens define theirs, and a screen without one just shows its panel.

const SCREEN_LOADERS = {
  deep: ['deepReveal'],
  sec: ['scReveal', 'renderSchedChips'],
  home: ['homeReveal'],
  ai: ['paintAiLock', 'renderHistory'],
  settings: ['renderMemory'],
  clean: ['clEnsureReal', 'renderSchedChips'],
  startup: ['suEnsureReal'],
  uninst: ['unReveal'],
  perf: ['perfReveal'],
  disk: ['diskResetView', 'diskReveal'],
  hw: ['hwReveal', 'renderSchedChips'],
  diag: ['diagReveal'],
  auto: ['renderAutomation'],
  notif: ['renderNotifications'],
};

// The deep scan is reached from the disk screen and lights its entry.
const NAV_ENTRY_OF = { deep: 'disk' };

let currentScreen = 'home';

function pageFunction(name) {
  const fn = globalThis[name];
  return typeof fn === 'function' ? fn : null;
}

async function runLoaders(screen) {
  const names = Object.prototype.hasOwnProperty.call(SCREEN_LOADERS, screen) ? SCREEN_LOADERS[screen] : [];
  for (const name of names) await runQuietly(pageFunction(name));
}

function go(screen) {
  const name = typeof screen === 'string' ? screen : String(screen);
  const entry = Object.prototype.hasOwnProperty.call(NAV_ENTRY_OF, name) ? NAV_ENTRY_OF[name] : name;
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.go === entry);
  }
  for (const panel of document.querySelectorAll('.panel')) {
    panel.hidden = panel.dataset.screen !== name;
  }
  $('main').scrollTop = 0;
  currentScreen = name;
  const loaded = (async () => {
    await runLoaders(name);
    if (name === 'notif') {
      await tq.call('notifyRead');
      await refreshBadge();
    }
  })();
  if (IN_APP) tq.call('uiScreen', name);
  return loaded;
}

function applyTheme() {
  const theme = storageGet('tq_theme') === 'light' ? 'light' : 'dark';
  const root = document.documentElement;
  root.classList.toggle('theme-light', theme === 'light');
  const select = $('theme-select');
  if (select) select.value = theme;
}

function applyRail() {
  const collapsed = storageGet('tq_nav_rail') === '1';
  document.documentElement.classList.toggle('rail-collapsed', collapsed);
  const toggle = $('rail-switch');
  if (toggle) toggle.checked = collapsed;
}

function setRailCollapsed(collapsed) {
  storageSet('tq_nav_rail', collapsed ? '1' : '0');
  applyRail();
}

function bindNavigation() {
  $('nav').addEventListener('click', (event) => {
    const item = event.target.closest('.nav-item');
    if (item) go(item.dataset.go);
  });
  $('rail-toggle').addEventListener('click', () => setRailCollapsed(storageGet('tq_nav_rail') !== '1'));
  $('rail-switch').addEventListener('change', (event) => setRailCollapsed(event.target.checked));
  $('theme-select').addEventListener('change', (event) => {
    storageSet('tq_theme', event.target.value === 'light' ? 'light' : 'dark');
    applyTheme();
  });
}

// Pushed by the native side through the bridge script.
function onNativeEvent(event) {
  const detail = event && event.detail;
  if (!detail || typeof detail !== 'object') return;
  if (detail.__tqev === 'go' && typeof detail.screen === 'string') {
    go(detail.screen);
  } else if (detail.__tqev === 'refresh') {
    runQuietly(refreshSettingsUi);
    runQuietly(pageFunction('renderAutomation'));
    runQuietly(pageFunction('renderSchedChips'));
  }
}
