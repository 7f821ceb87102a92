// The assistant screen: the power switch and arming, conversation mode, the
// mode, voice and audio devices, and the history of what it did.

const AI_POLL_MS = 2000;
const AI_ARM_FAILURES = {
  no_consent: 'Tamsel AI needs your permission to listen and see the screen: switch on "Screen and microphone" in Settings.',
  paused: 'Tamsel AI is paused. Turn on "Tamsel AI is active" above to listen.',
  bad_host: "The app couldn't verify its server address, so the assistant won't run.",
  offline: "Couldn't reach the Tamsel servers. Check your internet connection.",
  signed_out: 'Your sign-in needs refreshing. Sign in again and Tamsel AI will pick up where it left off.',
  auth_expired: 'Your sign-in needs refreshing. Sign in again and Tamsel AI will pick up where it left off.',
};
const AI_VOICES = [
  ['eleven', 'Aria'],
  ['fish', 'Finn'],
];
const SAMPLE_AI_HISTORY = [
  { ts: Math.floor(Date.now() / 1000) - 3 * 3600, text: 'Clear my junk files', fixed: ['Cleared 1.2 GB of temporary files', 'Emptied the Recycle Bin'] },
  { ts: Math.floor(Date.now() / 1000) - 2 * 86400, text: 'Why is my PC slow?', fixed: ['Turned off 3 startup apps'] },
];

const ai = { built: false, timer: 0, clearArmedAt: 0, failed: false };

function signedIn() {
  return !!(AUTH.token && AUTH.user);
}

function aiRow(title, sub, control) {
  const row = el('label', 'setting-row');
  const text = el('span', 'setting-text');
  text.append(el('span', 'setting-title', title), el('span', 'setting-sub', sub));
  row.append(text, control);
  return row;
}

function aiSelect(id, onChange) {
  const select = el('select', 'select');
  select.id = id;
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

function buildAiScreen() {
  const body = screenBody('ai');
  const lock = withId('ai-lock', el('div', 'card ai-lock'));
  lock.append(el('p', 'care-title', 'Sign in to use Tamsel AI'), el('p', 'care-sub', 'The assistant needs a Tamsel account.'), mkButton('Sign in', () => openAccountDialog(), 'btn btn-primary'));

  const control = el('div', 'card');
  const power = el('input', 'switch');
  power.type = 'checkbox';
  power.id = 'ai-power';
  power.addEventListener('change', () => aiPowerChanged(power));
  const powerRow = aiRow('Tamsel AI is active', 'Hold Win + Alt and talk', power);
  powerRow.querySelector('.setting-title').id = 'ai-power-title';
  const status = withId('ai-status', el('p', 'care-sub', ''));
  const actions = el('div', 'toolbar');
  const arm = withId('ai-arm', mkButton('Arm now', () => aiArmNow(), 'btn'));
  const conv = withId('ai-conv', mkButton('Conversation mode', () => aiConversation(), 'btn'));
  actions.append(arm, conv);
  control.append(el('h2', 'card-title', 'Assistant'), powerRow, actions, status);

  const mode = aiSelect('ai-mode', (v) => aiSetMode(v));
  for (const [value, label] of [
    ['smart', 'Does the whole task for you'],
    ['guide', 'Shows you how - changes nothing'],
  ]) {
    const option = el('option', '', label);
    option.value = value;
    mode.append(option);
  }
  const voice = aiSelect('ai-voice', (v) => aiSetVoice(v));
  for (const [value, label] of AI_VOICES) {
    const option = el('option', '', label);
    option.value = value;
    voice.append(option);
  }
  const mic = aiSelect('ai-mic', (v) => tq.call('settingSet', 'mic_device', v));
  const spk = aiSelect('ai-spk', (v) => tq.call('settingSet', 'spk_device', v));
  // The whole width: device names are long, and a cut name cannot be told
  // from another.
  const prefs = withId('ai-prefs', el('div', 'card card-wide'));
  prefs.append(
    el('h2', 'card-title', 'How it helps'),
    aiRow('Mode', 'What Tamsel AI does when you ask', mode),
    aiRow('Voice', 'How Tamsel AI sounds', voice),
    aiRow('Microphone', 'What Tamsel AI listens to', mic),
    aiRow('Speaker', 'Where Tamsel AI talks', spk),
  );

  const history = el('div', 'card');
  const head = el('div', 'toolbar');
  const clear = withId('ai-history-clear', mkButton('Clear', () => aiHistoryClear(), 'btn btn-small'));
  head.append(el('h2', 'card-title', 'What Tamsel AI did'), clear);
  const list = withId('ai-history', el('ul', 'care-list'));
  history.append(head, list);
  const grid = el('div', 'card-grid');
  grid.append(control, prefs);
  body.append(lock, grid, history);
}

async function paintAiLock() {
  if (!ai.built) {
    ai.built = true;
    buildAiScreen();
  }
  const settings = IN_APP ? await tq.json('getSettings') : null;
  if (settings && typeof settings === 'object') SETTINGS = Object.assign(SETTINGS, settings);
  $('ai-lock').hidden = signedIn() || !IN_APP;
  const sample = [{ id: 'default', name: 'Default device', default: true }];
  // A build without voice answers the device lists with "" (no microphone
  // at all is an empty list).
  const inputs = IN_APP ? await tq.call('audioInputs') : JSON.stringify(sample);
  const voiceBuild = typeof inputs === 'string' && inputs !== '';
  const usable = !IN_APP || (signedIn() && voiceBuild);
  const power = $('ai-power');
  power.checked = usable && !settingIsOn(SETTINGS.paused);
  power.disabled = !voiceBuild;
  $('ai-power-title').textContent = !usable ? 'Tamsel AI is off' : power.checked ? 'Tamsel AI is active' : 'Tamsel AI is paused';
  $('ai-arm').disabled = !usable;
  $('ai-conv').disabled = !usable;
  if (!voiceBuild) aiSay('Voice is not available in this build, so Arm now and Conversation mode cannot be used.', true);
  else if (IN_APP && !signedIn()) aiSay('Sign in to use Tamsel AI: Arm now and Conversation mode need an account.', true);
  else if ($('ai-status').dataset.sticky && !ai.failed) aiSay('');
  $('ai-mode').value = SETTINGS.ai_mode === 'guide' ? 'guide' : 'smart';
  $('ai-voice').value = SETTINGS.voice === 'fish' ? 'fish' : 'eleven';
  let inputList = null;
  try {
    inputList = voiceBuild ? JSON.parse(inputs) : null;
  } catch (_) {
    inputList = null;
  }
  aiFillDevices('ai-mic', inputList, SETTINGS.mic_device);
  aiFillDevices('ai-spk', IN_APP ? await tq.json('audioOutputs') : sample, SETTINGS.spk_device);
  if (!ai.timer && IN_APP) {
    ai.timer = setInterval(aiPoll, AI_POLL_MS);
    aiPoll();
  }
}

// A list that is empty or missing (a build without voice answers "") shows
// as not available.
function aiFillDevices(id, list, chosen) {
  const select = $(id);
  const devices = Array.isArray(list) ? list.filter((d) => d && typeof d.id === 'string') : [];
  if (devices.length === 0) {
    const option = el('option', '', 'Not available');
    option.value = '';
    select.replaceChildren(option);
    select.disabled = true;
    return;
  }
  select.disabled = false;
  select.replaceChildren(
    ...devices.map((d) => {
      const option = el('option', '', (d.name || d.id) + (d.default ? ' (default)' : ''));
      option.value = d.id;
      return option;
    }),
  );
  if (typeof chosen === 'string' && devices.some((d) => d.id === chosen)) select.value = chosen;
}

async function aiPoll() {
  if (currentScreen !== 'ai') {
    clearInterval(ai.timer);
    ai.timer = 0;
    return;
  }
  const armed = await tq.call('aiArmed');
  const conv = await tq.call('aiConvOn');
  if (armed === null || armed === '') return;
  $('ai-conv').textContent = conv === '1' ? 'Conversation mode: on' : 'Conversation mode: off';
  if (!$('ai-status').dataset.sticky) {
    $('ai-status').textContent = settingIsOn(SETTINGS.paused) ? 'Tamsel AI is paused.' : armed === '1' ? 'Ready. Hold Win + Alt and talk.' : 'Not listening.';
  }
}

function aiSay(text, sticky) {
  const status = $('ai-status');
  status.textContent = text;
  if (sticky) status.dataset.sticky = '1';
  else delete status.dataset.sticky;
}

// "1" is armed; a known code explains itself; "" means the build has no voice session.
async function aiArmNow() {
  const answer = await tq.call('aiArm');
  if (answer === '1') {
    ai.failed = false;
    aiSay('Ready. Hold Win + Alt and talk.');
    return true;
  }
  if (answer === null || answer === '') {
    aiSay('Voice is not available in this build.', true);
    return false;
  }
  ai.failed = true;
  aiSay(AI_ARM_FAILURES[answer] || "Tamsel AI couldn't start right now.", true);
  if (answer === 'signed_out' || answer === 'auth_expired') openAccountDialog();
  return false;
}

async function aiPowerChanged(power) {
  if (power.checked && !signedIn()) {
    power.checked = false;
    aiSay('Sign in to turn on Tamsel AI.', true);
    openAccountDialog();
    return;
  }
  $('ai-power-title').textContent = power.checked ? 'Tamsel AI is active' : 'Tamsel AI is paused';
  SETTINGS.paused = power.checked ? '0' : '1';
  await tq.call('settingSet', 'paused', power.checked ? '0' : '1');
  if (power.checked) await aiArmNow();
  else {
    await tq.call('aiDisarm');
    aiSay('Tamsel AI is paused.');
  }
}

async function aiConversation() {
  if ((await tq.call('aiArmed')) !== '1' && !(await aiArmNow())) return;
  await tq.call('aiConvToggle');
  const on = (await tq.call('aiConvOn')) === '1';
  $('ai-conv').textContent = on ? 'Conversation mode: on' : 'Conversation mode: off';
}

async function aiSetMode(mode) {
  await tq.call('aiGlowTint', mode === 'guide' ? '1' : '0');
  await tq.call('settingSet', 'ai_mode', mode);
}

async function aiSetVoice(voice) {
  await tq.call('settingSet', 'voice', voice);
  const named = AI_VOICES.find(([v]) => v === voice);
  toast('Tamsel AI now speaks as ' + (named ? named[1] : voice) + '.');
}

async function renderHistory() {
  if (!ai.built) return;
  const entries = IN_APP ? await tq.json('aiHistory') : SAMPLE_AI_HISTORY;
  const list = $('ai-history');
  const items = (Array.isArray(entries) ? entries : []).filter((e) => e && typeof e === 'object').slice(0, 50);
  // Nothing to clear on an empty list.
  $('ai-history-clear').hidden = items.length === 0;
  if (items.length === 0) {
    list.replaceChildren(el('li', 'care-row care-row-sub', 'Nothing yet. What Tamsel AI fixes for you shows up here.'));
    return;
  }
  list.replaceChildren(
    ...items.map((e) => {
      const row = el('li', 'care-row');
      const text = el('div', 'care-row-text');
      const when = Number(e.ts) > 0 ? relativeTime(Number(e.ts) > 1e12 ? Number(e.ts) / 1000 : Number(e.ts), nowSeconds()) : '';
      text.append(el('span', 'care-row-title', (typeof e.text === 'string' && e.text) || 'Request'), el('span', 'care-row-sub', when));
      const fixed = el('ul', 'ai-fixed');
      for (const line of Array.isArray(e.fixed) ? e.fixed : []) fixed.append(el('li', '', line));
      text.append(fixed);
      row.append(
        text,
        mkButton('Delete', async () => {
          await tq.call('aiHistoryDelete', String(e.ts));
          await renderHistory();
        }, 'btn btn-small'),
      );
      return row;
    }),
  );
}

// A clear must be pressed twice within three seconds.
async function aiHistoryClear() {
  const button = $('ai-history-clear');
  if (Date.now() - ai.clearArmedAt > 3000) {
    ai.clearArmedAt = Date.now();
    button.textContent = 'Press again to clear';
    setTimeout(() => {
      button.textContent = 'Clear';
    }, 3000);
    return;
  }
  ai.clearArmedAt = 0;
  button.textContent = 'Clear';
  await tq.call('aiHistoryClear');
  await renderHistory();
}
