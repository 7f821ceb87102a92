// The update prompt: the service announces its latest version; a newer one
// opens the dialog, and "Update now" downloads, checks and starts it.

let UPDATE_OFFER = null;
let updateRunning = false;

async function checkForUpdate() {
  const response = await serviceRequest('/v1/version/latest', { headers: { Accept: 'application/json' } });
  if (!response || !response.ok) return;
  let data = null;
  try {
    data = JSON.parse(await response.text());
  } catch (_) {
    return;
  }
  const offer = readLatestVersion(data);
  if (!offer || !isNewerVersion(offer.version, APP_VERSION)) return;
  showUpdateDialog(offer);
}

function showUpdateDialog(offer) {
  UPDATE_OFFER = offer;
  $('update-new').textContent = offer.version;
  $('update-current').textContent = APP_VERSION;
  const notes = offer.notes.length ? offer.notes : ['Improvements and fixes'];
  $('update-notes').replaceChildren(
    ...notes.map((note) => {
      const li = document.createElement('li');
      li.textContent = note;
      return li;
    }),
  );
  $('update-progress').hidden = true;
  setUpdateButtons(true);
  const dialog = $('update-dialog');
  if (!dialog.open) dialog.showModal();
}

function setUpdateButtons(shown) {
  $('update-actions').hidden = !shown;
}

function showUpdateStatus(text, pct, indeterminate) {
  $('update-progress').hidden = false;
  $('update-status').textContent = text;
  const bar = $('update-bar');
  bar.parentElement.classList.toggle('indeterminate', !!indeterminate);
  if (!indeterminate) bar.style.width = Math.max(0, Math.min(100, Number(pct) || 0)) + '%';
}

// Polls "updateProgress" every 200 ms, never with two calls in flight.
function startProgressPoll(onProgress) {
  let stopped = false;
  let inFlight = false;
  const timer = setInterval(async () => {
    if (inFlight || stopped) return;
    inFlight = true;
    try {
      const progress = await tq.json('updateProgress');
      if (!stopped) onProgress(progress);
    } finally {
      inFlight = false;
    }
  }, 200);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

async function runUpdate() {
  const downloadUrl = API_BASE + '/v1/version/download';
  if (!IN_APP) {
    if (API_BASE) window.open(downloadUrl, '_blank', 'noopener');
    return;
  }
  if (updateRunning) return;
  updateRunning = true;
  setUpdateButtons(false);
  showUpdateStatus('Starting the download…', 0, true);
  try {
    const stopPoll = startProgressPoll((progress) => {
      const text = updateProgressText(progress);
      if (text === null) return;
      if (progress.state === 'downloading') showUpdateStatus(text, progress.pct, !(Number(progress.total) > 0));
      else showUpdateStatus(text, 100, true);
    });
    let reply;
    try {
      reply = await tq.json('updateDownload', downloadUrl);
    } finally {
      stopPoll();
    }
    if (!reply || reply.ok !== true) {
      showUpdateStatus(updateFailureText(reply), 0, false);
      setUpdateButtons(true);
      return;
    }
    showUpdateStatus('Installing… Tamsel will reopen in a moment.', 100, false);
    const started = await tq.call('updateApply', reply.path);
    if (started !== '1') {
      showUpdateStatus('Could not start the installer.', 0, false);
      setUpdateButtons(true);
    }
  } finally {
    updateRunning = false;
  }
}

function bindUpdateDialog() {
  $('update-now').addEventListener('click', () => runUpdate());
  // The dialog cannot be dismissed while an update is running.
  $('update-dialog').addEventListener('cancel', (event) => {
    if (updateRunning) event.preventDefault();
  });
}
