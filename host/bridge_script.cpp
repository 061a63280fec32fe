#include "host/bridge_script.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "host/config.h"
#include "host/test_provider.h"

namespace quorvel {

namespace {

// The marker is written as a JS comment, so the text would parse even unedited. bridge_script_for
// always replaces it, with nothing when there is no origin.
constexpr const char* kTestOriginMarker = "/*TEST_PROVIDER_ORIGIN*/";
// This must match the script's first guard character for character, because the development branch
// replaces it by position. std::string::replace throws std::out_of_range when find answers npos.
constexpr std::string_view kAppPageCheck = "if (location.protocol !== 'quorvel-app:' || window.__QUORVEL__) return;";

}  // namespace

// In the returned script, __mayQuit answers false only when some onMayQuit handler fulfils with
// false, so a handler that throws counts as agreeing. __beforeQuit waits for every beforeQuit
// handler to settle, whether it succeeds or fails.
std::string bridge_script_for(const std::string& test_provider_origin, bool development) {
  // send lets 64 commands travel at once. turnDone hands a finished command's slot straight to the
  // oldest waiter instead of freeing it, so waiting commands start in the order sent. Bodies of
  // 256 KiB or more go through __quorvelPutSharedBody when the page has it. Shared-byte results
  // are fetched by token, and from 8 MiB they are copied in parts with a turn between them. The
  // two provider-key answers are requested immediately; invoke hands each out once to an identical
  // call and drops the rest on any other command.
  std::string script = R"JS((() => {
  'use strict';
  if (location.protocol !== 'quorvel-app:' || window.__QUORVEL__) return;

  const handlers = new Map();  // event name -> Map(listener id -> handler)

  // Large byte results arrive through the web process module when it is there:
  // the response names a token and the bytes are taken from the module.
  const takeShared = typeof window.__quorvelTakeSharedBytes === 'function' ? window.__quorvelTakeSharedBytes : null;
  // Long bytes are copied a part at a time into an array of the page's own,
  // with the page given a turn between parts.
  const sizeShared = typeof window.__quorvelSharedBytesSize === 'function' ? window.__quorvelSharedBytesSize : null;
  const copyShared = typeof window.__quorvelCopySharedBytes === 'function' ? window.__quorvelCopySharedBytes : null;
  for (const name of ['__quorvelTakeSharedBytes', '__quorvelSharedBytesSize', '__quorvelCopySharedBytes']) {
    try { delete window[name]; } catch (e) {}
  }
  const SHARED_PARTS_FROM = 8 * 1024 * 1024;
  const query = takeShared ? '?shared-bytes=1' : '';
  // Large request bodies go the other way through the module, so a 20 MB save
  // does not hold up the commands sent after it.
  const putShared = typeof window.__quorvelPutSharedBody === 'function' ? window.__quorvelPutSharedBody : null;
  try { delete window.__quorvelPutSharedBody; } catch (e) {}
  const SHARED_BODY_FROM = 256 * 1024;

  const lost = 'the command channel failed: the result bytes did not arrive';

  // The module gets the bytes before the response as a rule; this waits
  // briefly, in case it did not, for what `look()` finds (null until then).
  async function arrived(look) {
    let found = look();
    for (let i = 0; found === null && i < 100; i++) {
      await new Promise((r) => setTimeout(r, i < 10 ? 0 : 20));
      found = look();
    }
    if (found === null) throw lost;
    return found;
  }

  async function sharedBytes(token) {
    if (!sizeShared || !copyShared) return arrived(() => takeShared(token));
    const size = await arrived(() => sizeShared(token));
    if (size < SHARED_PARTS_FROM) return arrived(() => takeShared(token));
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size;) {
      if (at > 0) await new Promise((r) => setTimeout(r, 0));
      const next = copyShared(token, bytes, at);
      if (!(next > at)) throw lost;
      at = next;
    }
    return bytes;
  }

  // At most this many commands travel at once; the others wait their turn in
  // the order they were sent. So a burst of requests never has more bodies,
  // results and the descriptors they travel in held at once than this, in the
  // page's process or the host's.
  const IN_FLIGHT = 64;
  let inFlight = 0;
  const waiting = [];
  function turn() {
    if (inFlight < IN_FLIGHT && waiting.length === 0) {
      inFlight++;
      return null;
    }
    return new Promise((resolve) => waiting.push(resolve));
  }
  function turnDone() {
    const next = waiting.shift();
    if (next) next();
    else inFlight--;
  }

  // Commands travel as POST ipc://localhost/<command> with the JSON arguments
  // as body. Byte results arrive as application/octet-stream; errors as text.
  async function send(command, args) {
    const wait = turn();
    if (wait) await wait;
    try {
      return await travel(command, args);
    } finally {
      turnDone();
    }
  }

  async function travel(command, args) {
    let response;
    try {
      let url = 'ipc://localhost/' + encodeURIComponent(command) + query;
      let body = JSON.stringify(args === undefined || args === null ? {} : args);
      if (putShared && body.length >= SHARED_BODY_FROM) {
        const token = putShared(body);
        if (typeof token === 'string') {
          url += (query ? '&' : '?') + 'shared-body=' + encodeURIComponent(token);
          body = '';
        }
      }
      response = await fetch(url, { method: 'POST', body });
    } catch (e) {
      throw 'the command channel failed: ' + ((e && e.message) || e);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
    if (type.startsWith('application/x-quorvel-shared-bytes')) return sharedBytes(await response.text());
    const text = await response.text();
    return text === '' ? null : JSON.parse(text);
  }

  // Start-up waits for the AI provider keys before anything else, so they are
  // asked for now, while the page's modules still load. The page's identical
  // call takes the answer, once. Any other command drops the answers not yet
  // taken, so no answer is older than a command the page has sent.
  const early = new Map();  // command and arguments -> answer
  function callKey(command, args) {
    try {
      return command + ' ' + JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return null;
    }
  }
  for (const provider of ['anthropic', 'openai']) {
    const answer = send('get_provider_key', { provider });
    answer.catch(() => {});
    early.set(callKey('get_provider_key', { provider }), answer);
  }
  function invoke(command, args) {
    if (early.size > 0) {
      const key = callKey(command, args);
      const answer = key === null ? undefined : early.get(key);
      if (answer) {
        early.delete(key);
        return answer;
      }
      early.clear();
    }
    return send(command, args);
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const id = await invoke('plugin:event|listen', { event });
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return id;
  }

  async function unlisten(event, id) {
    const forEvent = handlers.get(event);
    if (forEvent) forEvent.delete(id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }

  // Called by the host through evaluated script.
  function __emit(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Work the page wants finished before the app quits (a pending save). The
  // host awaits __beforeQuit for a short while before it closes the window.
  const beforeQuit = new Set();
  function onBeforeQuit(handler) {
    beforeQuit.add(handler);
    return () => beforeQuit.delete(handler);
  }
  async function __beforeQuit() {
    await Promise.allSettled([...beforeQuit].map(async (h) => h()));
  }
  // Asked when the user closes the window, before __beforeQuit: false from
  // any handler keeps the app open.
  const mayQuit = new Set();
  function onMayQuit(handler) {
    mayQuit.add(handler);
    return () => mayQuit.delete(handler);
  }
  async function __mayQuit() {
    const answers = await Promise.allSettled([...mayQuit].map(async (h) => h()));
    return !answers.some((a) => a.status === 'fulfilled' && a.value === false);
  }

  Object.defineProperty(window, '__QUORVEL__', {
    value: Object.freeze({ invoke, listen, unlisten, onBeforeQuit, onMayQuit, __emit, __beforeQuit, __mayQuit/*TEST_PROVIDER_ORIGIN*/ }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  // The marker occurs once, inside the object given to Object.freeze, so the added member becomes
  // one of the frozen properties.
  const std::size_t at = script.find(kTestOriginMarker);
  const std::string member =
      test_provider_origin.empty() ? "" : ", testProviderOrigin: " + nlohmann::json(test_provider_origin).dump();
  script.replace(at, std::string(kTestOriginMarker).size(), member);
  if (development) {
    // The development server's page, and no other, gets the bridge.
    const std::string check = "if (location.origin !== " + nlohmann::json(config::kDevServerOrigin).dump() +
                              " || window.__QUORVEL__) return;";
    // The new guard keeps the window.__QUORVEL__ test, so running the script twice still installs
    // the bridge only once. The quorvel-app: protocol is then no longer required.
    script.replace(script.find(kAppPageCheck), kAppPageCheck.size(), check);
  }
  return script;
}

const std::string& bridge_script() {
  // The text is built on the first call, and initialisation of a function-local static is
  // thread-safe. Every later call returns that same text, with the origin read at that first call.
  static const std::string script = bridge_script_for(test_provider_origin(), config::kDevelopmentBuild);
  return script;
}

}  // namespace quorvel
