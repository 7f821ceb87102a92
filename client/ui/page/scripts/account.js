// The account the assistant service knows the user by: sign-up and sign-in
// (with a second factor or Google), the profile, what the service remembers,
// linked services, and the onboarding questions.

const CONNECT_SERVICES = [
  ['google', 'Google'],
  ['notion', 'Notion'],
  ['microsoft', 'Microsoft'],
  ['slack', 'Slack'],
  ['todoist', 'Todoist'],
  ['dropbox', 'Dropbox'],
  ['spotify', 'Spotify'],
];
const CONNECT_REFRESH_MS = 3000;
const CONNECT_REFRESHES = 20;
const AVATAR_SIZE = 160;

const acct = { dialog: null, mfa: null, avatar: undefined, connectTimer: 0, mfaOn: undefined };

// The service could not be reached (no connection, or it did not answer):
// never worded as a wrong e-mail or password.
const UNREACHABLE_TEXT = 'Tamsel’s service could not be reached. Check that this PC is online, then try again.';
function unreachable(reply) {
  return !reply || reply.status === 0 || (reply.data && reply.data.error === 'offline') || reply.status >= 500;
}

function serviceMessage(reply, fallback) {
  if (unreachable(reply)) return UNREACHABLE_TEXT;
  const m = reply && reply.data && typeof reply.data.message === 'string' ? reply.data.message : '';
  return m || fallback;
}

async function acctSaveToken(token) {
  AUTH.token = token || null;
  SETTINGS.auth_token = token || '';
  await tq.call('settingSet', 'auth_token', token || '');
}

function field(id, type, placeholder) {
  const input = el('input', 'acct-input');
  input.id = id;
  input.type = type;
  input.placeholder = placeholder;
  // The placeholder goes once something is typed; the name stays.
  input.setAttribute('aria-label', placeholder);
  return input;
}

function accountDialog() {
  if (acct.dialog) return acct.dialog;
  const dialog = withId('acct-dialog', el('dialog', 'dialog'));
  const body = el('div', 'dialog-body');
  const title = withId('acct-title', el('h2', 'dialog-title', 'Sign in to Tamsel'));
  const form = withId('acct-form', el('div', 'acct-form'));
  const terms = el('label', 'auto-pick');
  const box = el('input');
  box.type = 'checkbox';
  box.id = 'acct-terms';
  terms.append(box, el('span', '', 'I accept the terms of use'));
  const buttons = el('div', 'dialog-actions');
  const login = withId('acct-login', mkButton('Log in', () => acctSubmit('login'), 'btn btn-primary'));
  const signup = withId('acct-signup', mkButton('Create account', () => acctSubmit('signup'), 'btn'));
  const google = withId('acct-google', mkButton('Continue with Google', () => acctGoogle(), 'btn'));
  // Only a new account accepts the terms: creating one waits for the tick,
  // and says so beside the button.
  const signupNote = withId('acct-signup-note', el('p', 'control-note', ''));
  const googleNote = withId('acct-google-note', el('p', 'control-note', ''));
  box.addEventListener('change', () => paintSignupGate());
  buttons.append(google, signup, login);
  form.append(field('acct-email', 'email', 'E-mail'), field('acct-password', 'password', 'Password'), terms, buttons, signupNote, googleNote);

  const mfa = withId('acct-mfa', el('div', 'acct-form'));
  mfa.hidden = true;
  const hint = withId('acct-mfa-hint', el('p', 'dialog-text', ''));
  const mfaButtons = el('div', 'dialog-actions');
  const resend = withId('acct-resend', mkButton('Resend code', () => acctResend(), 'btn'));
  const verify = withId('acct-verify', mkButton('Verify', () => acctVerify(), 'btn btn-primary'));
  mfaButtons.append(resend, verify);
  mfa.append(hint, field('acct-code', 'text', '6-digit code'), mfaButtons);

  const message = withId('acct-message', el('p', 'dialog-text acct-message', ''));
  const close = mkButton('Close', () => dialog.close(), 'btn');
  body.append(title, form, mfa, message, close);
  dialog.append(body);
  document.body.append(dialog);
  acct.dialog = dialog;
  return dialog;
}

function openAccountDialog() {
  const dialog = accountDialog();
  $('acct-form').hidden = false;
  $('acct-mfa').hidden = true;
  $('acct-message').textContent = '';
  paintSignupGate();
  if (!dialog.open) dialog.showModal();
  return paintGoogleAvailability();
}

function paintSignupGate() {
  const accepted = $('acct-terms').checked;
  $('acct-signup').disabled = !accepted;
  $('acct-signup-note').textContent = accepted ? '' : 'Tick “I accept the terms of use” to create an account.';
  $('acct-signup-note').hidden = accepted;
}

const GOOGLE_UNAVAILABLE = 'Google sign-in isn’t enabled in this build yet. Use email for now.';

// Offered only where this build can complete it: disabled, with the reason
// beside it, until the program says its sign-in client is configured.
async function paintGoogleAvailability() {
  const button = $('acct-google');
  const note = $('acct-google-note');
  button.disabled = true;
  const ready = IN_APP && (await tq.call('googleReady')) === '1';
  button.disabled = !ready;
  note.textContent = ready ? '' : GOOGLE_UNAVAILABLE;
  note.hidden = ready;
}

function acctSay(text) {
  $('acct-message').textContent = text;
}

async function acctSubmit(kind) {
  const email = $('acct-email').value.trim();
  const password = $('acct-password').value;
  const problem = credentialsProblem(email, password);
  if (problem) {
    acctSay(problem);
    return;
  }
  const reply = await apiFetch('/v1/auth/' + kind, { method: 'POST', body: { email, password, terms_accepted: true } });
  if (reply && reply.ok && reply.data.mfa_required) {
    acct.mfa = { token: reply.data.mfa_token, method: reply.data.method === 'totp' ? 'totp' : 'email' };
    $('acct-form').hidden = true;
    $('acct-mfa').hidden = false;
    $('acct-resend').hidden = acct.mfa.method !== 'email';
    $('acct-mfa-hint').textContent =
      acct.mfa.method === 'email'
        ? 'We sent a code to ' + (reply.data.email_hint || 'your e-mail') + '.'
        : 'Enter the code from your authenticator app, or one of your backup codes.';
    acctSay('');
    return;
  }
  if (reply && reply.ok && reply.data.token) {
    await afterAuth(reply.data, false, false);
    return;
  }
  acctSay(serviceMessage(reply, 'That didn’t work - check your details and try again.'));
}

async function acctVerify() {
  const code = $('acct-code').value.trim();
  if (code.length < 6) {
    acctSay('Enter the 6-digit code.');
    return;
  }
  const reply = await apiFetch('/v1/auth/mfa/verify', { method: 'POST', body: { mfa_token: acct.mfa && acct.mfa.token, code } });
  if (reply && reply.ok && reply.data.token) {
    acct.mfa = null;
    await afterAuth(reply.data, false, true);
    return;
  }
  acctSay(serviceMessage(reply, 'That code didn’t match. Try again.'));
}

async function acctResend() {
  const reply = await apiFetch('/v1/auth/mfa/resend', { method: 'POST', body: { mfa_token: acct.mfa && acct.mfa.token } });
  acctSay(reply && reply.ok ? 'New code sent - check your email.' : 'Could not resend right now.');
}

// The browser sign-in runs beside the command worker: started here, then
// polled every 500 ms, one call at a time, until it ends. Its proof, '' when
// none came back.
async function googleProof() {
  if ((await tq.call('googleSignIn')) !== '1') return '';
  for (;;) {
    const status = await tq.json('googleSignInStatus');
    if (!status || status.state !== 'running') return status && typeof status.proof === 'string' ? status.proof : '';
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

async function acctGoogle() {
  if (!IN_APP || (await tq.call('googleReady')) !== '1') {
    acctSay(GOOGLE_UNAVAILABLE);
    await paintGoogleAvailability();
    return;
  }
  const proof = await googleProof();
  if (!proof) {
    acctSay('Google sign-in was cancelled or didn’t complete.');
    return;
  }
  const reply = await apiFetch('/v1/auth/google', { method: 'POST', body: proof });
  if (reply && reply.ok && reply.data.token) {
    await afterAuth(reply.data, true);
    return;
  }
  acctSay(serviceMessage(reply, 'Could not complete Google sign-in.'));
}

// secondFactor: whether this sign-in asked for a code, which tells whether
// the account has two-factor on; null when the sign-in does not tell.
async function afterAuth(data, google, secondFactor = null) {
  acct.mfaOn = typeof secondFactor === 'boolean' ? secondFactor : undefined;
  await acctSaveToken(data.token);
  AUTH.user = data.user && typeof data.user === 'object' ? data.user : { email: '' };
  storageSet('tq_onboarded', '1');
  if (!settingIsOn(SETTINGS.paused)) await tq.call('aiArm');
  paintAccount();
  await runQuietly(pageFunction('paintAiLock'));
  await seedMemoryFromProfile();
  if (acct.dialog && acct.dialog.open) acct.dialog.close();
  toast(google ? 'Signed in with Google.' : 'Signed in.');
  if (currentScreen === 'settings') await renderMemory();
}

async function signOut() {
  await acctSaveToken('');
  AUTH.user = null;
  acct.mfaOn = undefined;
  await tq.call('aiDisarm');
  paintAccount();
  toast('Signed out.');
  await renderMemory();
}

function onboardingProfile() {
  try {
    const parsed = JSON.parse(storageGet('tq_profile') || 'null');
    return parsed && typeof parsed === 'object' ? parsed : null;
  } catch (_) {
    return null;
  }
}

async function seedMemoryFromProfile() {
  if (storageGet('tq_profile_seeded') === '1' || !AUTH.token) return;
  const sentences = seedSentences(onboardingProfile());
  if (sentences.length === 0) return;
  const reply = await apiFetch('/v1/memory', { method: 'POST', body: { seed: sentences } });
  if (reply && reply.ok) storageSet('tq_profile_seeded', '1');
}

// ---- The settings screen's account, memory and connection cards ----------

function settingsCards() {
  const body = screenBody('settings');
  if (!$('acct-card')) {
    const account = withId('acct-card', el('div', 'card'));
    const memory = withId('memory-card', el('div', 'card'));
    const links = withId('connect-card', el('div', 'card'));
    const grid = el('div', 'card-grid');
    grid.append(account, memory, links);
    body.append(grid);
  }
}

function paintAccountCard() {
  const card = $('acct-card');
  card.replaceChildren(el('h2', 'card-title', 'Account'));
  if (!AUTH.token || !AUTH.user) {
    card.append(el('p', 'care-sub', 'Sign in to use Tamsel AI and keep your preferences.'), mkButton('Sign in', () => openAccountDialog(), 'btn btn-primary'));
    return;
  }
  const user = AUTH.user;
  const avatar = el('img', 'acct-avatar');
  avatar.alt = '';
  avatar.id = 'acct-avatar';
  const src = acct.avatar !== undefined ? acct.avatar : user.avatar_b64;
  if (typeof src === 'string' && src.startsWith('data:image/jpeg;base64,')) avatar.src = src;
  else avatar.hidden = true;
  const name = field('acct-name', 'text', 'Your name');
  name.value = typeof user.name === 'string' ? user.name : '';
  const file = el('input');
  file.type = 'file';
  file.accept = 'image/*';
  file.id = 'acct-picture';
  file.addEventListener('change', () => file.files[0] && acctPickPicture(file.files[0]));
  // The browser's own picker is hidden behind a button styled like the others.
  file.className = 'visually-hidden';
  const pick = el('label', 'btn file-pick', 'Choose a picture…');
  pick.htmlFor = 'acct-picture';
  pick.tabIndex = 0;
  pick.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      file.click();
    }
  });
  const actions = el('div', 'toolbar');
  const save = withId('acct-save', mkButton('Save profile', () => acctSaveProfile(), 'btn btn-primary'));
  const del = withId('acct-delete', mkButton('Delete account', () => acctDelete(), 'btn'));
  actions.append(save, mkButton('Remove picture', () => acctRemovePicture(), 'btn'), mkButton('Sign out', () => signOut(), 'btn'), del);
  const mfa = el('div', 'toolbar');
  const mfaText = withId('acct-mfa-text', el('p', 'care-sub', ''));
  const mfaState = withId('acct-mfa-state', el('p', 'care-sub', ''));
  mfa.append(
    withId('acct-mfa-totp', mkButton('Set up authenticator', () => acctMfaSetup('totp'), 'btn btn-small')),
    withId('acct-mfa-email', mkButton('Set up e-mail codes', () => acctMfaSetup('email'), 'btn btn-small')),
    withId('acct-mfa-on', mkButton('Turn on two-factor', () => acctMfaEnable(), 'btn btn-small')),
    withId('acct-mfa-off', mkButton('Turn off two-factor', () => acctMfaDisable(), 'btn btn-small')),
  );
  const mfaCode = field('acct-mfa-code', 'text', 'Code or password');
  card.append(avatar, el('p', 'care-sub', user.email || ''), name, file, pick, actions, el('h2', 'card-title', 'Two-factor sign-in'), mfaState, mfa, mfaCode, mfaText);
  paintMfaState();
}

// Whether two-factor is on: the account's own word when the service gives
// it, then what this page's last turn on or off was answered; null when
// neither has said.
function mfaIsOn() {
  if (typeof acct.mfaOn === 'boolean') return acct.mfaOn;
  const user = AUTH.user;
  return user && typeof user.mfa_enabled === 'boolean' ? user.mfa_enabled : null;
}

// Only the half of the pair that applies; both, with the reason, when the
// service has not said which state the account is in.
function paintMfaState() {
  if (!$('acct-mfa-on')) return;
  const on = mfaIsOn();
  $('acct-mfa-on').hidden = on === true;
  $('acct-mfa-totp').hidden = on === true;
  $('acct-mfa-email').hidden = on === true;
  $('acct-mfa-off').hidden = on === false;
  $('acct-mfa-state').textContent = on === true ? 'Two-factor is on for this account.'
    : on === false ? 'Two-factor is off. Set up a way to get codes, then turn it on.'
    : 'Tamsel could not tell whether two-factor is on for this account.';
}

function acctPickPicture(file) {
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.onload = () => {
    acct.avatar = avatarDataUrl(img);
    URL.revokeObjectURL(url);
    paintAccountCard();
  };
  img.src = url;
}

// Centred and cropped to cover the square, then a JPEG of quality 0.85.
function avatarDataUrl(img) {
  const canvas = document.createElement('canvas');
  canvas.width = AVATAR_SIZE;
  canvas.height = AVATAR_SIZE;
  const scale = Math.max(AVATAR_SIZE / img.width, AVATAR_SIZE / img.height);
  const w = img.width * scale;
  const h = img.height * scale;
  canvas.getContext('2d').drawImage(img, (AVATAR_SIZE - w) / 2, (AVATAR_SIZE - h) / 2, w, h);
  return canvas.toDataURL('image/jpeg', 0.85);
}

function acctRemovePicture() {
  acct.avatar = '';
  paintAccountCard();
}

async function acctSaveProfile() {
  const body = { name: $('acct-name').value.trim() };
  if (acct.avatar !== undefined) body.avatar_b64 = acct.avatar;
  const reply = await apiFetch('/v1/account/profile', { method: 'POST', body });
  if (reply && reply.ok) {
    if (reply.data.user && typeof reply.data.user === 'object') AUTH.user = reply.data.user;
    acct.avatar = undefined;
    paintAccount();
    paintAccountCard();
    toast('Profile updated.');
  } else toast(serviceMessage(reply, 'Could not save right now, try again.'));
}

async function acctDelete() {
  if (!(await tqConfirm('Delete your account?', 'Your account and everything Tamsel AI remembers are deleted for good.', 'Delete'))) return;
  const reply = await apiFetch('/v1/account/delete', { method: 'POST', body: {} });
  if (!(reply && reply.ok)) {
    toast('Could not delete right now - please try again.');
    return;
  }
  await acctSaveToken('');
  AUTH.user = null;
  acct.mfaOn = undefined;
  await tq.call('aiDisarm');
  paintAccount();
  toast('Your account and all your data were deleted.');
  await renderMemory();
}

async function acctMfaSetup(method) {
  const reply = await apiFetch('/v1/auth/mfa/setup', { method: 'POST', body: { method } });
  const out = $('acct-mfa-text');
  if (!(reply && reply.ok)) out.textContent = serviceMessage(reply, 'Could not start setup.');
  else if (method === 'totp') out.textContent = 'Type this key into your authenticator app: ' + (reply.data.secret || '') + '. Then enter its code and turn two-factor on.';
  else out.textContent = 'We sent a code to ' + (reply.data.email_hint || 'your e-mail') + '. Enter it and turn two-factor on.';
}

async function acctMfaEnable() {
  const reply = await apiFetch('/v1/auth/mfa/enable', { method: 'POST', body: { code: $('acct-mfa-code').value.trim() } });
  const out = $('acct-mfa-text');
  if (!(reply && reply.ok && reply.data.enabled === true)) {
    out.textContent = serviceMessage(reply, 'That code didn’t match.');
    return;
  }
  if (reply.data.user && typeof reply.data.user === 'object') AUTH.user = reply.data.user;
  acct.mfaOn = true;
  paintMfaState();
  const codes = Array.isArray(reply.data.backup_codes) ? reply.data.backup_codes.filter((c) => typeof c === 'string') : [];
  out.textContent = codes.length ? 'Two-factor is on. Keep these backup codes somewhere safe - they are shown only once: ' + codes.join('  ') : 'Two-factor is on.';
}

async function acctMfaDisable() {
  const secret = $('acct-mfa-code').value;
  const body = AUTH.user && AUTH.user.has_password ? { password: secret } : { code: secret.trim() };
  const reply = await apiFetch('/v1/auth/mfa/disable', { method: 'POST', body });
  const out = $('acct-mfa-text');
  if (reply && reply.ok && reply.data.disabled === true) {
    if (reply.data.user && typeof reply.data.user === 'object') AUTH.user = reply.data.user;
    acct.mfaOn = false;
    paintMfaState();
    out.textContent = 'Two-factor turned off.';
  } else out.textContent = serviceMessage(reply, 'Could not turn it off.');
}

async function renderMemory() {
  settingsCards();
  paintAccountCard();
  const card = $('memory-card');
  card.replaceChildren(el('h2', 'card-title', 'What Tamsel remembers'));
  const list = withId('memory-list', el('ul', 'care-list'));
  if (!AUTH.token) {
    card.append(el('p', 'care-sub', 'Sign in to see and manage what Tamsel remembers about you.'));
    paintConnections(null);
    return;
  }
  const reply = await apiFetch('/v1/memory', { method: 'GET' });
  if (!(reply && reply.ok)) {
    // Not "nothing yet": the list could not be read at all.
    card.append(el('p', 'care-sub', unreachable(reply) ? UNREACHABLE_TEXT : 'What Tamsel remembers could not be read right now. Try again later.'));
    await refreshConnections();
    return;
  }
  const data = reply.data;
  const enabled = el('input', 'switch');
  enabled.type = 'checkbox';
  enabled.id = 'memory-enabled';
  enabled.checked = data.enabled !== false;
  enabled.addEventListener('change', () => apiFetch('/v1/memory', { method: 'POST', body: { enabled: enabled.checked } }));
  const facts = Array.isArray(data.facts) ? data.facts.filter((f) => typeof f === 'string') : [];
  if (facts.length === 0) list.append(el('li', 'care-row care-row-sub', 'Nothing yet. Tamsel starts noting your setup and preferences as you use it.'));
  for (const fact of facts) list.append(el('li', 'care-row', fact));
  card.append(aiRow('Remember things about me', 'Tamsel AI uses what it knows to help faster', enabled), list, mkButton('Clear memory', () => memoryClear(), 'btn'));
  await refreshConnections();
}

async function memoryClear() {
  if (!(await tqConfirm('Clear what Tamsel remembers?', 'Everything Tamsel AI noted about you is removed.', 'Clear'))) return;
  await apiFetch('/v1/memory', { method: 'POST', body: { clear: true } });
  await renderMemory();
}

async function refreshConnections(body) {
  const reply = await apiFetch('/v1/connections', { method: 'POST', body: body || {} });
  if (!(reply && reply.ok && Array.isArray(reply.data.connections))) {
    // Unknown, so never shown as "Not connected".
    const card = $('connect-card');
    card.replaceChildren(el('h2', 'card-title', 'Connected services'),
      el('p', 'care-sub', unreachable(reply) ? UNREACHABLE_TEXT : 'Your connected services could not be read right now. Try again later.'));
    return;
  }
  paintConnections(reply.data.connections);
}

function paintConnections(connections) {
  const card = $('connect-card');
  card.replaceChildren(el('h2', 'card-title', 'Connected services'));
  if (connections === null) {
    card.append(el('p', 'care-sub', 'Sign in to link your other accounts.'));
    return;
  }
  const list = withId('connect-list', el('ul', 'care-list'));
  for (const [id, title] of CONNECT_SERVICES) {
    const linked = connections.find((c) => c && c.service === id);
    const row = el('li', 'care-row');
    row.dataset.service = id;
    const text = el('div', 'care-row-text');
    const label = linked && typeof linked.label === 'string' && linked.label !== id ? 'Connected: ' + linked.label : linked ? 'Connected' : 'Not connected';
    text.append(el('span', 'care-row-title', title), el('span', 'care-row-sub', label));
    row.append(text, mkButton(linked ? 'Disconnect' : 'Connect', () => (linked ? refreshConnections({ disconnect: id }) : connectStart(id)), 'btn btn-small'));
    list.append(row);
  }
  card.append(list);
}

async function connectStart(service) {
  const reply = await apiFetch('/v1/connect/start', { method: 'POST', body: { service } });
  if (!(reply && reply.ok && typeof reply.data.url === 'string' && /^https:\/\//.test(reply.data.url))) {
    toast('Could not start linking right now.');
    return;
  }
  await tq.call('openURL', reply.data.url);
  clearInterval(acct.connectTimer);
  let left = CONNECT_REFRESHES;
  acct.connectTimer = setInterval(() => {
    left -= 1;
    if (left <= 0) clearInterval(acct.connectTimer);
    refreshConnections();
  }, CONNECT_REFRESH_MS);
}

// ---- Onboarding -----------------------------------------------------------

const ONBOARDING_QUESTIONS = [
  ['use', 'What do you use this PC for most?', [['gaming', 'Gaming'], ['work', 'Work'], ['creative', 'Creative work'], ['everyday', 'Everyday use']]],
  ['pain', 'What bothers you most?', [['slow', 'It feels slow'], ['storage', 'Storage fills up'], ['boot', 'Slow start-up'], ['clutter', 'Clutter and popups']]],
  ['skill', 'How much detail do you want?', [['beginner', 'Keep it simple'], ['some', 'Some detail'], ['pro', 'Everything']]],
];

// 'full' asks the questions and then offers the sign-in; 'questions' only asks.
function openOnboarding(mode) {
  let dialog = $('onboard-dialog');
  if (!dialog) {
    dialog = el('dialog', 'dialog');
    dialog.id = 'onboard-dialog';
    document.body.append(dialog);
  }
  dialog.dataset.mode = mode === 'questions' ? 'questions' : 'full';
  const body = el('div', 'dialog-body');
  body.append(el('h2', 'dialog-title', 'Welcome to Tamsel'), el('p', 'dialog-text', 'A few questions so Tamsel fits the way you use your PC.'));
  // Each question keeps a visible label once answered: a placeholder or a
  // first option would vanish with the answer.
  const labelled = (text, control) => {
    const label = el('label', 'onboard-field');
    label.append(el('span', 'onboard-label', text), control);
    return label;
  };
  const name = field('onboard-name', 'text', 'Your first name');
  body.append(labelled('What should Tamsel call you?', name));
  for (const [key, question, answers] of ONBOARDING_QUESTIONS) {
    const select = el('select', 'select');
    select.dataset.answer = key;
    const none = el('option', '', 'Choose…');
    none.value = '';
    select.append(none);
    for (const [value, label] of answers) {
      const option = el('option', '', label);
      option.value = value;
      select.append(option);
    }
    body.append(labelled(question, select));
  }
  const actions = el('div', 'dialog-actions');
  const finish = async (save) => {
    if (save) {
      const profile = { name: name.value.trim() };
      for (const select of body.querySelectorAll('select[data-answer]')) if (select.value) profile[select.dataset.answer] = select.value;
      storageSet('tq_profile', JSON.stringify(profile));
      storageSet('tq_profile_done', '1');
    }
    storageSet('tq_onboarded', '1');
    dialog.close();
    if (AUTH.token) await seedMemoryFromProfile();
    else if (mode === 'full') openAccountDialog();
  };
  actions.append(mkButton('Skip', () => finish(false), 'btn'), mkButton('Done', () => finish(true), 'btn btn-primary'));
  body.append(actions);
  dialog.replaceChildren(body);
  if (!dialog.open) dialog.showModal();
}
