// The page side of the shell: shell.on(name, fn) and shell.emit(name, value), and shell.drag().
// Values travel as JSON text; emits made before the channel is up are sent once it is.
(function () {
  "use strict";
  const listeners = new Map();
  const queued = [];
  let bridge = null;

  function deliver(name, text) {
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return;
    }
    for (const fn of listeners.get(name) || []) {
      try {
        fn(value);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function send(name, value) {
    const text = JSON.stringify(value === undefined ? null : value);
    if (bridge) {
      bridge.send(String(name), text);
    } else {
      queued.push([String(name), text]);
    }
  }

  window.shell = Object.freeze({
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    emit: send,
    // Lets the person move the window by the element under the pointer (a frameless window's
    // handle); call it while the button is held.
    drag() {
      if (bridge) bridge.drag();
    },
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.shell;
    bridge.event.connect(deliver);
    for (const [name, text] of queued.splice(0)) bridge.send(name, text);
  });
})();
