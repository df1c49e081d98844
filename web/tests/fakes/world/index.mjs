// The classroom world behind the fake classroom service: the state the real service keeps
// (teacher accounts and sessions, classroom devices and their tokens, classes with their
// members and rosters, courseware with versions and publications, one event log with cursors)
// and the routes that serve it, so that a flow can run across a teacher workstation and a
// classroom computer. `startClassroomService({ world: true })` builds one and answers every
// request that no per-test `on`/`once` script answered from it.
//
// Area modules. Every other `*.mjs` file of this folder (names starting with "_" excepted) is an
// area: it exports `install(world)` and adds its routes and its parts of the shared documents
// there, in file-name order. What an area may use:
//
//   world.route(method, '/teacher/classes/:classId/calls', (request, params) => reply, {fallback})
//       A route of the area (a `fallback` one only answers where no other route does). `request` is the recorded request plus `query` (URLSearchParams)
//       and `pathname`; the handler answers a reply ({status, headers, json, text, body,
//       stream}) or throws `world.fail(...)`. Async handlers may hold the request (long polls).
//   world.teacher(request)        the signed-in teacher of the bearer token, else throws 401
//   world.classroom(request)      {klass, device} of a classroom token, else throws 401
//   world.memberClass(teacher, classId)  the class the teacher is a member of, else throws
//   world.fail(status, code, message, details)   an error to throw (the service's error body)
//   world.idempotent(request, scope, () => reply)  repeats a keyed request's first reply
//   world.emit(classId, type, payload, { changes })  appends a class event; `changes` names
//       the classroom sync categories it changed (e.g. ['calls']); answers the event record
//   world.syncPart(name, (klass) => value)  a category of the classroom sync documents
//   world.groupPart(name, (klass, teacher) => value)  a member of the teacher bootstrap groups
//   world.onClassCreated((klass) => {...})  sets up the area's state of each new class
//   world.classesOf(teacher)      the classes the teacher is a member of
//   world.state                   the maps below, for reading and scripting
//   world.id(), world.now(), world.isoNow(), world.token(prefix), world.tokenPrefixes
//
// Paths are those of the service without its "/v1" prefix.
import { readdir, readFile } from 'node:fs/promises';
import { randomUUID, randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { dirname } from 'node:path';
import { serviceError } from '../classroom-service.mjs';

// The token markers of the build defaults: the program checks them on the tokens it stores.
async function tokenPrefixes() {
  const defaults = new URL('../../../../config/build-defaults.json', import.meta.url);
  return JSON.parse(await readFile(defaults, 'utf8')).tokenPrefixes;
}

class WorldFailure extends Error {
  constructor(reply) {
    super(reply.json.error.message);
    this.reply = reply;
  }
}

function compilePattern(pattern) {
  const names = [];
  const source = pattern
    .split('/')
    .map((segment) => {
      if (!segment.startsWith(':')) return segment.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      names.push(segment.slice(1));
      return '([^/]+)';
    })
    .join('/');
  const expression = new RegExp(`^${source}$`);
  return (pathname) => {
    const found = expression.exec(pathname);
    if (found == null) return null;
    return Object.fromEntries(names.map((name, index) => [name, decodeURIComponent(found[index + 1])]));
  };
}

export async function createWorld({ clock = () => Date.now() } = {}) {
  const routes = [];
  const fallbackRoutes = [];
  const syncParts = new Map();
  const groupParts = new Map();
  const classSetUps = [];
  const fallbacks = new Set();
  function setPart(parts, name, build, fallback) {
    if (fallback && parts.has(name) && !fallbacks.has(parts.get(name))) return;
    if (fallback) fallbacks.add(build);
    parts.set(name, build);
  }
  let sequence = 0;
  let waiters = [];

  const state = {
    teachers: new Map(), // id → {id, teacherNumber, displayName, defaultSubject, password, recoveryCode, accountId}
    sessions: new Map(), // access token → {id, teacherId, accountId, refreshToken, deviceId, deviceName, revoked}
    refreshTokens: new Map(), // refresh token → session
    classes: new Map(), // id → {id, name, number, joinPassword, adminPassword, recoveryCode, members, roster, cursor, device}
    devices: new Map(), // classroom token → {id (binding id), deviceId, classId, revoked}
    courseware: new Map(), // id → {id, ownerId, title, subject, versions: [...]}
    publications: new Map(), // id → {id, coursewareId, classId, versionId, lessonDate, ..., classroom}
    events: [], // {seq, cursor, classId, eventId, type, payload, changes}
    idempotency: new Map(), // scope + key → {reply}
    presence: new Map(), // class id → last presence time (ms)
  };

  const world = {
    state,
    tokenPrefixes: await tokenPrefixes(),
    now: () => clock(),
    isoNow: () => new Date(clock()).toISOString(),
    id: () => randomUUID(),
    token: (prefix) => `${prefix}${randomBytes(24).toString('hex')}`,

    // A `fallback` route answers only where no other area's route does, in any file order.
    route(method, pattern, handler, { fallback = false } = {}) {
      const route = { method, match: compilePattern(pattern), handler };
      if (fallback) fallbackRoutes.push(route);
      else routes.push(route);
    },
    // A `fallback` part stands in until an area registers the real one, in any order.
    syncPart(name, build, { fallback = false } = {}) {
      setPart(syncParts, name, build, fallback);
    },
    groupPart(name, build, { fallback = false } = {}) {
      setPart(groupParts, name, build, fallback);
    },
    onClassCreated(setUp) {
      classSetUps.push(setUp);
    },
    classCreated(klass) {
      for (const setUp of classSetUps) setUp(klass);
    },
    classesOf(teacher) {
      return [...state.classes.values()].filter((klass) => klass.members.has(teacher.id));
    },

    fail(status, code, message, details) {
      return new WorldFailure(serviceError(status, code, message, { details }));
    },

    bearer(request) {
      const header = request.headers.authorization ?? '';
      return header.startsWith('Bearer ') ? header.slice(7) : null;
    },
    teacher(request) {
      const session = state.sessions.get(world.bearer(request) ?? '');
      if (session == null || session.revoked) throw world.fail(401, 'UNAUTHORIZED', '登录已失效，请重新登录。');
      return state.teachers.get(session.teacherId);
    },
    classroom(request) {
      const device = state.devices.get(world.bearer(request) ?? '');
      if (device == null || device.revoked) throw world.fail(401, 'UNAUTHORIZED', '教室身份已失效。');
      const klass = state.classes.get(device.classId);
      if (klass == null) throw world.fail(401, 'UNAUTHORIZED', '教室身份已失效。');
      return { klass, device };
    },
    memberClass(teacher, classId) {
      const klass = state.classes.get(classId);
      if (klass == null || !klass.members.has(teacher.id)) throw world.fail(404, 'CLASS_NOT_FOUND', '班级不存在或你尚未加入。');
      return klass;
    },

    // A keyed request repeated with the same key answers the first reply again; the same key
    // with another body is refused, as the service does.
    async idempotent(request, scope, run) {
      const key = request.headers['idempotency-key'];
      if (typeof key !== 'string' || key === '') return run();
      const slot = `${scope}\u0000${key}`;
      const kept = state.idempotency.get(slot);
      if (kept != null) {
        if (kept.text !== request.text) throw world.fail(409, 'IDEMPOTENCY_KEY_REUSED', '同一请求键用于了不同的内容。');
        return kept.reply;
      }
      const reply = await run();
      if ((reply.status ?? 200) < 500) state.idempotency.set(slot, { text: request.text, reply });
      return reply;
    },

    // Appends a class event and wakes the waits of that class.
    emit(classId, type, payload = {}, { changes = [] } = {}) {
      const klass = state.classes.get(classId);
      if (klass == null) throw new Error(`world.emit: no class ${classId}`);
      klass.cursor += 1;
      const event = {
        seq: ++sequence,
        cursor: String(klass.cursor),
        classId,
        eventId: randomUUID(),
        type,
        payload,
        changes,
        at: world.isoNow(),
      };
      state.events.push(event);
      const due = waiters;
      waiters = [];
      for (const waiter of due) waiter(event);
      return event;
    },
    // The service's record of an event as it travels to the interface.
    eventRecord(event) {
      return { classId: event.classId, eventId: event.eventId, type: event.type, payload: event.payload };
    },
    classEventsAfter(classId, cursor) {
      const after = BigInt(/^\d+$/.test(cursor ?? '') ? cursor : '0');
      return state.events.filter((event) => event.classId === classId && BigInt(event.cursor) > after);
    },
    // Resolves with the next event that `accept` takes, or null after `ms`.
    nextEvent(accept, ms) {
      return new Promise((resolve) => {
        const waiter = (event) => {
          if (event != null && !accept(event)) {
            waiters.push(waiter);
            return;
          }
          clearTimeout(timer);
          resolve(event);
        };
        const timer = setTimeout(() => {
          waiters = waiters.filter((other) => other !== waiter);
          resolve(null);
        }, ms);
        timer.unref?.();
        waiters.push(waiter);
      });
    },

    // The categories of the classroom sync documents, built from every registered part.
    syncDocument(klass, names = [...syncParts.keys()]) {
      return Object.fromEntries(names.filter((name) => syncParts.has(name)).map((name) => [name, syncParts.get(name)(klass)]));
    },
    groupDocument(klass, teacher) {
      return Object.fromEntries([...groupParts].map(([name, build]) => [name, build(klass, teacher)]));
    },

    // The reply of the world for a recorded request, or null when no route knows the path.
    async answer(recorded) {
      const url = new URL(recorded.path, 'http://world');
      const request = { ...recorded, pathname: url.pathname, query: url.searchParams };
      for (const route of [...routes, ...fallbackRoutes]) {
        if (route.method !== recorded.method) continue;
        const params = route.match(url.pathname);
        if (params == null) continue;
        try {
          return await route.handler(request, params);
        } catch (error) {
          if (error instanceof WorldFailure) return error.reply;
          throw error;
        }
      }
      return null;
    },
    // Ends every held wait (the service is closing).
    close() {
      const due = waiters;
      waiters = [];
      for (const waiter of due) waiter(null);
    },
  };

  const folder = dirname(fileURLToPath(import.meta.url));
  const areas = (await readdir(folder)).filter((name) => name.endsWith('.mjs') && name !== 'index.mjs' && !name.startsWith('_') && !name.endsWith('.test.mjs')).sort();
  for (const name of areas) {
    const area = await import(new URL(`./${name}`, import.meta.url).href);
    area.install(world);
  }
  return world;
}
