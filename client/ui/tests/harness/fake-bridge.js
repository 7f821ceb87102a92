// Runs in the page before anything else (an init script), with `config` from
// the test: installs a fake window.chrome.webview that answers page commands
// from a per-test table. The real bridge script is appended after it.
//
// Table entries, by command name (a name not in the table answers "", as a
// command whose handler is missing does):
//   "text"                        answered at once
//   { result, delay }             answered after `delay` ms of page time
//   { results: [a, b, ...] }      one answer per call, the last one repeats
//   { byArg: { x: entry, ... } }  by the first argument: entry is one of the
//                                 forms above (a missing one answers "")
//   { hold: true }                kept until window.__fake.release(name, result)
//                                 (or releaseNth(name, n, result) for one of them)
//   { result: null }              a reply without a "result" member
// Everything the page sends is recorded in window.__fake.calls.
function installFakeWebview(config) {
  const table = Object.assign({}, config.table || {});
  const listeners = [];
  const calls = [];
  const held = [];
  const inFlight = {};
  const maxInFlight = {};
  const served = {};

  function deliver(data) {
    const event = { data };
    for (const fn of listeners.slice()) fn(event);
  }

  function answerFor(name, args) {
    let entry = Object.prototype.hasOwnProperty.call(table, name) ? table[name] : '';
    let key = name;
    if (entry !== null && typeof entry === 'object' && entry.byArg) {
      const arg = String(args[0]);
      entry = Object.prototype.hasOwnProperty.call(entry.byArg, arg) ? entry.byArg[arg] : '';
      key = name + '\u0000' + arg;
    }
    if (entry === null || typeof entry !== 'object') return { result: entry === null ? null : String(entry) };
    if (Array.isArray(entry.results)) {
      const n = served[key] || 0;
      served[key] = n + 1;
      const list = entry.results;
      return { result: list[Math.min(n, list.length - 1)], delay: entry.delay };
    }
    return entry;
  }

  function reply(id, name, result) {
    inFlight[name] -= 1;
    const message = { __tq: id };
    if (result !== null && result !== undefined) message.result = String(result);
    deliver(message);
  }

  window.__fake = {
    calls,
    maxInFlight,
    // Replaces one table entry.
    set(name, entry) {
      table[name] = entry;
      for (const key of Object.keys(served)) if (key === name || key.startsWith(name + '\u0000')) delete served[key];
    },
    // Answers every held call of `name` (oldest first) with `result`.
    release(name, result) {
      for (let i = 0; i < held.length; ) {
        if (held[i].name === name) {
          const call = held.splice(i, 1)[0];
          reply(call.id, name, result);
        } else {
          i++;
        }
      }
    },
    // Answers only the n-th held call of `name` (0 is the oldest).
    releaseNth(name, n, result) {
      const mine = held.filter((c) => c.name === name);
      if (n < 0 || n >= mine.length) throw new Error('no held call ' + n + ' of ' + name);
      held.splice(held.indexOf(mine[n]), 1);
      reply(mine[n].id, name, result);
    },
    heldCount(name) {
      return held.filter((c) => c.name === name).length;
    },
    push(event) {
      deliver(JSON.parse(JSON.stringify(event)));
    },
    names() {
      return calls.map((c) => c.name);
    },
  };

  const webview = {
    postMessage(message) {
      // The host sees the message as JSON, as the real channel serialises it.
      const msg = JSON.parse(JSON.stringify(message));
      const name = typeof msg.name === 'string' ? msg.name : '';
      const args = Array.isArray(msg.args) ? msg.args : [];
      calls.push({ id: msg.__tq, name, args, at: Date.now() });
      inFlight[name] = (inFlight[name] || 0) + 1;
      maxInFlight[name] = Math.max(maxInFlight[name] || 0, inFlight[name]);
      const answer = answerFor(name, args);
      if (answer.hold) {
        held.push({ id: msg.__tq, name });
      } else if (answer.delay > 0) {
        setTimeout(() => reply(msg.__tq, name, answer.result), answer.delay);
      } else {
        Promise.resolve().then(() => reply(msg.__tq, name, answer.result));
      }
    },
    addEventListener(type, fn) {
      if (type === 'message' && typeof fn === 'function') listeners.push(fn);
    },
    removeEventListener(type, fn) {
      const at = listeners.indexOf(fn);
      if (at >= 0) listeners.splice(at, 1);
    },
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
}

module.exports = { installFakeWebview };
