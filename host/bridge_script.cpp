#include "host/bridge_script.h"

#include <nlohmann/json.hpp>

#include "host/test_provider.h"

namespace quorvel {

namespace {

constexpr const char* kTestOriginMarker = "/*TEST_PROVIDER_ORIGIN*/";

}  // namespace

std::string bridge_script_for(const std::string& test_provider_origin) {
  std::string script = R"JS((() => {
  'use strict';
  if (location.protocol !== 'quorvel-app:' || window.__QUORVEL__) return;

  const handlers = new Map();  // event name -> Map(listener id -> handler)

  // Commands travel as POST ipc://localhost/<command> with the JSON arguments
  // as body. Byte results arrive as application/octet-stream; errors as text.
  async function invoke(command, args) {
    let response;
    try {
      response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST',
        body: JSON.stringify(args === undefined || args === null ? {} : args),
      });
    } catch (e) {
      throw 'the command channel failed: ' + ((e && e.message) || e);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
    const text = await response.text();
    return text === '' ? null : JSON.parse(text);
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
  const std::size_t at = script.find(kTestOriginMarker);
  const std::string member =
      test_provider_origin.empty() ? "" : ", testProviderOrigin: " + nlohmann::json(test_provider_origin).dump();
  script.replace(at, std::string(kTestOriginMarker).size(), member);
  return script;
}

const std::string& bridge_script() {
  static const std::string script = bridge_script_for(test_provider_origin());
  return script;
}

}  // namespace quorvel
