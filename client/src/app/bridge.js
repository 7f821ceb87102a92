// Injected at the top of every page: gives the page a promise-based call to
// the program's commands over the web view's message channel.
(function () {
  'use strict';
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return; // no host: the page runs in preview mode

  var nextCall = 1;
  var pending = new Map();

  window.tamselCall = function (name) {
    var args = [];
    for (var i = 1; i < arguments.length; i++) {
      var a = arguments[i];
      args.push(a === null || a === undefined ? '' : String(a));
    }
    var id = nextCall++;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      webview.postMessage({ __tq: id, name: String(name), args: args });
    });
  };

  webview.addEventListener('message', function (ev) {
    var data = ev && ev.data;
    if (!data) return;
    if (data.__tqev) {
      try {
        window.dispatchEvent(new CustomEvent('tqnative', { detail: data }));
      } catch (e) {
        // a listener's failure must not break the channel
      }
      return;
    }
    if (data.__tq === null || data.__tq === undefined) return;
    var resolve = pending.get(data.__tq);
    if (!resolve) return;
    pending.delete(data.__tq);
    resolve(data.result === undefined ? null : data.result);
  });
})();
