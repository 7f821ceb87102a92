// Small building blocks the security, device, diagnostics and automation
// screens share. Text always goes in as text: names and paths come from
// outside (threat names, file names, console output); elements come from `el`.

function mkButton(label, onClick, className) {
  const button = el('button', className || 'btn', label);
  button.type = 'button';
  button.addEventListener('click', onClick);
  return button;
}

// The screen's own content area, made once in place of its empty state.
function screenBody(screen) {
  const panel = document.querySelector('.panel[data-screen="' + screen + '"]');
  let body = panel.querySelector('.screen-body');
  if (!body) {
    const empty = panel.querySelector('[data-empty]');
    if (empty) empty.hidden = true;
    body = el('div', 'screen-body');
    panel.append(body);
  }
  return body;
}

function pageWait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

function ringNode(value, label) {
  const ring = el('div', 'care-ring');
  ring.style.setProperty('--pct', String(value));
  ring.append(el('span', 'care-ring-value', label === undefined ? value : label));
  return ring;
}
