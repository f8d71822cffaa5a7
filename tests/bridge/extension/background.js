// Starts the native host as soon as the browser loads the extension, says hello, and answers
// every call with what it received, so the test can see the call arrived whole.
const port = chrome.runtime.connectNative("com.tavik.orvane");
port.onMessage.addListener((message) => {
  if (message.id > 0) {
    port.postMessage({id: message.id, ok: true,
                      result: {op: message.op, args: message.args, from: "test extension"}});
  }
});
port.onDisconnect.addListener(() => {
  console.log("host gone", chrome.runtime.lastError && chrome.runtime.lastError.message);
});
port.postMessage({op: "hello", browser: "chrome"});
