// The command bridge inside every page the host shows, injected before the
// page's own scripts. invoke() posts one message to the host and resolves
// with the command's result or rejects with its failure value; listen()
// registers a handler for the host's events and returns its removal.
(() => {
  "use strict";
  if (window.__VOKAR__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vokar;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();

  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(`invalid args for command \`${cmd}\`: ${error}`);
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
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

  Object.defineProperty(window, "__VOKAR__", {
    value: Object.freeze({ invoke, listen, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
