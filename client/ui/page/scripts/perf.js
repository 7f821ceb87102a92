// The performance screen: live vitals while shown, the boost, graphics
// tuning, game priority, Windows tweaks and the power plan.

const PERF_VITALS_MS = 1000;
const PERF_TWEAKS = [
  ['game_mode', 'Game Mode', 'Let Windows favour the game you are playing'],
  ['game_dvr', 'Background recording', 'Game clips recorded in the background'],
  ['visual_fx', 'Visual effects for speed', 'Fewer animations and shadows'],
  ['transparency', 'Transparency effects', 'See-through taskbar and windows'],
  ['foreground_priority', 'Foreground priority', 'More processor time for the window in front'],
  ['network_throttling', 'Network throttling', 'Windows slows network traffic while media plays'],
  ['gpu_scheduling', 'Hardware GPU scheduling', 'The graphics card schedules its own memory'],
  ['ultimate_power', 'Ultimate performance plan', 'The power plan with no energy saving'],
  ['background_apps', 'Background apps', 'Apps may keep running in the background'],
];
const SAVED_AFTER_SIGN_IN = ['visual_fx', 'transparency'];
const GPU_PRESETS = {
  balanced: { label: 'Balanced', core: 50, memory: 200, power: 105, boost: false },
  gaming: { label: 'Gaming', core: 100, memory: 400, power: 110, boost: true },
  extreme: { label: 'Extreme', core: 150, memory: 700, power: 120, boost: true },
};
const GPU_SLIDERS = [
  ['core', 'Core clock offset', 0, 300, 0, ' MHz'],
  ['memory', 'Memory clock offset', 0, 1500, 0, ' MHz'],
  ['power', 'Power limit', 80, 120, 100, '%'],
];
// Each maker's tool, offered only for the hardware it tunes: [id, name, part,
// the makers whose part it fits].
const OC_TOOLS = [
  ['xtu', 'Intel XTU', 'cpu', ['intel']],
  ['ryzenMaster', 'Ryzen Master', 'cpu', ['amd']],
  ['afterburner', 'MSI Afterburner', 'gpu', ['nvidia', 'amd']],
  ['nvidiaApp', 'NVIDIA App', 'gpu', ['nvidia']],
];

function toolsForHardware(info) {
  const vendorOf = (part) => String((info && info[part] && info[part].vendor) || '').toLowerCase();
  return OC_TOOLS.filter(([, , part, makers]) => makers.includes(vendorOf(part)));
}

const SAMPLE_PERF = {
  hardwareInfo: { gpu: { vendor: 'nvidia', name: 'Sample Graphics 4060' }, cpu: { vendor: 'amd', name: 'Sample 8-Core Processor' }, tools: { xtu: false, ryzenMaster: true, afterburner: false, nvidiaApp: true } },
  gpuState: { vendor: 'nvidia', supported: false },
  apps: [{ pid: 4120, title: 'Sample Game', exe: 'C:\\Games\\Sample\\game.exe' }, { pid: 5012, title: 'Sample Browser', exe: 'C:\\Apps\\browser.exe' }],
  tweaks: { game_mode: true, game_dvr: false, visual_fx: false, transparency: true, foreground_priority: true, network_throttling: false, gpu_scheduling: true, ultimate_power: false, background_apps: true },
  powerPlan: 'Balanced',
};

const perf = { built: false, timer: 0, vitalsBusy: false, gpuReason: '', tick: 0, boosted: false, boostedHere: false };

function perfCard(title) {
  const card = el('div', 'card');
  card.append(el('h2', 'card-title', title));
  return card;
}

function buildPerfScreen() {
  const body = screenBody('perf');
  const vitals = withId('perf-vitals', el('div', 'perf-vitals'));
  for (const [key, label] of [
    ['load', 'Processor'],
    ['mem', 'Memory'],
    ['temp', 'CPU temperature'],
  ]) {
    const card = el('div', 'card perf-vital');
    card.dataset.vital = key;
    const value = el('span', 'perf-vital-value', '–');
    value.id = 'perf-' + key;
    card.append(el('span', 'care-row-sub', label), value);
    vitals.append(card);
  }
  const names = withId('perf-names', el('p', 'care-sub', ''));

  const boost = perfCard('Boost');
  boost.append(el('p', 'care-sub', 'High-performance power, graphics preference and priority for the apps in front.'));
  const boostRow = el('div', 'toolbar');
  const on = withId('perf-boost', mkButton('Boost now', () => perfBoost(), 'btn btn-primary'));
  const revert = withId('perf-revert', mkButton('Revert', () => perfRevert(), 'btn'));
  revert.disabled = true;
  boostRow.append(on, revert);
  boost.append(boostRow, withId('perf-revert-note', el('p', 'control-note', '')));

  const gpu = perfCard('Graphics tuning');
  const gpuBody = withId('perf-gpu', el('div', ''));
  gpu.append(gpuBody);

  const games = perfCard('Game priority');
  const gameRow = withId('perf-game-row', el('div', 'toolbar'));
  const pick = withId('perf-games', el('select', 'select'));
  pick.setAttribute('aria-label', 'Game to prioritize');
  gameRow.append(pick, mkButton('Prioritize', () => perfGame(true), 'btn'), mkButton('Clear', () => perfGame(false), 'btn'));
  games.append(gameRow, withId('perf-games-note', el('p', 'control-note', '')));

  const tweaks = perfCard('Windows tweaks');
  const tweakStatus = withId('perf-tweak-status', el('p', 'care-sub', ''));
  for (const [name, title, sub] of PERF_TWEAKS) {
    const row = el('label', 'setting-row');
    const text = el('span', 'setting-text');
    text.append(el('span', 'setting-title', title), el('span', 'setting-sub', sub));
    const input = el('input', 'switch');
    input.type = 'checkbox';
    input.dataset.tweak = name;
    input.addEventListener('change', () => perfTweak(name, input));
    row.append(text, input);
    tweaks.append(row);
  }
  tweaks.append(tweakStatus, mkButton('Reset to Windows defaults', () => perfTweakReset(), 'btn'));

  const power = perfCard('Power plan');
  const plan = withId('perf-plan', el('p', 'care-sub', ''));
  power.append(plan);
  const tools = perfCard('Tuning tools');
  const toolRow = withId('perf-tools', el('div', 'toolbar'));
  tools.append(toolRow);
  const grid = el('div', 'card-grid');
  grid.append(boost, gpu, games, power, tools);
  body.append(vitals, names, grid, tweaks);
}

async function perfReveal() {
  if (!perf.built) {
    perf.built = true;
    buildPerfScreen();
  }
  if (!perf.timer) {
    perf.timer = setInterval(perfVitalsTick, PERF_VITALS_MS);
    perfVitalsTick();
  }
  const hwInfo = IN_APP ? await tq.json('hardwareInfo') : SAMPLE_PERF.hardwareInfo;
  if (hwInfo && typeof hwInfo === 'object') {
    const parts = [hwInfo.cpu && hwInfo.cpu.name, hwInfo.gpu && hwInfo.gpu.name].filter((n) => typeof n === 'string' && n);
    $('perf-names').textContent = parts.join(' · ');
  }
  const fitting = toolsForHardware(hwInfo && typeof hwInfo === 'object' ? hwInfo : null);
  $('perf-tools').replaceChildren(...(fitting.length
    ? fitting.map(([id, name]) => mkButton(name, () => perfOpenTool(id, name), 'btn'))
    : [el('p', 'care-sub', 'No maker’s tuning tool fits the processor and graphics found in this PC.')]));
  const gpu = IN_APP ? await tq.json('gpuState') : SAMPLE_PERF.gpuState;
  paintGpu(gpu && typeof gpu === 'object' ? gpu : null);
  const apps = IN_APP ? await tq.json('listApps') : SAMPLE_PERF.apps;
  const pick = $('perf-games');
  const games = (Array.isArray(apps) ? apps : []).filter(isGameCandidate);
  pick.replaceChildren(
    ...games.map((a) => {
      const option = el('option', '', a.title || a.exe);
      option.value = String(a.pid);
      return option;
    }),
  );
  // Nothing to choose: the buttons say why instead of doing nothing.
  for (const button of document.querySelectorAll('#perf-game-row .btn')) button.disabled = games.length === 0;
  $('perf-games-note').textContent = games.length ? '' : 'Open a game first: only programs running in a window of their own, outside the Windows folder, are listed.';
  $('perf-games-note').hidden = games.length > 0;
  await perfReadTweaks();
  await perfReadPlan();
}

// A program that can be a game: it has a window, Windows could name its
// file, and that file is not part of Windows (Explorer's folder windows,
// named after a folder such as "system32", are Windows itself).
function isGameCandidate(app) {
  if (!app || !Number.isFinite(Number(app.pid)) || typeof app.exe !== 'string' || app.exe === '') return false;
  return !/^[a-z]:\\windows\\/i.test(app.exe);
}

// The plan is read, never assumed: the boost is only offered to revert
// while a plan of the boost is active.
async function perfReadPlan() {
  const plan = IN_APP ? await tq.call('powerPlan') : SAMPLE_PERF.powerPlan;
  const known = typeof plan === 'string' && plan !== '' && plan !== 'Unknown';
  $('perf-plan').textContent = known ? 'Active: ' + plan
    : 'The active plan could not be read. Windows did not name it; Settings > System > Power shows it.';
  // Where Windows names no plan, this session's own boost is all there is.
  perf.boosted = known ? /ultimate/i.test(plan) : perf.boostedHere;
  paintRevert();
}

function paintRevert() {
  $('perf-revert').disabled = !perf.boosted;
  $('perf-revert-note').textContent = perf.boosted ? '' : 'Nothing to revert: this PC is not boosted.';
  $('perf-revert-note').hidden = perf.boosted;
}

// One "getVitals" at a time, and none once the screen is left.
async function perfVitalsTick() {
  if (currentScreen !== 'perf') {
    clearInterval(perf.timer);
    perf.timer = 0;
    return;
  }
  if (perf.vitalsBusy) return;
  perf.vitalsBusy = true;
  try {
    perf.tick++;
    const v = IN_APP ? await readVitalsShared() : { cpu: { loadPct: 20 + (perf.tick % 7) * 4, tempC: 55 }, mem: { usedPct: 48 } };
    const load = v && v.cpu ? Number(v.cpu.loadPct) : NaN;
    const mem = v && v.mem ? Number(v.mem.usedPct) : NaN;
    const temp = v && v.cpu && v.cpu.tempC !== null ? Number(v.cpu.tempC) : NaN;
    $('perf-load').textContent = Number.isFinite(load) ? Math.round(load) + '%' : '–';
    $('perf-mem').textContent = Number.isFinite(mem) ? Math.round(mem) + '%' : '–';
    $('perf-temp').textContent = Number.isFinite(temp) ? Math.round(temp) + '°C' : 'Not reported';
  } finally {
    perf.vitalsBusy = false;
  }
}

const GPU_MAKER = { nvidia: 'NVIDIA', amd: 'AMD', intel: 'Intel' };

function paintGpu(state) {
  const box = $('perf-gpu');
  perf.gpuReason = state && typeof state.reason === 'string' ? state.reason : '';
  if (!state || state.supported !== true) {
    // The page's own words: the reply's reason is written for the log.
    const maker = state && GPU_MAKER[String(state.vendor || '').toLowerCase()];
    box.replaceChildren(el('p', 'care-sub', maker
      ? 'Tamsel cannot tune this ' + maker + ' graphics card itself yet. The maker’s tool under Tuning tools can.'
      : 'Graphics tuning is not available on this PC.'));
    return;
  }
  const sliders = GPU_SLIDERS.map(([key, label, min, max, start, unit]) => {
    const row = el('label', 'perf-slider');
    const input = el('input');
    input.type = 'range';
    input.min = String(min);
    input.max = String(max);
    input.value = String(start);
    input.dataset.gpu = key;
    const shown = el('span', 'care-row-sub', start + unit);
    input.addEventListener('input', () => {
      shown.textContent = input.value + unit;
    });
    row.append(el('span', '', label), input, shown);
    return row;
  });
  const presets = el('div', 'toolbar');
  for (const [id, preset] of Object.entries(GPU_PRESETS)) presets.append(mkButton(preset.label, () => perfPreset(id), 'btn'));
  box.replaceChildren(...sliders, presets, mkButton('Apply', () => perfGpuApply(), 'btn btn-primary'));
}

function gpuValues() {
  const get = (key) => {
    const input = document.querySelector('#perf-gpu input[data-gpu="' + key + '"]');
    return input ? input.value : '0';
  };
  return [get('core'), get('memory'), get('power')];
}

async function perfGpuApply(values) {
  const answer = await tq.call('gpuApply', ...(values || gpuValues()));
  toast(answer === '0' ? 'GPU overclock applied.' : 'Could not apply the graphics settings - this graphics card cannot be tuned from Tamsel.');
  return answer === '0';
}

async function perfPreset(id) {
  const preset = GPU_PRESETS[id];
  if (!(await tqConfirm('Use the ' + preset.label + ' preset?', 'Core +' + preset.core + ' MHz, memory +' + preset.memory + ' MHz, power ' + preset.power + '%.', 'Apply'))) return;
  await perfGpuApply([String(preset.core), String(preset.memory), String(preset.power)]);
  if (preset.boost && (await tq.call('boost', '1')) === '0') {
    perf.boosted = perf.boostedHere = true;
    paintRevert();
  }
}

async function perfBoost() {
  if (!(await tqConfirm('Boost this PC?', 'Tamsel switches to high performance until you revert.', 'Boost'))) return;
  const answer = await tq.call('boost', '1');
  if (answer === '0') {
    perf.boosted = perf.boostedHere = true;
    paintRevert();
    toast('Boost is on.');
  }
  else if (answer === '2') toast('Your CPU is running hot right now - let it cool down before boosting.');
  else toast('Could not boost right now - try running Tamsel as administrator.');
}

async function perfRevert() {
  if (!perf.boosted) return;
  if ((await tq.call('boost', '0')) !== '0') {
    toast('Could not revert the boost - try running Tamsel as administrator.');
    return;
  }
  perf.boostedHere = false;
  for (const [key, , , , start] of GPU_SLIDERS) {
    const input = document.querySelector('#perf-gpu input[data-gpu="' + key + '"]');
    if (input) {
      input.value = String(start);
      input.dispatchEvent(new Event('input'));
    }
  }
  await perfReadPlan();
  toast('Back to normal.');
}

async function perfGame(prioritize) {
  const pick = $('perf-games');
  if (!pick.value) return;
  const name = pick.options[pick.selectedIndex].textContent;
  if (!prioritize) {
    await tq.call('gameClear', pick.value);
    toast('Priority cleared for ' + name + '.');
    return;
  }
  const answer = await tq.call('gamePrioritize', pick.value);
  if (answer === '0') toast(name + ' gets priority now.');
  else toast('Could not prioritize ' + name + ' - try running Tamsel as administrator.');
}

async function perfReadTweaks() {
  const states = IN_APP ? await tq.json('tweakStates') : SAMPLE_PERF.tweaks;
  for (const input of document.querySelectorAll('#screen-perf input[data-tweak]')) {
    input.checked = !!(states && states[input.dataset.tweak] === true);
  }
}

async function perfTweak(name, input) {
  const wanted = input.checked;
  const answer = await tq.call('tweakSet', name, wanted ? '1' : '0');
  if (answer !== '1') {
    input.checked = !wanted;
    const said = 'Could not change that setting. ' + tweakRefusal(name);
    $('perf-tweak-status').textContent = said;
    toast(said);
    return;
  }
  $('perf-tweak-status').textContent = SAVED_AFTER_SIGN_IN.includes(name) ? 'Saved - some visual changes finish after you sign out and back in.' : 'Saved.';
}

// Why a tweak could not be changed, and the step that helps.
function tweakRefusal(name) {
  const title = (PERF_TWEAKS.find(([n]) => n === name) || [name, name])[1];
  if (name === 'ultimate_power') return 'Windows did not switch to the ' + title.toLowerCase() + ' - its power settings refused the plan, or a policy locks it. Choose a plan in Settings > System > Power instead.';
  return 'Windows refused to change ' + title + ' - this needs administrator rights. Run Tamsel as administrator and try again.';
}

async function perfTweakReset() {
  await tq.call('tweakReset');
  await perfReadTweaks();
  $('perf-tweak-status').textContent = 'Reset to Windows defaults.';
}

async function perfOpenTool(id, name) {
  const answer = await tq.call('openOcTool', id);
  toast(answer === '0' ? 'Opening ' + name + '…' : 'Opening the ' + name + ' download page…');
}
