// The settings switches, each bound to one settings key.

const SETTING_SWITCHES = [
  'start_with_windows',
  'sound_cues',
  'notifications',
  'auto_update',
  'screen_mic_consent',
  'crash_reports',
  'diag_beta',
];

function settingSwitch(key) {
  return document.querySelector('input[data-setting="' + key + '"]');
}

// A key the settings do not hold keeps the switch as it is.
function paintSettingSwitches(settings) {
  for (const key of SETTING_SWITCHES) {
    const input = settingSwitch(key);
    if (!input || !settings || !Object.prototype.hasOwnProperty.call(settings, key)) continue;
    input.checked = settingIsOn(settings[key]);
  }
}

function paintVoiceSelect(settings) {
  const select = document.querySelector('select[data-setting="voice"]');
  if (select && settings && typeof settings.voice === 'string') select.value = settings.voice === 'fish' ? 'fish' : 'eleven';
}

// At load a switch follows only values that plainly say on or off.
function applyLoadedSettings(settings) {
  for (const key of SETTING_SWITCHES) {
    const input = settingSwitch(key);
    if (!input) continue;
    if (settingIsOn(settings[key])) input.checked = true;
    else if (settingIsOff(settings[key])) input.checked = false;
  }
  paintVoiceSelect(settings);
}

async function refreshSettingsUi() {
  const settings = await tq.json('getSettings');
  if (!settings || typeof settings !== 'object' || Array.isArray(settings)) return;
  SETTINGS = settings;
  paintSettingSwitches(settings);
  paintVoiceSelect(settings);
}

function bindSettingSwitches() {
  for (const key of SETTING_SWITCHES) {
    const input = settingSwitch(key);
    if (!input) continue;
    input.addEventListener('change', () => {
      const value = input.checked ? '1' : '0';
      SETTINGS[key] = value;
      tq.call('settingSet', key, value);
    });
  }
}
