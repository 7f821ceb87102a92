// The notifications screen: the list newest first, "Mark all read", "Clear".
// Titles and bodies come from jobs and outside programs: text only.

const NOTIF_LEVELS = ['high', 'med', 'good', 'info'];

function notificationRow(item, nowSeconds) {
  const row = document.createElement('li');
  row.className = 'notif-item' + (item.read === true ? '' : ' unread');
  const dot = document.createElement('span');
  const level = NOTIF_LEVELS.includes(item.level) ? item.level : 'info';
  dot.className = 'notif-dot level-' + level;
  const title = document.createElement('span');
  title.className = 'notif-title';
  title.textContent = item.title == null ? '' : String(item.title);
  const time = document.createElement('span');
  time.className = 'notif-time';
  time.textContent = relativeTime(item.ts, nowSeconds);
  row.append(dot, title, time);
  if (item.body !== undefined && item.body !== null && item.body !== '') {
    const body = document.createElement('span');
    body.className = 'notif-body';
    body.textContent = String(item.body);
    row.append(body);
  }
  return row;
}

async function renderNotifications() {
  const reply = await tq.json('notifications');
  const items = reply && Array.isArray(reply.items) ? reply.items.filter((i) => i && typeof i === 'object') : [];
  const list = $('notif-list');
  const now = Date.now() / 1000;
  list.replaceChildren(...items.map((item) => notificationRow(item, now)));
  $('notif-empty').hidden = items.length > 0;
  $('notif-read').disabled = items.length === 0;
  $('notif-clear').disabled = items.length === 0;
}

function bindNotifications() {
  $('notif-read').addEventListener('click', async () => {
    await tq.call('notifyRead');
    await renderNotifications();
    await refreshBadge();
  });
  $('notif-clear').addEventListener('click', async () => {
    await tq.call('notifyClear');
    await renderNotifications();
    await refreshBadge();
  });
}
