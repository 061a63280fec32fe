// One call to an AI service over HTTP: the JSON body out, the JSON reply back,
// a deadline that closes the connection, the caller's abort signal, and error
// texts made from the service's own answer.

// Where the services are reached. The desktop app under automation may name
// a loopback stand-in on its bridge; tests outside the app hand one in here.
let testOrigin = null;

export function setTestProviderOrigin(origin) {
  testOrigin = typeof origin === 'string' && origin ? origin : null;
}

export function providerOrigin(realOrigin) {
  if (testOrigin) return testOrigin;
  const fromBridge = globalThis.window?.__QUORVEL__?.testProviderOrigin;
  return typeof fromBridge === 'string' && fromBridge ? fromBridge : realOrigin;
}

export const DEFAULT_TIMEOUT_MS = 300_000;

// A key that a service repeats in its answer never reaches an error text.
function withoutKey(text, key) {
  return key && text.includes(key) ? text.split(key).join('[key]') : text;
}

// The detail of an error reply: its JSON written back compactly, else its
// text, else nothing.
async function errorDetail(response) {
  let text;
  try {
    text = await response.text();
  } catch {
    return '';
  }
  try {
    return JSON.stringify(JSON.parse(text));
  } catch {
    return text;
  }
}

function seconds(ms) {
  const s = ms / 1000;
  return Number.isInteger(s) ? String(s) : s.toFixed(1);
}

// POSTs `bodyText` to `url` and resolves with the parsed JSON reply.
// label names the service in error texts ("Anthropic", "OpenAI"); key is kept
// out of them. options: { signal, timeoutMs, fetch }.
export async function postJson({ label, url, headers, bodyText, key = '' }, options = {}) {
  const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  const doFetch = options.fetch ?? globalThis.fetch;
  const outer = options.signal;
  if (outer?.aborted) throw outer.reason;

  const controller = new AbortController();
  let expired = false;
  const onAbort = () => controller.abort(outer.reason);
  outer?.addEventListener('abort', onAbort, { once: true });
  const timer = setTimeout(() => {
    expired = true;
    controller.abort();
  }, timeoutMs);

  const fail = (err) => {
    if (expired) return new Error(`${label}: no answer within ${seconds(timeoutMs)} s.`);
    if (outer?.aborted) return outer.reason;
    const message = err instanceof Error ? err.message : String(err);
    return new Error(withoutKey(message, key));
  };

  try {
    let response;
    try {
      response = await doFetch(url, { method: 'POST', headers, body: bodyText, signal: controller.signal });
    } catch (err) {
      throw fail(err);
    }
    if (!response.ok) {
      const detail = await errorDetail(response);
      if (expired || outer?.aborted) throw fail(null);
      throw new Error(withoutKey(`${label} ${response.status}: ${detail || response.statusText || ''}`, key));
    }
    let text;
    try {
      text = await response.text();
    } catch (err) {
      throw fail(err);
    }
    try {
      return JSON.parse(text);
    } catch (err) {
      throw new Error(err.message);
    }
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', onAbort);
  }
}
