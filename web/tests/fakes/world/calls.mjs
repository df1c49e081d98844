// Calls in the classroom world: a teacher of the class calls students of its roster, the
// class's event log carries "call.created" to the classroom computer, whose receipts (received,
// displayed, acknowledged, dismissed, and the audio status) build the call's delivery and go
// back to the teacher as "call.updated" with that delivery. The teacher may cancel a call or
// mark the students arrived. Calls are kept per class in `world.state.calls`.

const k_min_minutes = 1;
const k_max_minutes = 120;
const k_max_content = 200;
const k_history_days = 30;
const k_receipt_fields = { received: 'deliveredAt', displayed: 'displayedAt', acknowledged: 'acknowledgedAt', dismissed: 'dismissedAt' };
const k_audio_statuses = new Set(['pending', 'starting', 'speaking', 'spoken', 'muted', 'failed']);

export function install(world) {
  world.state.calls = new Map(); // id → the service's call record

  const classCalls = (classId) =>
    [...world.state.calls.values()]
      .filter((call) => call.classId === classId && Date.parse(call.createdAt) > world.now() - k_history_days * 86_400_000)
      .sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt) || (a.id < b.id ? 1 : -1));

  const live = (call) => call.cancelledAt == null && call.arrivedAt == null && Date.parse(call.expiresAt) > world.now();

  function rosterStudents(klass) {
    const students = klass.roster?.students ?? [];
    return new Map(students.filter((student) => student.active !== false).map((student) => [student.id, student]));
  }

  function checkedCall(klass, body) {
    const fields = body != null && typeof body === 'object' ? body : {};
    const { studentIds, content, location = '', speechRequested, expiresMinutes } = fields;
    const roster = rosterStudents(klass);
    if (!Array.isArray(studentIds) || studentIds.length === 0 || new Set(studentIds).size !== studentIds.length || !studentIds.every((id) => roster.has(id))) {
      throw world.fail(422, 'CALL_STUDENTS_INVALID', '所选学生不在本班名单中。');
    }
    if (typeof content !== 'string' || content.trim() === '' || content.length > k_max_content) {
      throw world.fail(422, 'VALIDATION_FAILED', '通告内容不能为空，且不超过 200 字。');
    }
    if (typeof location !== 'string' || typeof speechRequested !== 'boolean') throw world.fail(422, 'VALIDATION_FAILED', '呼叫内容格式不正确。');
    if (!Number.isInteger(expiresMinutes) || expiresMinutes < k_min_minutes || expiresMinutes > k_max_minutes) {
      throw world.fail(422, 'VALIDATION_FAILED', '通告有效期不正确。');
    }
    const students = studentIds.map((id) => roster.get(id)).map((student) => ({ id: student.id, name: student.name, number: student.number ?? '' }));
    return { students, content, location, speechRequested, expiresMinutes };
  }

  world.route('POST', '/teacher/classes/:classId/calls', (request, { classId }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    return world.idempotent(request, `calls:${classId}`, () => {
      const fields = checkedCall(klass, request.json);
      const now = world.now();
      const call = {
        id: world.id(),
        classId,
        revision: 1,
        ...fields,
        teacher: { id: teacher.id, displayName: teacher.displayName },
        createdAt: new Date(now).toISOString(),
        expiresAt: new Date(now + fields.expiresMinutes * 60_000).toISOString(),
        scheduledAt: null,
        cancelledAt: null,
        arrivedAt: null,
        scheduleState: null,
        reason: null,
        deliveries: [],
      };
      world.state.calls.set(call.id, call);
      world.emit(classId, 'call.created', { callId: call.id }, { changes: ['calls'] });
      return { status: 201, json: { call } };
    });
  });

  world.route('GET', '/teacher/classes/:classId/calls', (request, { classId }) => {
    const teacher = world.teacher(request);
    world.memberClass(teacher, classId);
    const limit = Math.min(100, Math.max(1, Number.parseInt(request.query.get('limit') ?? '50', 10) || 50));
    return { json: { calls: classCalls(classId).slice(0, limit), scheduledNextCursor: null } };
  });

  // "cancel" withdraws a live call; "arrive" notes that the students came.
  world.route('POST', '/teacher/calls/:callId/:action', (request, { callId, action }) => {
    const teacher = world.teacher(request);
    const call = world.state.calls.get(callId);
    if (call == null) throw world.fail(404, 'CALL_NOT_FOUND', '呼叫不存在。');
    world.memberClass(teacher, call.classId);
    if (action !== 'cancel' && action !== 'arrive') throw world.fail(404, 'NOT_FOUND', '接口不存在。');
    if (call.cancelledAt == null && call.arrivedAt == null) {
      call[action === 'cancel' ? 'cancelledAt' : 'arrivedAt'] = world.isoNow();
      call.revision += 1;
      world.emit(call.classId, 'call.updated', { callId }, { changes: ['calls'] });
    }
    return { json: { call } };
  });

  world.route('GET', '/classroom/calls', (request) => {
    const { klass } = world.classroom(request);
    return { json: { calls: classCalls(klass.id).filter(live) } };
  });

  world.route('GET', '/classroom/calls/history', (request) => {
    const { klass } = world.classroom(request);
    const limit = Math.min(100, Math.max(1, Number.parseInt(request.query.get('limit') ?? '50', 10) || 50));
    const from = Number.parseInt(request.query.get('cursor') ?? '0', 10) || 0;
    const all = classCalls(klass.id);
    const page = all.slice(from, from + limit);
    return { json: { calls: page, nextCursor: from + limit < all.length ? String(from + limit) : null } };
  });

  // One delivery per call: the bound classroom's. A stage already reached, or a receipt for a
  // call that is over, changes nothing and is answered "ignored".
  world.route('PUT', '/classroom/calls/:callId/receipt', (request, { callId }) => {
    const { klass } = world.classroom(request);
    const call = world.state.calls.get(callId);
    if (call == null || call.classId !== klass.id) throw world.fail(404, 'CALL_NOT_FOUND', '呼叫不存在。');
    const body = request.json != null && typeof request.json === 'object' ? request.json : {};
    const field = k_receipt_fields[body.stage];
    const audio = body.audioStatus;
    if (field === undefined && !k_audio_statuses.has(audio)) throw world.fail(422, 'VALIDATION_FAILED', '回执格式不正确。');
    const delivery = call.deliveries[0] ?? { receiverInstanceId: '', audioStatus: call.speechRequested ? 'pending' : 'not_requested', audioError: '' };
    let changed = false;
    if (field !== undefined && delivery[field] == null && live(call)) {
      delivery[field] = world.isoNow();
      if (typeof body.receiverInstanceId === 'string') delivery.receiverInstanceId = body.receiverInstanceId;
      changed = true;
    }
    if (field === undefined && live(call)) {
      delivery.audioStatus = audio;
      delivery.audioError = typeof body.audioError === 'string' ? body.audioError : '';
      if (audio === 'spoken') delivery.spokenAt = world.isoNow();
      changed = true;
    }
    if (!changed) return { json: { status: 'ignored', delivery: call.deliveries[0] ?? null } };
    call.deliveries = [delivery];
    world.emit(call.classId, 'call.updated', { callId, delivery }, { changes: ['calls'] });
    return { json: { status: 'applied', delivery } };
  });

  world.syncPart('calls', (klass) => classCalls(klass.id));
  world.groupPart('calls', (klass) => classCalls(klass.id));
}
