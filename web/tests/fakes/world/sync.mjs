// How the world reaches the two roles: the classroom's sync (a full snapshot, or the changed
// categories after a cursor, held as a long poll when asked to wait), its head and its event
// wait (the native realtime session's long poll, one event per answer); the teacher's bootstrap,
// head and server-sent event stream. The categories come from the areas' `syncPart`s; an event
// names the categories it changed.
import { classRecord } from './classes.mjs';
import { teacherRecord } from './accounts.mjs';

const k_stream_keepalive_ms = 20_000;

function digits(text) {
  return typeof text === 'string' && /^\d{1,20}$/.test(text);
}

export function install(world) {
  const { state } = world;

  world.syncPart('class', (klass) => classRecord(klass));
  // Until areas keep calls and learning tasks, a class has none.
  world.syncPart('calls', () => [], { fallback: true });
  world.groupPart('calls', () => [], { fallback: true });
  const none = (json) => (request) => {
    if (request.pathname.startsWith('/teacher/')) world.teacher(request);
    else world.classroom(request);
    return { json: { ...json, serverTime: world.isoNow() } };
  };
  world.route('GET', '/teacher/classes/:classId/calls', none({ calls: [], scheduledNextCursor: null }), { fallback: true });
  world.route('GET', '/classroom/calls', none({ calls: [] }), { fallback: true });
  world.route('GET', '/classroom/calls/history', none({ calls: [], nextCursor: null }), { fallback: true });
  world.route('GET', '/teacher/classes/:classId/learning-tasks', none({ tasks: [] }), { fallback: true });
  world.route('GET', '/classroom/learning-tasks', none({ tasks: [] }), { fallback: true });

  function teacherCursor(teacher) {
    const mine = new Set(world.classesOf(teacher).map((klass) => klass.id));
    const last = state.events.filter((event) => mine.has(event.classId)).at(-1);
    return String(last?.seq ?? 0);
  }

  function fullSync(klass, reason) {
    return { json: { mode: 'full', reason, cursor: String(klass.cursor), snapshot: world.syncDocument(klass) } };
  }

  world.route('GET', '/classroom/sync', async (request) => {
    const { klass } = world.classroom(request);
    const cursor = request.query.get('cursor');
    if (cursor == null || cursor === '') return fullSync(klass, 'snapshot');
    if (!digits(cursor) || BigInt(cursor) > BigInt(klass.cursor)) return fullSync(klass, 'cursor_expired');
    const wait = Math.min(Number(request.query.get('wait') ?? 0) || 0, 30);
    let events = world.classEventsAfter(klass.id, cursor);
    if (events.length === 0 && wait > 0) {
      await world.nextEvent((event) => event.classId === klass.id, wait * 1000);
      events = world.classEventsAfter(klass.id, cursor);
    }
    const changed = [...new Set(events.flatMap((event) => event.changes))];
    return {
      json: {
        mode: 'incremental',
        cursor: String(klass.cursor),
        events: events.map((event) => world.eventRecord(event)),
        changes: world.syncDocument(klass, changed),
      },
    };
  });

  world.route('GET', '/classroom/sync/head', (request) => {
    const { klass } = world.classroom(request);
    return { json: { cursor: String(klass.cursor) } };
  });

  // The native realtime session's long poll: the first event after the cursor, or "idle".
  world.route('GET', '/classroom/events/wait', async (request) => {
    const { klass } = world.classroom(request);
    const cursor = request.query.get('cursor') ?? '';
    if (!digits(cursor)) throw world.fail(400, 'VALIDATION_FAILED', '游标格式不正确。');
    const wait = Math.max(5, Math.min(Number(request.query.get('wait')) || 5, 55));
    // A cursor ahead of the class (another service's) is held like a quiet one: the interface's
    // next sync answers "cursor_expired" and restarts the session from the class's cursor.
    let next = world.classEventsAfter(klass.id, cursor)[0];
    if (next == null) {
      await world.nextEvent((event) => event.classId === klass.id, wait * 1000);
      next = world.classEventsAfter(klass.id, cursor)[0];
    }
    if (next == null) return { json: { status: 'idle', cursor } };
    return { json: { status: 'changed', cursor: next.cursor, recovery: false, event: world.eventRecord(next) } };
  });

  world.route('GET', '/teacher/bootstrap', (request) => {
    const teacher = world.teacher(request);
    const classes = world.classesOf(teacher);
    return {
      json: {
        teacher: teacherRecord(teacher),
        classes: classes.map((klass) => classRecord(klass, teacher)),
        groups: classes.map((klass) => ({ classId: klass.id, scheduledNextCursor: null, ...world.groupDocument(klass, teacher) })),
        cursor: teacherCursor(teacher),
      },
    };
  });

  world.route('GET', '/teacher/sync/head', (request) => ({ json: { cursor: teacherCursor(world.teacher(request)) } }));

  // The teacher's event stream: "ready", then every event of the teacher's classes after
  // Last-Event-ID, then each new one as it happens, with keep-alive comments between.
  world.route('GET', '/teacher/events', (request) => {
    const teacher = world.teacher(request);
    const last = request.headers['last-event-id'];
    const after = digits(last) ? Number(last) : Number(teacherCursor(teacher));
    return {
      stream: {
        open(recorded, incoming, response) {
          response.writeHead(200, {
            'access-control-allow-origin': '*',
            'content-type': 'text/event-stream; charset=utf-8',
            'cache-control': 'no-store',
          });
          let open = true;
          const send = (event) => {
            if (!world.classesOf(teacher).some((klass) => klass.id === event.classId)) return;
            response.write(`event: class-event\nid: ${event.seq}\ndata: ${JSON.stringify(world.eventRecord(event))}\n\n`);
          };
          response.write(`event: ready\ndata: ${JSON.stringify({ cursor: teacherCursor(teacher) })}\n\n`);
          for (const event of state.events) if (event.seq > after) send(event);
          const follow = async () => {
            while (open) {
              const event = await world.nextEvent(() => true, k_stream_keepalive_ms);
              if (!open) return;
              if (event == null) response.write(': keep-alive\n\n');
              else send(event);
            }
          };
          const end = () => {
            open = false;
          };
          incoming.on('close', end);
          response.on('close', end);
          void follow();
        },
      },
    };
  });
}

export { digits };
