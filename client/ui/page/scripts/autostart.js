// The startup screen: what Windows starts at sign-in, with a switch each.
// Names and paths come from the registry and the Startup folders: text only.

const IMPACT_WORDS = { high: 'High impact', med: 'Medium impact', low: 'Low impact', missing: 'File not found' };
// Where an entry is kept, in words, by the source in its id.
const STARTUP_PLACE = {
  'run|hkcu': 'Starts for you',
  'run|hklm': 'Starts for every user',
  'run|hklm32': 'Starts for every user',
  'folder|user': 'Your Startup folder',
  'folder|common': 'Startup folder, every user',
};
function startupPlace(entry) {
  const parts = String(entry.id).split('|');
  return STARTUP_PLACE[parts[0] + '|' + parts[1]] || 'Starts with Windows';
}
let suEntries = null;
let suLoading = null;
let suGeneration = 0;

async function suEnsureReal() {
  if (suEntries === null) await suLoad();
}

function suLoad() {
  if (suLoading) return suLoading;
  suLoading = (async () => {
    const generation = ++suGeneration;
    const list = IN_APP ? await tq.json('startupList') : SAMPLE.startup.map((e) => Object.assign({}, e));
    if (Array.isArray(list)) {
      suEntries = list.filter((e) => e && typeof e === 'object' && typeof e.id === 'string');
      paintStartup();
      $('su-empty').textContent = 'Nothing starts with Windows.';
      await suLoadIcons(generation);
    } else {
      $('su-list').replaceChildren();
      $('su-empty').textContent = 'Could not read the startup list.';
      $('su-empty').hidden = false;
    }
  })().finally(() => (suLoading = null));
  return suLoading;
}

function paintStartupSummary() {
  const on = suEntries.filter((e) => e.on === true).length;
  $('su-impact').textContent = bootImpact(suEntries);
  $('su-impact').dataset.band = { High: 'bad', Medium: 'warn', Low: 'good' }[bootImpact(suEntries)];
  $('su-count').textContent = on + ' of ' + suEntries.length;
}

function appBadge(name, iconData) {
  const badge = el('span', 'app-icon');
  if (iconData) {
    const img = el('img');
    img.alt = '';
    img.src = iconData;
    badge.append(img);
  } else {
    badge.textContent = (Array.from(String(name || '?').trim())[0] || '?').toUpperCase();
  }
  return badge;
}

function startupRow(entry) {
  const li = el('li', 'app-row');
  li.dataset.id = entry.id;
  li.append(appBadge(entry.name, entry.iconData));
  const text = el('span', 'app-text');
  const name = el('span', 'app-name', entry.name);
  name.title = String(entry.name);
  const sub = el('span', 'app-sub', entry.impact === 'missing' ? 'The file it starts is missing: ' + entry.path : entry.path);
  sub.title = String(entry.path);
  text.append(name, sub);
  const impact = IMPACT_WORDS[entry.impact] ? entry.impact : 'low';
  const place = el('span', 'tag', startupPlace(entry));
  place.title = String(entry.type || '');
  li.append(text, place, el('span', 'tag impact-' + impact, IMPACT_WORDS[impact]));
  const toggle = el('input', 'switch');
  toggle.type = 'checkbox';
  toggle.checked = entry.on === true;
  toggle.setAttribute('aria-label', 'Start ' + String(entry.name) + ' with Windows');
  toggle.addEventListener('change', () => runQuietly(suSwitch, entry, toggle));
  li.append(toggle);
  return li;
}

function paintStartup() {
  $('su-list').replaceChildren(...suEntries.map(startupRow));
  $('su-empty').hidden = suEntries.length > 0;
  paintStartupSummary();
}

async function suSwitch(entry, toggle) {
  const want = toggle.checked;
  toggle.disabled = true;
  const answer = IN_APP ? await tq.call('startupSet', entry.id, want ? '1' : '0') : '1';
  toggle.disabled = false;
  if (answer === '1') {
    entry.on = want;
  } else {
    toggle.checked = !want;
    toast('Could not change ' + entry.name + ' - it may need admin rights.');
  }
  paintStartupSummary();
}

async function suLoadIcons(generation) {
  if (!IN_APP) return;
  for (const entry of suEntries.slice()) {
    if (generation !== suGeneration) return;
    if (typeof entry.path !== 'string' || entry.path === '') continue;
    const icon = await tq.call('appIcon', entry.path);
    if (generation !== suGeneration || !isIconData(icon)) continue;
    entry.iconData = icon;
    const row = [...$('su-list').children].find((li) => li.dataset.id === entry.id);
    if (row) row.firstChild.replaceWith(appBadge(entry.name, icon));
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('su-refresh').addEventListener('click', () => {
    suGeneration++;
    runQuietly(suLoad);
  });
});
