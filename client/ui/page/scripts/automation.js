// The automation screen, the schedule chips on other screens, and the runs
// of the jobs that are due.

const AUTO_JOBS = [
  { id: 'cleanup', title: 'Junk cleanup', sub: 'Clears temporary files and caches' },
  { id: 'scan', title: 'Security scan', sub: 'Checks protection and looks for threats' },
  { id: 'health', title: 'Health check', sub: 'Scores disk space, memory and temperature' },
  { id: 'deepclean', title: 'Deep clean', sub: 'Clears the safe categories of a deep scan of C:' },
  { id: 'startup', title: 'Startup watch', sub: 'Tells you when a program adds itself to startup' },
  { id: 'drives', title: 'Drive watch', sub: 'Warns about low space and failing drives' },
];
const AUTO_PERIODS = [
  [1, 'Every day'],
  [7, 'Every week'],
  [30, 'Every month'],
];
const AUTO_SWITCHES = [
  ['restore_point', 'Restore point first', 'Create a restore point before jobs that change the PC'],
  ['alerts', 'Alerts', 'Also show a balloon when a job finds something'],
  ['email_reports', 'E-mail health reports', 'Send the health report to your account’s address'],
  ['scan_email', 'E-mail scan alerts', 'Send an e-mail when a scheduled scan finds threats'],
];
const CLEANUP_PICKS = [
  ['temp', 'Temporary files'],
  ['brow', 'Browser cache'],
  ['thumb', 'Thumbnail cache'],
  ['bin', 'Recycle Bin'],
  ['wu', 'Windows Update cache'],
  ['shad', 'Shader cache'],
  ['storage_sense', 'Keep Storage Sense on'],
];
const DEEPCLEAN_PICKS = [
  ['temp', 'Temporary files'],
  ['brow', 'Browser caches'],
  ['apps', 'App caches'],
  ['thumb', 'Thumbnail cache'],
  ['shad', 'Shader cache'],
  ['wu', 'Windows Update cache'],
  ['wer', 'Error reports'],
  ['bin', 'Recycle Bin'],
];
// Without a choice of the user's, scheduled jobs leave the Recycle Bin alone.
const DEFAULT_CLEANUP = 'temp,brow,thumb,wu,shad';
const DEFAULT_DEEPCLEAN = 'temp,brow,thumb,shad,wu';
const SCHED_CHIP_JOB = { clean: 'cleanup', sec: 'scan', hw: 'health' };

const autoRun = { active: false, restoreWarned: false };

async function automationConfig() {
  if (!IN_APP) return SAMPLE_CARE.automation;
  const config = await tq.json('autoConfig');
  return config && typeof config === 'object' && !Array.isArray(config) ? config : null;
}

function jobOf(config, id) {
  const jobs = config && config.jobs && typeof config.jobs === 'object' ? config.jobs : {};
  return jobs[id] && typeof jobs[id] === 'object' ? jobs[id] : { enabled: false, every_days: 7, last_run: 0 };
}

function periodSelect(value, onChange) {
  const select = el('select', 'select');
  for (const [days, label] of AUTO_PERIODS) {
    const option = el('option', '', label);
    option.value = String(days);
    select.append(option);
  }
  select.value = String(value);
  if (select.value !== String(value)) {
    const option = el('option', '', 'Every ' + value + ' days');
    option.value = String(value);
    select.append(option);
    select.value = String(value);
  }
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

function switchInput(checked, onChange) {
  const input = el('input', 'switch');
  input.type = 'checkbox';
  input.checked = !!checked;
  input.addEventListener('change', () => onChange(input));
  return input;
}

async function setJobEnabled(job, input) {
  if (input.checked && storageGet('tq_auto_confirm_skip') !== '1') {
    const ok = await tqConfirm('Run ' + job.title.toLowerCase() + ' on its own?', 'Tamsel runs it in the background and tells you what it did.', 'Turn on');
    if (!ok) {
      input.checked = false;
      return;
    }
  }
  await tq.call('autoSet', job.id + '_enabled', input.checked ? '1' : '0');
  if (input.checked) setTimeout(() => runQuietly(pageFunction('runDueAutomation')), 1500);
}

function categoryPicker(title, key, picks, value) {
  const card = el('div', 'card');
  card.append(el('h2', 'card-title', title));
  const chosen = new Set(String(value || '').split(',').filter(Boolean));
  const wrap = el('div', 'auto-picks');
  wrap.dataset.key = key;
  for (const [id, label] of picks) {
    const row = el('label', 'auto-pick');
    const box = el('input');
    box.type = 'checkbox';
    box.value = id;
    box.checked = chosen.has(id);
    box.addEventListener('change', () => {
      const list = [...wrap.querySelectorAll('input:checked')].map((b) => b.value).join(',');
      tq.call('autoSet', key, list);
    });
    row.append(box, el('span', '', label));
    wrap.append(row);
  }
  card.append(wrap);
  return card;
}

async function renderAutomation() {
  const body = screenBody('auto');
  const config = await automationConfig();
  if (!config) {
    body.replaceChildren(el('p', 'care-sub', 'Could not read the schedule.'));
    return;
  }
  const now = nowSeconds();
  const jobs = withId('auto-jobs', el('ul', 'care-list'));
  for (const job of AUTO_JOBS) {
    const state = jobOf(config, job.id);
    const row = el('li', 'care-row auto-job');
    row.dataset.job = job.id;
    const text = el('div', 'care-row-text');
    const last = Number(state.last_run) > 0 ? 'Last run ' + relativeTime(Number(state.last_run), now) : 'Never run yet';
    text.append(el('span', 'care-row-title', job.title), el('span', 'care-row-sub', job.sub + ' · ' + last));
    const period = periodSelect(state.every_days, (v) => tq.call('autoSet', job.id + '_every', v));
    const toggle = switchInput(state.enabled === true, (input) => setJobEnabled(job, input));
    period.setAttribute('aria-label', 'How often: ' + job.title);
    toggle.setAttribute('aria-label', job.title + ' on its own');
    row.append(text, period, toggle);
    jobs.append(row);
  }
  const options = el('div', 'card');
  options.append(el('h2', 'card-title', 'Options'));
  for (const [key, title, sub] of AUTO_SWITCHES) {
    const row = el('label', 'setting-row');
    const text = el('span', 'setting-text');
    // E-mail goes to the account's address: signed out there is none.
    const needsAccount = key === 'email_reports' || key === 'scan_email';
    const locked = needsAccount && IN_APP && !(AUTH.token && AUTH.user);
    text.append(el('span', 'setting-title', title), el('span', 'setting-sub', locked ? 'Sign in to get e-mail reports' : sub));
    const input = switchInput(!locked && config[key] === true, (el) => tq.call('autoSet', key, el.checked ? '1' : '0'));
    input.disabled = locked;
    input.dataset.auto = key;
    row.append(text, input);
    options.append(row);
  }
  const thresholdRow = el('label', 'setting-row');
  const thresholdText = el('span', 'setting-text');
  thresholdText.append(el('span', 'setting-title', 'Low space warning'), el('span', 'setting-sub', 'Warn when a drive has this much free space or less'));
  const threshold = withId('auto-drives-low', el('select', 'select'));
  for (const pct of [5, 10, 15, 20]) {
    const option = el('option', '', pct + '%');
    option.value = String(pct);
    threshold.append(option);
  }
  threshold.value = String(config.drives_low_pct);
  threshold.addEventListener('change', () => tq.call('autoSet', 'drives_low_pct', threshold.value));
  thresholdRow.append(thresholdText, threshold);
  const askRow = el('label', 'setting-row');
  const askText = el('span', 'setting-text');
  askText.append(el('span', 'setting-title', 'Ask before turning a job on'), el('span', 'setting-sub', 'Show a confirmation each time'));
  const ask = withId('auto-ask', switchInput(storageGet('tq_auto_confirm_skip') !== '1', (el) => storageSet('tq_auto_confirm_skip', el.checked ? '0' : '1')));
  askRow.append(askText, ask);
  options.append(thresholdRow, askRow);
  const picks = el('div', 'card-grid');
  picks.append(
    categoryPicker('Scheduled cleanup clears', 'cleanup_cats', CLEANUP_PICKS, config.cleanup_cats),
    categoryPicker('Scheduled deep clean may clear', 'deepclean_cats', DEEPCLEAN_PICKS, config.deepclean_cats),
  );
  body.replaceChildren(jobs, options, picks);
}

// A chip on the cleanup, security and device screens that schedules their job.
async function renderSchedChips() {
  const config = await automationConfig();
  if (!config) return;
  for (const [screen, id] of Object.entries(SCHED_CHIP_JOB)) {
    const head = document.querySelector('.panel[data-screen="' + screen + '"] .panel-head');
    if (!head) continue;
    let chip = head.querySelector('.sched-chip');
    if (!chip) {
      chip = el('div', 'sched-chip');
      chip.dataset.job = id;
      head.append(chip);
    }
    const state = jobOf(config, id);
    const label = el('label', 'sched-chip-label');
    const toggle = el('input');
    toggle.type = 'checkbox';
    toggle.checked = state.enabled === true;
    toggle.addEventListener('change', () => tq.call('autoSet', id + '_enabled', toggle.checked ? '1' : '0'));
    label.append(toggle, el('span', '', 'Automatic'));
    const period = periodSelect(state.every_days, (v) => tq.call('autoSet', id + '_every', v));
    period.setAttribute('aria-label', 'How often it runs');
    chip.replaceChildren(label, period);
  }
}

async function sendEmailReport(report) {
  if (!(AUTH.token && AUTH.user)) return;
  await apiFetch('/v1/report/email', { method: 'POST', body: { report } });
}

const AUTO_RUNNERS = {
  async cleanup(config) {
    const cats = String(config.cleanup_cats || '').split(',').map((c) => c.trim()).filter(Boolean);
    const list = cats.length ? cats : DEFAULT_CLEANUP.split(',');
    const keepSense = list.includes('storage_sense');
    if (keepSense) await tq.call('tweakSet', 'storage_sense', '1');
    const rest = list.filter((c) => c !== 'storage_sense');
    let freed = 0;
    if (rest.length) {
      const reply = await tq.json('cleanupRun', rest.join(','));
      if (!reply || typeof reply !== 'object') throw new Error('cleanup failed');
      freed = Number(reply.freedBytes) || 0;
    }
    await tq.call('autoMarkRan', 'cleanup');
    let body;
    if (freed > 0) body = 'Freed ' + formatSize(freed) + ' of junk files.' + (keepSense ? ' Storage Sense kept on.' : '');
    else body = keepSense ? 'Storage Sense kept on. Nothing else to clear.' : 'Nothing to clear, your PC was already tidy.';
    await notify('good', 'Scheduled cleanup done', body, false);
  },

  async scan(config) {
    const status = await tq.json('securityScan');
    if (!status || typeof status !== 'object' || status.error) throw new Error('scan failed');
    const threats = distinctDetections(status.detections, SELF_EXE, isOwnExecutable);
    await tq.call('autoMarkRan', 'scan');
    const n = threats.length;
    if (n === 0) {
      await notify('good', 'Security scan clean', 'No threats found. Your protections look healthy.', false);
      return;
    }
    const headline = 'Security scan: ' + n + ' threat' + (n > 1 ? 's' : '') + ' found';
    const names = threats.map((t) => t.threat);
    await notify('high', headline, names.slice(0, 3).join(', ') + '. Open Security to remove ' + (n > 1 ? 'them.' : 'it.'), config.alerts === true);
    if (config.scan_email === true) {
      await sendEmailReport({
        kind: 'security',
        headline,
        when: new Date().toISOString(),
        summary: 'Tamsel’s scheduled scan found ' + n + ' threat' + (n > 1 ? 's' : '') + '.',
        items: threats.slice(0, 20).map((t) => ({ name: t.threat, sev: 'high', detail: t.files.map(detectionFilePath).join(', ') })),
      });
    }
  },

  async health(config) {
    const disk = await tq.json('getDiskFree');
    const vitals = await tq.json('getVitals');
    const health = healthFrom(disk, vitals);
    await tq.call('autoMarkRan', 'health');
    await tq.call('autoSet', 'last_health_score', String(health.score));
    await notify(health.score < 55 ? 'med' : 'good', 'PC Health: ' + health.score + '/100', health.summary, false);
    const old = Number(config.last_health_score) || 0;
    if (config.alerts === true && old > 0 && old - health.score >= 12) {
      await notify('med', 'PC health dropped', 'Your score fell from ' + old + ' to ' + health.score + '. Open PC Health to see why.', true);
    }
    if (config.email_reports === true) {
      await sendEmailReport({
        kind: 'health',
        headline: 'PC Health: ' + health.score + '/100',
        when: new Date().toISOString(),
        summary: health.summary,
        items: health.issues.map((i) => ({ name: i.text, sev: i.severity, detail: '' })),
      });
    }
  },

  async deepclean(config) {
    const scan = await tq.json('deepScan', 'C:');
    if (!scan || !Array.isArray(scan.categories)) throw new Error('deep scan failed');
    const chosen = String(config.deepclean_cats || '').split(',').map((c) => c.trim()).filter(Boolean);
    const allowed = chosen.length ? chosen : DEFAULT_DEEPCLEAN.split(',');
    const picked = scan.categories.filter(
      (c) => c && c.cls === 'safe' && (Number(c.bytes) > 0 || c.id === 'bin') && allowed.includes(c.id),
    );
    let freed = 0;
    if (picked.length) {
      const reply = await tq.json('deepClean', picked.map((c) => c.id).join(','));
      freed = reply && typeof reply === 'object' ? Number(reply.freedBytes) || 0 : 0;
    }
    await tq.call('autoMarkRan', 'deepclean');
    await notify('good', 'Deep Cleaning done', freed > 0 ? 'Reclaimed ' + formatSize(freed) + ' of safe junk from your drive.' : 'Your drive was already clean.', false);
  },

  async startup(config) {
    const watch = await tq.json('watchStartup');
    if (!watch || typeof watch !== 'object') throw new Error('startup watch failed');
    await tq.call('autoMarkRan', 'startup');
    const added = Array.isArray(watch.added) ? watch.added.filter((a) => a && typeof a.name === 'string') : [];
    if (watch.first_run === true) {
      await notify('info', 'Startup Guard is watching', 'Tamsel will tell you when a program adds itself to startup.', false);
    } else if (added.length) {
      const n = added.length;
      await notify('med', n + ' new startup program' + (n > 1 ? 's' : ''), added.map((a) => a.name).join(', ') + ' now start' + (n > 1 ? '' : 's') + ' with Windows.', config.alerts === true);
    }
  },

  async drives(config) {
    const watch = await tq.json('watchDrives', String(config.drives_low_pct || 10));
    if (!watch || typeof watch !== 'object') throw new Error('drive watch failed');
    await tq.call('autoMarkRan', 'drives');
    const failing = Array.isArray(watch.failing) ? watch.failing.filter((f) => f && typeof f === 'object') : [];
    const low = Array.isArray(watch.low_space) ? watch.low_space.filter((d) => typeof d === 'string') : [];
    if (failing.length) {
      await notify('high', 'A drive reports a hardware fault', failing.map((f) => f.model + ' (' + f.status + ')').join(', ') + '. Back up your files soon.', true);
    } else if (low.length) {
      await notify('med', 'Running low on disk space', low.join(', ') + ' ' + (low.length > 1 ? 'are' : 'is') + ' nearly full. Open Cleanup to free some space.', config.alerts === true);
    }
  },
};

async function runAutomation(due) {
  if (autoRun.active) return;
  autoRun.active = true;
  try {
    const list = (Array.isArray(due) ? due : []).filter((job) => Object.prototype.hasOwnProperty.call(AUTO_RUNNERS, job));
    const config = (await tq.json('autoConfig')) || {};
    if ((list.includes('cleanup') || list.includes('deepclean')) && config.restore_point !== false) {
      const made = await tq.call('restorePoint', 'Before scheduled maintenance');
      if (made !== '1' && !autoRun.restoreWarned) {
        autoRun.restoreWarned = true;
        await notify(
          'med',
          'Couldn’t create a restore point',
          'System Protection looks switched off, so Tamsel ran without one. Turn it on in System Properties › System Protection to keep the undo option.',
          false,
        );
      }
    }
    for (const job of list) await AUTO_RUNNERS[job](config);
  } catch (err) {
    console.warn('tamsel: scheduled run stopped:', err && err.message ? err.message : err);
  } finally {
    autoRun.active = false;
    if (currentScreen === 'auto') await runQuietly(renderAutomation);
  }
}
