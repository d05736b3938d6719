// The command bridge inside every page the host shows (WebView2), injected
// before the page's own scripts. invoke() posts {id, page, cmd, args} to the
// host and settles when the host posts back {reply: id, page, ok, value};
// `page` is drawn afresh in every document, so that an answer meant for the
// document before a reload never settles this one's call of the same
// number. The host's events arrive as {event, payload}. listen() registers
// a handler for an event and returns its removal.
(() => {
  "use strict";
  if (window.__VOKAR__) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  const page =
    window.crypto && typeof window.crypto.randomUUID === "function"
      ? window.crypto.randomUUID()
      : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const listeners = new Map();
  let next = 1;

  const invoke = (cmd, args) => {
    let message;
    const id = next++;
    try {
      message = JSON.stringify({ id, page, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(`invalid args for command \`${cmd}\`: ${error}`);
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      webview.postMessage(message);
    });
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => set.delete(entry);
  };

  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  webview.addEventListener("message", (e) => {
    const m = e.data;
    if (!m || typeof m !== "object") return;
    if (typeof m.reply === "number") {
      if (m.page !== page) return;
      const call = pending.get(m.reply);
      if (!call) return;
      pending.delete(m.reply);
      if (m.ok) call.resolve(m.value);
      else call.reject(m.value);
    } else if (typeof m.event === "string") {
      emit(m.event, m.payload);
    }
  });

  Object.defineProperty(window, "__VOKAR__", {
    value: Object.freeze({ invoke, listen, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
