// A fake of the native side for the web interface's tests: the commands over in-memory state
// with the native side's own checks, answers that can be held until the test releases them,
// and scripted failure texts. Plain JavaScript so both vitest (through FakeIpc) and the page
// tests (in Node, behind the page's bridge) can use it.

export const k_plain_limit_bytes = 32 * 1024 * 1024;

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The checks the native store applies to a document before it seals it.
export function checkStudentCacheDocument(data, limitBytes = k_plain_limit_bytes) {
  if (typeof data !== 'string') return 'CACHE_ENVELOPE_INVALID';
  if (Buffer.byteLength(data, 'utf8') > limitBytes) return 'CACHE_PLAIN_TOO_LARGE';
  let document;
  try {
    document = JSON.parse(data);
  } catch {
    return 'CACHE_JSON_INVALID';
  }
  if (!isObject(document)) return 'CACHE_ENVELOPE_INVALID';
  if (document.schema !== 1) return 'CACHE_SCHEMA_UNSUPPORTED';
  if (!isObject(document.entries)) return 'CACHE_ENTRIES_INVALID';
  return null;
}

function relayAnswer(status, body, headers) {
  return { status, body, requestId: headers.get('x-request-id'), retryAfter: headers.get('retry-after') };
}

async function send(baseUrl, method, path, { token, key, body }) {
  if (baseUrl == null) throw 'NATIVE_API_NETWORK_ERROR';
  const headers = { Accept: 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (key) headers['Idempotency-Key'] = key;
  if (body != null) headers['Content-Type'] = 'application/json';
  let response;
  try {
    response = await fetch(`${baseUrl}${path}`, { method, headers, body: body == null ? undefined : JSON.stringify(body) });
  } catch {
    throw 'NATIVE_API_NETWORK_ERROR';
  }
  const text = await response.text();
  let parsed = {};
  if (text !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = { message: text };
    }
  }
  return relayAnswer(response.status, parsed, response.headers);
}

export function createFakeNative(options = {}) {
  const state = {
    // The stored document text, or null when none was ever written.
    document: options.document ?? null,
    plainLimitBytes: options.plainLimitBytes ?? k_plain_limit_bytes,
    writes: [],
    // The classroom service the relay and the teacher session commands reach.
    serviceBaseUrl: options.serviceBaseUrl ?? null,
    device: { deviceId: 'device-1', classroomDeviceId: 'classroom-device-1', deviceName: 'Orvane 测试机' },
    // Stored credentials by kind ("teacher-refresh", "teacher", "classroom").
    tokens: {},
    teacherOwner: null,
    teacherSessionCorrupted: false,
    classroom: { classId: '', bindingId: '' },
    // {key} while a release of the class binding waits for confirmation.
    releasePending: null,
    cacheEntries: [],
    // Set: sign-out cannot remove the local credentials.
    logoutLocalFails: false,
    // The classroom realtime sessions started, the acknowledgements received, the sessions stopped.
    realtime: { started: [], acks: [], stopped: [] },
    // The emergency catalog the native side reads ({checkedAt, expiresAt, files}) or null when
    // none was ever granted, and the files opened from it.
    emergencyCatalog: options.emergencyCatalog ?? null,
    emergencyOpened: [],
    // The courseware cache's usage answer; null: computed from the listed entries.
    cacheUsage: null,
    // Entries `recover_courseware_cache` finds by "publication:version".
    recoverable: {},
    // The prune requests received.
    prunes: [],
    // Publications marked paused, and the transfers running.
    pauseMarks: new Set(),
    activeDownloads: new Set(),
    // Set: a transfer waits after its first progress event until paused or released.
    downloadsHeld: false,
    // Paths handed to the office program.
    opened: [],
    // The teacher's local courseware store: its copies by courseware and version id
    // ({number, originalName, data (base64), localState, damaged}), the files the service still
    // relays by version id ({number, originalName, data}), the live open operations, and what
    // was downloaded, opened and cancelled. `storeRefusal`, when set, refuses every store.
    teacherCopies: {},
    teacherRemote: {},
    teacherOperations: new Set(),
    teacherDownloads: [],
    teacherOpened: [],
    teacherCancelled: [],
    storeRefusal: null,
    // The autostart entry as `read_autostart_status` reports it; `set_autostart` registers or
    // removes it, and the user's own switch-off (`windowsDisabled`) survives a registration.
    autostart: { registered: false, targetMatches: false, windowsDisabled: false, enabled: false },
    // Set: `set_autostart` is refused with this text.
    autostartRefusal: null,
    // Whether the tray icon is on, and whether the main window shows.
    tray: false,
    windowVisible: true,
    // The update side: the engine kind; the status records `read_system_update_status` answers
    // in turn (the last one repeats); the release the shell's update check finds ({version,
    // body, date} or null); the task's health; a refusal of the task start; the relaunch answer.
    update: {
      engineKind: 'legacy',
      statuses: [{ phase: 'pending' }],
      release: null,
      health: { state: 'ready', lastResult: 0 },
      startRefusal: null,
      armAnswer: true,
    },
  };
  let emitter = () => {};
  let wakeDownloads = [];
  function wake() {
    const waiting = wakeDownloads;
    wakeDownloads = [];
    for (const resolve of waiting) resolve();
  }
  function progress(request, status, percent) {
    emitter('courseware-download-progress', {
      publicationId: request.publicationId,
      versionId: request.versionId,
      ...(request.downloadId ? { downloadId: request.downloadId } : {}),
      downloadedBytes: Math.round((request.sizeBytes * percent) / 100),
      totalBytes: request.sizeBytes,
      progress: percent,
      status,
    });
  }
  function extensionOf(name) {
    const dot = String(name).lastIndexOf('.');
    return dot < 0 ? '' : String(name).slice(dot + 1).toLowerCase();
  }
  // A transfer: progress, an optional wait (held downloads), then the verified file in the
  // index, or the paused answer when its publication was marked meanwhile.
  async function download(request) {
    const publicationId = request?.publicationId;
    if (state.activeDownloads.has(publicationId)) throw '该课件正在下载，请等待当前任务完成。';
    state.activeDownloads.add(publicationId);
    try {
      progress(request, 'downloading', 0);
      while (state.downloadsHeld && !state.pauseMarks.has(publicationId)) {
        await new Promise((resolve) => wakeDownloads.push(resolve));
      }
      if (state.pauseMarks.has(publicationId)) {
        progress(request, 'paused', 40);
        return { entry: null, resumed: false, paused: true };
      }
      progress(request, 'downloading', 60);
      progress(request, 'verifying', 100);
      progress(request, 'downloaded', 100);
      const entry = {
        publicationId,
        versionId: request.versionId,
        originalName: request.originalName,
        sha256: request.sha256,
        sizeBytes: request.sizeBytes,
        localPath: `/cache/courseware/${publicationId}/${request.versionId}.${extensionOf(request.originalName)}`,
        downloadedAt: new Date().toISOString(),
      };
      state.cacheEntries = [...state.cacheEntries.filter((e) => !(e.publicationId === publicationId && e.versionId === request.versionId)), entry];
      return { entry, resumed: false, paused: false };
    } finally {
      state.activeDownloads.delete(publicationId);
    }
  }
  let operationCounter = 0;
  const k_missing = 'TEACHER_CACHE_MISSING: 本机文件已移走，请重新下载。';
  const k_integrity = 'TEACHER_CACHE_INTEGRITY: 本机文件校验不一致，已移到一旁。';
  const k_relay_ended = '服务器中转已结束，请使用本机副本或重新上传原文件。';

  function copiesOf(coursewareId) {
    state.teacherCopies[coursewareId] ??= {};
    return state.teacherCopies[coursewareId];
  }

  // The local copy of a version, checked as an open or a read checks the file.
  function checkedCopy(request) {
    const copy = copiesOf(request.coursewareId)[request.versionId];
    if (copy == null || copy.localState === 'missing') throw k_missing;
    if (copy.damaged || copy.localState === 'invalid') {
      copy.localState = 'invalid';
      throw k_integrity;
    }
    return copy;
  }

  function entryOf(id, copy) {
    return { id, number: copy.number, originalName: copy.originalName, sizeBytes: Buffer.from(copy.data, 'base64').length, sha256: '' };
  }

  function teacherCourseware(request) {
    if (state.teacherOwner == null || request?.accountId !== state.teacherOwner.accountId) throw '教师账号与本机登录不一致。';
    const copies = copiesOf(request.coursewareId);
    switch (request.action) {
      case 'list': {
        const versions = Object.entries(copies).map(([id, copy]) => ({
          ...entryOf(id, copy),
          localAvailable: copy.localState === 'present',
          localState: copy.localState,
        }));
        return { currentNumber: Math.max(0, ...versions.map((entry) => entry.number)), versions };
      }
      case 'read': {
        const copy = checkedCopy(request);
        return { data: copy.data, entry: entryOf(request.versionId, copy) };
      }
      case 'open': {
        if (state.teacherCancelled.includes(request.operationId)) throw '课件打开操作已取消。';
        if (!state.teacherOperations.has(request.operationId)) throw '课件打开操作已失效。';
        checkedCopy(request);
        state.teacherOpened.push({ coursewareId: request.coursewareId, versionId: request.versionId });
        return { opened: true };
      }
      case 'store': {
        if (state.storeRefusal != null) throw state.storeRefusal;
        const remote = state.teacherRemote[request.versionId];
        copies[request.versionId] = {
          number: remote?.number ?? 1,
          originalName: remote?.originalName ?? 'courseware',
          data: request.data,
          localState: 'present',
        };
        return { saved: true, entry: entryOf(request.versionId, copies[request.versionId]), quarantined: false };
      }
      case 'download': {
        const remote = state.teacherRemote[request.versionId];
        if (remote == null) throw k_relay_ended;
        state.teacherDownloads.push({ coursewareId: request.coursewareId, versionId: request.versionId, accessToken: request.accessToken });
        copies[request.versionId] = { number: remote.number, originalName: remote.originalName, data: remote.data, localState: 'present' };
        return { saved: true, entry: entryOf(request.versionId, copies[request.versionId]), quarantined: false };
      }
      default:
        throw '课件操作无效。';
    }
  }

  const calls = [];
  const failures = new Map();
  const holds = new Map();

  function identityStatus() {
    return {
      ...state.device,
      hasLegacyTeacherToken: state.tokens.teacher != null,
      hasTeacherSession: state.tokens['teacher-refresh'] != null,
      teacherSessionCorrupted: state.teacherSessionCorrupted,
      teacherCacheOwner: state.teacherOwner,
      hasClassroomIdentity: state.tokens.classroom != null,
      classroomReleasePending: state.releasePending != null,
      classroomReleaseKey: state.releasePending?.key ?? null,
      classroomClassId: state.tokens.classroom != null ? state.classroom.classId : null,
      classroomBindingId: state.tokens.classroom != null ? state.classroom.bindingId : null,
    };
  }

  async function relay(request) {
    const path = String(request?.path ?? '');
    const method = String(request?.method ?? '');
    if (!['GET', 'PUT', 'POST', 'PATCH', 'DELETE'].includes(method)) throw 'NATIVE_API_METHOD_INVALID';
    if (!path.startsWith('/classroom/')) throw 'NATIVE_API_PATH_INVALID';
    // The native allow-list has no entry for retiring a class.
    if (method === 'POST' && path.split('?')[0] === '/classroom/destroy') throw 'NATIVE_API_ENDPOINT_INVALID';
    const token = state.tokens.classroom;
    if (path === '/classroom/me/release-binding') {
      if (token == null && state.releasePending == null) throw 'NATIVE_IDENTITY_MISSING';
      if (state.releasePending != null && state.releasePending.key !== request.idempotencyKey) {
        throw 'NATIVE_CLASSROOM_RELEASE_KEY_MISMATCH';
      }
      state.releasePending ??= { key: request.idempotencyKey, token };
      const answer = await send(state.serviceBaseUrl, 'POST', path, {
        token: state.releasePending.token,
        key: request.idempotencyKey,
        body: request.body,
      });
      if (answer.status >= 200 && answer.status <= 299) {
        const confirmed = answer.body?.status === 'released' && answer.body?.classId && answer.body?.bindingId;
        // An incomplete confirmation is refused and the release stays pending.
        if (!confirmed) throw 'NATIVE_IDENTITY_RESPONSE_INVALID';
        delete state.tokens.classroom;
        state.releasePending = null;
      }
      return answer;
    }
    if (token == null) throw 'NATIVE_IDENTITY_MISSING';
    if (state.releasePending != null) throw 'NATIVE_CLASSROOM_RELEASE_PENDING';
    const answer = await send(state.serviceBaseUrl, method, path, { token, key: request.idempotencyKey, body: request.body });
    const bare = path.split('?')[0];
    if (answer.status === 401 && method === 'GET' && (bare === '/classroom/me' || bare === '/classroom/sync')) {
      delete state.tokens.classroom;
    }
    return answer;
  }

  // The five identity flows: no bearer token, the form's key as the header, the classroom
  // device id put into classroom bodies, the credential taken out of a successful reply.
  const identityFlows = {
    'teacher-login': ['/auth/password/login', 'teacher'],
    'teacher-register': ['/auth/register', 'teacher'],
    'teacher-recovery': ['/auth/recovery', 'teacher'],
    'classroom-create': ['/classrooms', 'classroom'],
    'classroom-recover': ['/classrooms/recover', 'classroom'],
  };
  async function establish(request) {
    const flow = identityFlows[request?.flow];
    if (flow == null) throw 'NATIVE_IDENTITY_FLOW_INVALID';
    const [path, kind] = flow;
    if (kind === 'classroom' && state.releasePending != null) throw 'NATIVE_CLASSROOM_RELEASE_PENDING';
    const body = kind === 'classroom' ? { ...request.body, deviceId: state.device.classroomDeviceId } : request.body;
    const answer = await send(state.serviceBaseUrl, 'POST', path, { key: request.idempotencyKey, body });
    if (answer.status < 200 || answer.status > 299) return answer;
    if (kind === 'teacher') {
      const { refreshToken, ...session } = answer.body?.session ?? {};
      if (typeof refreshToken !== 'string' || refreshToken === '') throw 'NATIVE_IDENTITY_RESPONSE_INVALID';
      state.tokens['teacher-refresh'] = refreshToken;
      state.teacherOwner = { accountId: session.accountId ?? '', sessionId: session.id ?? '', teacherId: answer.body?.teacher?.id ?? '' };
      return { ...answer, body: { ...answer.body, session } };
    }
    const { token, ...rest } = answer.body ?? {};
    if (typeof token !== 'string' || token === '') throw 'NATIVE_IDENTITY_RESPONSE_INVALID';
    state.tokens.classroom = token;
    state.classroom = { classId: rest.class?.id ?? '', bindingId: rest.device?.id ?? '' };
    return { ...answer, body: rest };
  }

  // The classroom realtime session as the native side runs it: statuses go out at once, events
  // one at a time, the next only after the page acknowledged the one before.
  const session = { id: null, queue: [], waiting: null };
  function emitRealtime(payload) {
    return api.emit?.('classroom-native-realtime', payload);
  }
  function sendNextEvent() {
    if (session.waiting != null || session.id == null || session.queue.length === 0) return;
    const { cursor, event, recovery } = session.queue.shift();
    session.waiting = cursor;
    void emitRealtime({ sessionId: session.id, status: 'event', cursor, event, recovery: recovery === true });
  }

  const commands = {
    start_classroom_realtime: (args) => {
      state.realtime.started.push({ sessionId: args.sessionId, cursor: args.cursor });
      session.id = args.sessionId;
      session.waiting = null;
      return null;
    },
    ack_classroom_realtime: (args) => {
      state.realtime.acks.push({ sessionId: args.sessionId, eventCursor: args.eventCursor, appliedCursor: args.appliedCursor });
      if (args.sessionId === session.id && args.eventCursor === session.waiting) {
        session.waiting = null;
        sendNextEvent();
      }
      return null;
    },
    stop_classroom_realtime: (args) => {
      state.realtime.stopped.push(args.sessionId);
      if (args.sessionId === session.id) {
        session.id = null;
        session.waiting = null;
      }
      return null;
    },
    set_classroom_tray: (args) => {
      state.tray = args?.enabled === true;
      return null;
    },
    show_classroom_window: () => {
      state.windowVisible = true;
      return null;
    },
    quit_classroom_app: () => null,
    read_update_engine_kind: () => state.update.engineKind,
    read_system_update_status: () => (state.update.statuses.length > 1 ? state.update.statuses.shift() : (state.update.statuses[0] ?? null)),
    start_system_update_check: () => {
      if (state.update.startRefusal != null) throw state.update.startRefusal;
      return null;
    },
    arm_update_relaunch: () => state.update.armAnswer,
    read_system_update_task_health: () => state.update.health,
    open_update_download_page: () => null,
    // The window shell's own operations the update flow and the close button use.
    'plugin:updater|check': () => (state.update.release == null ? null : { rid: 1, ...state.update.release }),
    'plugin:resources|close': () => null,
    'plugin:window|is_visible': () => state.windowVisible,
    'plugin:window|show': () => {
      state.windowVisible = true;
      return null;
    },
    'plugin:window|hide': () => {
      state.windowVisible = false;
      return null;
    },
    'plugin:window|destroy': () => null,
    read_autostart_status: () => ({ ...state.autostart }),
    set_autostart: (args) => {
      if (typeof args?.enabled !== 'boolean') throw 'invalid args `enabled` for command `set_autostart`';
      if (state.autostartRefusal != null) throw state.autostartRefusal;
      const registered = args.enabled;
      const windowsDisabled = registered && state.autostart.windowsDisabled;
      state.autostart = { registered, targetMatches: registered, windowsDisabled, enabled: registered && !windowsDisabled };
      return { ...state.autostart };
    },
    load_device_identity: () => identityStatus(),
    establish_device_identity: (args) => establish(args?.request),
    delete_device_token: (args) => {
      delete state.tokens[args?.kind];
      if (args?.kind === 'teacher-refresh') state.teacherOwner = null;
      return null;
    },
    list_courseware_cache: () => state.cacheEntries,
    read_courseware_cache_usage: () => {
      if (state.cacheUsage != null) return state.cacheUsage;
      const used = Array.isArray(state.cacheEntries) ? state.cacheEntries.reduce((sum, entry) => sum + (entry.sizeBytes ?? 0), 0) : 0;
      return { usedBytes: used, partialBytes: 0, parts: [], quarantineBytes: 0, quarantinePaths: [] };
    },
    prune_courseware_cache: (args) => {
      state.prunes.push(args);
      return { removedEntries: 0, freedBytes: 0, usedBytes: 0, removedParts: 0 };
    },
    recover_courseware_cache: (args) => {
      const entry = state.recoverable[`${args?.publicationId}:${args?.versionId}`];
      if (entry == null) return null;
      state.cacheEntries = [...state.cacheEntries, entry];
      return entry;
    },
    download_courseware: (args) => download(args?.request),
    pause_courseware_download: (args) => {
      state.pauseMarks.add(args?.publicationId);
      wake();
      return null;
    },
    resume_courseware_download: (args) => state.pauseMarks.delete(args?.publicationId),
    // Only a listed file opens.
    open_courseware: (args) => {
      const listed = Array.isArray(state.cacheEntries) && state.cacheEntries.some((entry) => entry.localPath === args?.path);
      if (!listed) throw '课件缓存索引缺失或文件不可用，请重新下载。';
      state.opened.push(args.path);
      return null;
    },
    classroom_api_request: (args) => relay(args?.request),
    refresh_teacher_access: async () => {
      const token = state.tokens['teacher-refresh'];
      if (token == null) throw 'NATIVE_IDENTITY_MISSING';
      const answer = await send(state.serviceBaseUrl, 'POST', '/auth/refresh', { body: { refreshToken: token } });
      if (answer.status === 401) {
        delete state.tokens['teacher-refresh'];
        state.teacherOwner = null;
        return answer;
      }
      if (answer.status < 200 || answer.status > 299) return answer;
      const { refreshToken, ...session } = answer.body?.session ?? {};
      if (refreshToken != null) state.tokens['teacher-refresh'] = refreshToken;
      return { ...answer, body: { ...answer.body, session } };
    },
    logout_teacher_identity: async () => {
      if (state.logoutLocalFails) throw 'NATIVE_LOGOUT_LOCAL_FAILED';
      const token = state.tokens['teacher-refresh'];
      delete state.tokens.teacher;
      delete state.tokens['teacher-refresh'];
      state.teacherOwner = null;
      let remoteRevoked = true;
      if (token != null) {
        try {
          const answer = await send(state.serviceBaseUrl, 'POST', '/auth/logout', { body: { refreshToken: token } });
          remoteRevoked = (answer.status >= 200 && answer.status <= 299) || answer.status === 401;
        } catch {
          remoteRevoked = false;
        }
      }
      return { status: 200, body: { status: 'signed_out', remoteRevoked }, requestId: null, retryAfter: null };
    },
    read_emergency_courseware: () => {
      if (state.emergencyCatalog == null) throw 'EMERGENCY_CATALOG_MISSING';
      return state.emergencyCatalog;
    },
    // Only a file the catalog grants, by publication and version, is opened.
    open_emergency_courseware: (args) => {
      if (state.emergencyCatalog == null) throw 'EMERGENCY_CATALOG_MISSING';
      const granted = state.emergencyCatalog.files.find(
        (file) => file.publicationId === args?.publicationId && file.versionId === args?.versionId,
      );
      if (granted == null) throw 'EMERGENCY_FILE_NOT_AUTHORIZED';
      state.emergencyOpened.push({ publicationId: granted.publicationId, versionId: granted.versionId });
      return null;
    },
    begin_teacher_courseware_open: () => {
      if (state.teacherOperations.size >= 32) throw '正在打开的课件过多，请稍后重试。';
      operationCounter += 1;
      const id = `00000000-0000-4000-8000-${String(operationCounter).padStart(12, '0')}`;
      state.teacherOperations.add(id);
      return id;
    },
    cancel_teacher_courseware_open: (args) => {
      state.teacherOperations.delete(args?.operationId);
      state.teacherCancelled.push(args?.operationId);
      return null;
    },
    teacher_courseware: (args) => teacherCourseware(args?.request),
    read_student_cache: () => state.document,
    write_student_cache: (args) => {
      const refusal = checkStudentCacheDocument(args?.data, state.plainLimitBytes);
      if (refusal != null) throw refusal;
      state.document = args.data;
      state.writes.push(args.data);
      return null;
    },
    rebuild_student_cache: (args) => {
      if (args?.confirmed !== true) throw 'CACHE_RECOVERY_CONFIRM_REQUIRED';
      state.document = '{"schema":1,"entries":{}}';
      return null;
    },
  };

  async function invoke(command, args = {}) {
    calls.push({ command, args });
    const hold = holds.get(command);
    if (hold != null) {
      hold.waiting += 1;
      await hold.gate;
    }
    const scripted = failures.get(command);
    if (scripted != null && scripted.length > 0) throw scripted.shift();
    const body = commands[command];
    if (body == null) return null;
    return body(args);
  }

  const api = {
    state,
    calls,
    commands,
    invoke,
    // Set by the host (the page harness) to push an event into the page.
    emit: null,
    // The running realtime session: `realtimeStatus` sends a status, `realtimeEvent` queues an
    // event at its cursor.
    realtimeStatus(status) {
      return emitRealtime({ sessionId: session.id, status, cursor: null, event: null, recovery: false });
    },
    realtimeEvent(cursor, event, recovery = false) {
      session.queue.push({ cursor, event, recovery });
      sendNextEvent();
    },
    // The next `times` calls of `command` reject with `text`.
    fail(command, text, times = 1) {
      const list = failures.get(command) ?? [];
      for (let i = 0; i < times; i += 1) list.push(text);
      failures.set(command, list);
    },
    // Calls of `command` wait until the returned release is called.
    hold(command) {
      let open;
      const gate = new Promise((resolve) => {
        open = resolve;
      });
      const hold = { gate, waiting: 0 };
      holds.set(command, hold);
      return {
        get waiting() {
          return hold.waiting;
        },
        release() {
          if (holds.get(command) === hold) holds.delete(command);
          open();
        },
      };
    },
    // Answers or replaces a command; later issues add theirs the same way.
    define(command, body) {
      commands[command] = body;
    },
    // Routes every command of this fake through a FakeIpc-like object, and its events to the
    // object's `emit` when it has one.
    installInto(ipc) {
      const route = (command) => ipc.answer(command, (args) => invoke(command, args));
      for (const command of Object.keys(commands)) route(command);
      if (typeof ipc.emit === 'function') emitter = (event, payload) => ipc.emit(event, payload);
      return ipc;
    },
    // Where the events of this fake go (the page, in the browser journeys).
    onEmit(send) {
      emitter = send;
    },
    // Lets held transfers finish.
    releaseDownloads() {
      state.downloadsHeld = false;
      wake();
    },
    count(command) {
      return calls.filter((call) => call.command === command).length;
    },
  };
  return api;
}

// The fake native side of a classroom computer bound to class c1, started in the foreground,
// relaying to the given fake classroom service.
export function boundClassroomNative(service) {
  const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens.classroom = 'classroom-token';
  native.state.classroom = { classId: 'c1', bindingId: 'b1' };
  return native;
}

// The fake native side of a signed-in teacher, started in the foreground, whose stored session
// the given fake classroom service refreshes for `teacher`.
export function signedInTeacherNative(service, teacher) {
  const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens['teacher-refresh'] = 'refresh-1';
  native.state.teacherOwner = { accountId: 'a1', sessionId: 'x1', teacherId: 't1' };
  const session = { accessToken: 'tdt_access', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString(), refreshToken: 'refresh-2', id: 'x1', accountId: 'a1' };
  service.on('POST', '/auth/refresh', { json: { session, teacher } });
  return native;
}
