// A stand-in for the two AI services, speaking their wire formats: one HTTP
// server on a fresh 127.0.0.1 port. It answers CORS preflights the way the
// services do, refuses /v1/messages without the direct-browser-access header,
// and records every request. Tests queue what the next calls answer; without
// a queued answer a call gets a plain successful reply.
import { createServer } from 'node:http';

// The services' own error envelopes.
const ANTHROPIC_ERRORS = {
  400: ['invalid_request_error', 'messages: at least one message is required'],
  401: ['authentication_error', 'invalid x-api-key'],
  403: ['permission_error', 'Your API key does not have permission to use the specified resource.'],
  429: ['rate_limit_error', 'Number of request tokens has exceeded your per-minute rate limit'],
  500: ['api_error', 'Internal server error'],
  529: ['overloaded_error', 'Overloaded'],
};
const OPENAI_ERRORS = {
  400: ['invalid_request_error', "Invalid value for 'tool_choice'.", null],
  401: ['invalid_request_error', 'Incorrect API key provided. You can find your API key at https://platform.openai.com/account/api-keys.', 'invalid_api_key'],
  429: ['requests', 'Rate limit reached for gpt-4o in organization org-test on requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 20s.', 'rate_limit_exceeded'],
  500: ['server_error', 'The server had an error while processing your request. Sorry about that!', null],
  529: ['server_error', 'The engine is currently overloaded, please try again later', null],
};

export function anthropicErrorBody(status) {
  const [type, message] = ANTHROPIC_ERRORS[status] ?? ['api_error', 'Internal server error'];
  return { type: 'error', error: { type, message } };
}

export function openaiErrorBody(status) {
  const [type, message, code] = OPENAI_ERRORS[status] ?? OPENAI_ERRORS[500];
  return { error: { message, type, param: null, code } };
}

const serviceOf = (path) => (path === '/v1/chat/completions' ? 'openai' : 'anthropic');

// A plain successful reply: the first offered tool called with `input`.
function defaultReply(service, request) {
  const tool = request?.tools?.[0];
  const name = service === 'openai' ? tool?.function?.name : tool?.name;
  return service === 'openai'
    ? openaiToolReply(name ? [{ name, arguments: '{}' }] : [], name ? null : 'Hello.')
    : anthropicReply(name ? [{ type: 'tool_use', name, input: {} }] : [{ type: 'text', text: 'Hello.' }]);
}

let nextId = 1;

// A Messages API reply with these content blocks.
export function anthropicReply(content, usage = { input_tokens: 12, output_tokens: 34 }) {
  return {
    id: `msg_test${nextId++}`,
    type: 'message',
    role: 'assistant',
    model: 'claude-sonnet-4-6',
    content: content.map((b) => (b.type === 'tool_use' ? { id: `toolu_test${nextId++}`, ...b } : b)),
    stop_reason: content.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn',
    stop_sequence: null,
    usage,
  };
}

// A Chat Completions reply: tool calls carry their arguments as JSON text,
// and the message content is null when there are tool calls.
export function openaiToolReply(calls, content = null, usage = { prompt_tokens: 21, completion_tokens: 43, total_tokens: 64 }) {
  const message = { role: 'assistant', content };
  if (calls.length) {
    message.tool_calls = calls.map((c) => ({
      id: `call_test${nextId++}`,
      type: 'function',
      function: { name: c.name, arguments: c.arguments },
    }));
  }
  return {
    id: `chatcmpl-test${nextId++}`,
    object: 'chat.completion',
    created: 1765800000,
    model: 'gpt-4o-2024-08-06',
    choices: [{ index: 0, message, logprobs: null, finish_reason: calls.length ? 'tool_calls' : 'stop' }],
    usage,
  };
}

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-expose-headers': 'retry-after, request-id, x-request-id',
    vary: 'Origin',
  };
}

// Answers: { json, status, headers } | { raw, status, headers } | { cut } |
// { hang: true } | { error: status } (the service's envelope for the path).
function send(req, res, answer, service) {
  const base = { ...corsHeaders(req), ...(answer.headers ?? {}) };
  if (answer.hang) return; // the connection stays open and silent
  if (answer.error) {
    const status = answer.error;
    const body = service === 'openai' ? openaiErrorBody(status) : anthropicErrorBody(status);
    const headers = { ...base, 'content-type': 'application/json' };
    if (status === 429) headers['retry-after'] = String(answer.retryAfter ?? 20);
    res.writeHead(status, headers);
    res.end(JSON.stringify(body));
    return;
  }
  if (answer.cut !== undefined) {
    // Announces the whole body, sends a part of it and drops the connection.
    const full = JSON.stringify(answer.cut);
    res.writeHead(200, { ...base, 'content-type': 'application/json', 'content-length': String(Buffer.byteLength(full)) });
    res.write(full.slice(0, Math.floor(full.length / 2)));
    setTimeout(() => res.socket?.destroy(), 20);
    return;
  }
  const status = answer.status ?? 200;
  if ('raw' in answer) {
    res.writeHead(status, { 'content-type': 'text/plain', ...base });
    res.end(answer.raw);
    return;
  }
  res.writeHead(status, { ...base, 'content-type': 'application/json' });
  res.end(JSON.stringify(answer.json));
}

export async function startFakeProvider() {
  const requests = [];
  const queue = [];
  const sockets = new Set();

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {}
      const record = { method: req.method, path: req.url, headers: { ...req.headers }, body, json, closed: false };
      res.on('close', () => {
        record.closed = true;
      });
      requests.push(record);
      const service = serviceOf(req.url);

      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          ...corsHeaders(req),
          'access-control-allow-methods': 'POST, OPTIONS',
          'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
          'access-control-max-age': '86400',
        });
        res.end();
        return;
      }
      if (req.method !== 'POST' || (req.url !== '/v1/messages' && req.url !== '/v1/chat/completions')) {
        res.writeHead(404, { ...corsHeaders(req), 'content-type': 'application/json' });
        res.end(JSON.stringify(service === 'openai' ? openaiErrorBody(500) : { type: 'error', error: { type: 'not_found_error', message: 'Not Found' } }));
        return;
      }
      if (service === 'anthropic' && req.headers['anthropic-dangerous-direct-browser-access'] !== 'true') {
        res.writeHead(401, { ...corsHeaders(req), 'content-type': 'application/json' });
        res.end(JSON.stringify({
          type: 'error',
          error: {
            type: 'authentication_error',
            message: "CORS requests must set 'anthropic-dangerous-direct-browser-access' header",
          },
        }));
        return;
      }
      const next = queue.shift();
      const answer = typeof next === 'function' ? next(record) : next;
      send(req, res, answer ?? { json: defaultReply(service, json) }, service);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();

  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    // Requests that reached a service (no preflights).
    calls: () => requests.filter((r) => r.method === 'POST'),
    // Queues answers for the next calls, in order.
    answer(...answers) {
      queue.push(...answers);
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(() => r()));
    },
  };
}
