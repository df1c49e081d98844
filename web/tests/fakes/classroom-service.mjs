// A small fake of the classroom service on 127.0.0.1 for the web interface's tests: scripted
// per test (status, headers, JSON or text body, a delay, a cut connection), recording every
// request with its headers and body, answering errors with the service's error body
// {error: {code, message, requestId, details}} and CORS for pages served from another origin.
// Paths are scripted and recorded without the "/v1" prefix of the base address. An event
// stream stays open for the test to write blocks into or cut; a waiting sync can be held until
// the test announces a change or the wait runs out.
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';

let requestCounter = 0;

// The service's error reply. `retryAfterSeconds` goes into details and, unless `retryAfter`
// says otherwise, the Retry-After header.
export function serviceError(status, code, message, options = {}) {
  const requestId = options.requestId ?? `fake-${++requestCounter}`;
  const details = { ...(options.details ?? {}) };
  if (options.retryAfterSeconds !== undefined) details.retryAfterSeconds = options.retryAfterSeconds;
  const headers = { 'x-request-id': requestId, ...(options.headers ?? {}) };
  const retryAfter = options.retryAfter ?? options.retryAfterSeconds;
  if (retryAfter !== undefined) headers['retry-after'] = String(retryAfter);
  return { status, headers, json: { error: { code, message, requestId, details } } };
}

const corsHeaders = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, HEAD, POST, PUT, PATCH, DELETE',
  'access-control-allow-headers': 'Accept, Authorization, Content-Type, Idempotency-Key, Last-Event-ID',
  'access-control-expose-headers': 'X-Request-Id, Retry-After',
  'access-control-max-age': '600',
};

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// Unscripted reads of a teacher's class pets and learning tasks answer with an empty class, as
// the service does for a class without any, so journeys that never look at them see no failed
// request.
function defaultReply(method, path) {
  const tasks = method === 'GET' ? /^\/teacher\/classes\/[^/?]+\/learning-tasks(?:\?|$)/.exec(path) : null;
  if (tasks != null) return { json: { tasks: [], serverTime: Date.now() } };
  const pets = method === 'GET' ? /^\/teacher\/classes\/([^/?]+)\/pets(?:\?|$)/.exec(path) : null;
  if (pets == null) return null;
  return {
    json: {
      classId: decodeURIComponent(pets[1]),
      students: [],
      activities: [],
      activityHistory: { nextCursor: null },
      honors: {},
      calendar: null,
      careChanges: [],
      records: [],
      wallet: { free: 0, dailyLimit: 0, paid: 0, reserved: 0 },
      serverTime: Date.now(),
    },
  };
}

// `port` 0 (the default) takes a free one; the page tests pass the port the pages were built for.
// `tls` ({cert, key}, PEM texts) serves HTTPS, as the whole-system tests need; plain HTTP without.
// `world` answers every unscripted request from the stateful classroom world (./world/); an
// object instead of `true` is the world's options (e.g. its `clock`).
export async function startClassroomService({ port = 0, tls, world: withWorld = false } = {}) {
  const requests = [];
  const routes = [];
  const worldOptions = typeof withWorld === 'object' && withWorld != null ? withWorld : {};
  const world = withWorld ? await (await import('./world/index.mjs')).createWorld(worldOptions) : null;
  let unreachable = false;

  function matches(route, method, path) {
    if (route.method !== method) return false;
    return route.path.includes('?') ? route.path === path : route.path === path.split('?')[0];
  }

  async function answer(request, response) {
    if (unreachable) {
      request.socket.destroy();
      return;
    }
    if (request.method === 'OPTIONS') {
      response.writeHead(204, corsHeaders).end();
      return;
    }
    const raw = await readBody(request);
    const url = new URL(request.url, 'http://fake');
    const full = `${url.pathname}${url.search}`;
    const path = full.startsWith('/v1/') ? full.slice(3) : full;
    const text = raw.toString('utf8');
    const recorded = {
      method: request.method,
      path,
      headers: { ...request.headers },
      body: raw,
      text,
      json: parseJson(text),
    };
    requests.push(recorded);

    const index = routes.findIndex((route) => matches(route, request.method, path));
    let reply;
    if (index < 0) {
      reply = (world && (await world.answer(recorded))) ?? defaultReply(request.method, path) ?? serviceError(404, 'NOT_FOUND', '接口不存在。');
    } else {
      const route = routes[index];
      if (route.once) routes.splice(index, 1);
      reply = typeof route.reply === 'function' ? await route.reply(recorded) : route.reply;
    }
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.stream) {
      reply.stream.open(recorded, request, response);
      return;
    }
    if (reply.cut) {
      request.socket.destroy();
      return;
    }
    const headers = { ...corsHeaders, ...(reply.headers ?? {}) };
    let body = reply.body ?? reply.text ?? '';
    if (reply.json !== undefined) {
      body = JSON.stringify(reply.json);
      headers['content-type'] ??= 'application/json; charset=utf-8';
    }
    const status = reply.status ?? 200;
    response.writeHead(status, headers).end(status === 204 ? undefined : body);
  }

  // Callers of `changed` waiting for the next `notifyChange`.
  let changeWaiters = [];

  const handle = (request, response) => {
    answer(request, response).catch((error) => {
      response.writeHead(500, corsHeaders).end(String(error));
    });
  };
  const server = tls
    ? createTlsServer({ cert: tls.cert, key: tls.key }, handle)
    : createServer(handle);
  server.on('connection', (socket) => {
    if (unreachable) socket.destroy();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const origin = `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;

  return {
    origin,
    baseUrl: `${origin}/v1`,
    requests,
    world,
    // Answers every matching request; a path with "?" must match with its query.
    on(method, path, reply) {
      routes.push({ method, path, reply, once: false });
    },
    // Answers the next matching request only; earlier scripts of the same path come first.
    once(method, path, reply) {
      routes.push({ method, path, reply, once: true });
    },
    // Answers GET `path` with an event stream held open. The handle lists the connections in
    // order ({request, send(text), cut()}), and `connection(n)` waits for the n-th (from 0).
    stream(path, headers = {}) {
      const connections = [];
      let waiters = [];
      const handle = {
        connections,
        connection(index) {
          if (connections[index]) return Promise.resolve(connections[index]);
          return new Promise((resolve) => waiters.push({ seen: index, resolve })).then(() => connections[index]);
        },
        open(recorded, request, response) {
          response.writeHead(200, {
            ...corsHeaders,
            'content-type': 'text/event-stream; charset=utf-8',
            'cache-control': 'no-store',
            ...headers,
          });
          response.flushHeaders();
          connections.push({
            request: recorded,
            send: (text) => response.write(text),
            // Ends the connection without a clean end of the stream, as a dropped link does.
            cut: () => request.socket.destroy(),
          });
          const due = waiters.filter((waiter) => connections.length > waiter.seen);
          waiters = waiters.filter((waiter) => connections.length <= waiter.seen);
          for (const waiter of due) waiter.resolve();
        },
      };
      routes.push({ method: 'GET', path, reply: { stream: handle }, once: false });
      return handle;
    },
    // A held waiting sync: true once `notifyChange` is called, false after `ms`.
    changed(ms) {
      return new Promise((resolve) => {
        const waiter = { resolve };
        waiter.timer = setTimeout(() => {
          changeWaiters = changeWaiters.filter((other) => other !== waiter);
          resolve(false);
        }, ms);
        changeWaiters.push(waiter);
      });
    },
    notifyChange() {
      const due = changeWaiters;
      changeWaiters = [];
      for (const waiter of due) {
        clearTimeout(waiter.timer);
        waiter.resolve(true);
      }
    },
    // Holds the teaching tools' cloud copies as the service does: GET answers the stored copy
    // (revision 0 without items before the first save); PUT takes a body whose revision is the
    // stored one and keeps it under the next revision, else answers "TEACHING_REVISION_CONFLICT".
    // Returns the copies by tool id for the test to read or seed.
    teachingTools(toolIds = ['teaching.timetable', 'teaching.memos', 'teaching.plans']) {
      const copies = new Map();
      for (const toolId of toolIds) {
        const path = `/teacher/tools/${toolId}`;
        routes.push({ method: 'GET', path, reply: () => ({ json: copies.get(toolId) ?? { revision: 0, items: [] } }), once: false });
        routes.push({
          method: 'PUT',
          path,
          reply: (request) => {
            const body = request.json;
            const stored = copies.get(toolId)?.revision ?? 0;
            if (body == null || typeof body !== 'object' || !Array.isArray(body.items)) return serviceError(400, 'VALIDATION_FAILED', '资料格式不正确。');
            if (body.revision !== stored) return serviceError(409, 'TEACHING_REVISION_CONFLICT', '云端资料已更新。');
            const copy = { ...body, revision: stored + 1, updatedAt: new Date().toISOString() };
            copies.set(toolId, copy);
            return { json: copy };
          },
          once: false,
        });
      }
      return copies;
    },
    // While unreachable, every connection is dropped as soon as it is made (and the open ones
    // at once), as when the service's host cannot be reached; the state is kept for its return.
    unreachable(on = true) {
      unreachable = on;
      if (on) server.closeAllConnections();
    },
    // Forgets every script and recorded request (between tests).
    reset() {
      routes.length = 0;
      requests.length = 0;
      for (const waiter of changeWaiters) clearTimeout(waiter.timer);
      changeWaiters = [];
    },
    close() {
      world?.close();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
