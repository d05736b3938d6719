// The command bridge inside every page the host shows, injected before the
// page's own scripts, the same for both shells. invoke() sends one call to
// the host and resolves with the command's result or rejects with its
// failure value; listen() registers a handler for the host's events and
// returns its removal.
//
// The channel to the host is the web view's:
// - WebKitGTK: the script message handler "vokar", whose reply is the
//   answer {ok, value}; events arrive through __VOKAR__.emit.
// - WebView2: chrome.webview messages. A call goes as {id, page, cmd, args}
//   and its answer comes back as {reply: id, page, ok, value}; `page` is
//   drawn afresh in every document, so that an answer meant for the
//   document before a reload never settles this one's call of the same
//   number. Events arrive as {event, payload}.
(() => {
  "use strict";
  if (window.__VOKAR__) return;
  const listeners = new Map();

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

  // send(cmd, args): a promise of the answer {ok, value}. Throws at once
  // when the arguments cannot be written as JSON.
  let send;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const webkit = handlers && handlers.vokar;
  const webview = window.chrome && window.chrome.webview;
  if (webkit) {
    const post = webkit.postMessage.bind(webkit);
    send = (cmd, args) => {
      const message = JSON.stringify({ cmd, args });
      return post(message).then((text) => JSON.parse(text));
    };
  } else if (webview) {
    const pending = new Map();
    const page =
      window.crypto && typeof window.crypto.randomUUID === "function"
        ? window.crypto.randomUUID()
        : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
    let next = 1;
    send = (cmd, args) => {
      const id = next++;
      const message = JSON.stringify({ id, page, cmd, args });
      return new Promise((resolve) => {
        pending.set(id, resolve);
        webview.postMessage(message);
      });
    };
    webview.addEventListener("message", (e) => {
      const m = e.data;
      if (!m || typeof m !== "object") return;
      if (typeof m.reply === "number") {
        if (m.page !== page) return;
        const settle = pending.get(m.reply);
        if (!settle) return;
        pending.delete(m.reply);
        settle(m);
      } else if (typeof m.event === "string") {
        emit(m.event, m.payload);
      }
    });
  } else {
    return;
  }

  const invoke = (cmd, args) => {
    let answer;
    try {
      answer = send(String(cmd), args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(`invalid args for command \`${cmd}\`: ${error}`);
    }
    return answer.then((m) => {
      if (m.ok) return m.value;
      throw m.value;
    });
  };

  Object.defineProperty(window, "__VOKAR__", {
    value: Object.freeze({ invoke, listen, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
