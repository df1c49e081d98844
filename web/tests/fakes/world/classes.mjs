// Classes and the classroom computers bound to them: class creation and recovery (the native
// classroom identity flows, which take the device token out of the reply), the classroom's own
// record, token rotation, presence, the release of the binding; the teacher's join, leave and
// class list with the classrooms' presence.
const k_presence_online_ms = 3 * 60 * 1000;

// The class as the service shows it; `subject` and `joinedAt` are the member's.
export function classRecord(klass, teacher = null) {
  const membership = teacher ? klass.members.get(teacher.id) : null;
  return {
    id: klass.id,
    name: klass.name,
    number: klass.number,
    teacherCount: klass.members.size,
    subject: membership?.subject ?? null,
    joinedAt: membership?.joinedAt ?? null,
  };
}

export function install(world) {
  const { state } = world;
  let nextNumber = 100001;

  function bind(klass, body) {
    for (const device of state.devices.values()) if (device.classId === klass.id) device.revoked = true;
    const device = {
      id: world.id(),
      deviceId: String(body.deviceId ?? ''),
      classId: klass.id,
      token: world.token(world.tokenPrefixes.classroom),
      revoked: false,
    };
    state.devices.set(device.token, device);
    klass.device = device;
    return device;
  }

  function identityReply(klass, device, extra = {}) {
    return { json: { token: device.token, class: classRecord(klass), device: { id: device.id }, ...extra } };
  }

  world.route('POST', '/classrooms', (request) =>
    world.idempotent(request, 'classroom-create', () => {
      const body = request.json ?? {};
      const name = String(body.className ?? '').trim();
      if (name === '' || name.length > 30) throw world.fail(400, 'VALIDATION_FAILED', '请填写班级名称');
      if (String(body.joinPassword ?? '').length < 6) throw world.fail(400, 'VALIDATION_FAILED', '教师加入密码至少需要 6 位');
      if (String(body.adminPassword ?? '').length < 8) throw world.fail(400, 'VALIDATION_FAILED', '教室管理密码至少需要 8 位');
      const klass = {
        id: world.id(),
        name,
        number: String(nextNumber++),
        joinPassword: body.joinPassword,
        adminPassword: body.adminPassword,
        recoveryCode: world.token('').slice(0, 20).toUpperCase(),
        members: new Map(),
        cursor: 0,
        device: null,
        createdAt: world.isoNow(),
      };
      state.classes.set(klass.id, klass);
      world.classCreated(klass);
      return { status: 201, ...identityReply(klass, bind(klass, body), { recoveryCode: klass.recoveryCode }) };
    }),
  );

  // A recovery makes this computer the class's device; the old device's token stops working.
  world.route('POST', '/classrooms/recover', (request) =>
    world.idempotent(request, 'classroom-recover', () => {
      const body = request.json ?? {};
      const klass = [...state.classes.values()].find((each) => each.number === String(body.classNumber ?? '').trim());
      if (klass == null || klass.adminPassword !== body.adminPassword || klass.recoveryCode !== String(body.recoveryCode ?? '').trim()) {
        throw world.fail(400, 'CLASS_RECOVERY_FAILED', '班级号、恢复码或管理密码不正确。');
      }
      return identityReply(klass, bind(klass, body));
    }),
  );

  world.route('GET', '/classroom/me', (request) => {
    const { klass, device } = world.classroom(request);
    return { json: { class: classRecord(klass), device: { id: device.id } } };
  });
  world.route('PATCH', '/classroom/me', (request) => {
    const { klass, device } = world.classroom(request);
    const body = request.json ?? {};
    if (body.adminPassword !== klass.adminPassword) throw world.fail(403, 'ADMIN_PASSWORD_INCORRECT', '教室管理密码不正确。');
    const name = String(body.className ?? '').trim();
    if (name === '' || name.length > 30) throw world.fail(400, 'VALIDATION_FAILED', '请填写班级名称');
    klass.name = name;
    world.emit(klass.id, 'class.updated', {}, { changes: ['class'] });
    return { json: { class: classRecord(klass), device: { id: device.id } } };
  });

  // The token is kept (the fake never ages it); the reply names the binding as the real one does.
  world.route('POST', '/classroom/token/rotate', (request) => {
    const { klass, device } = world.classroom(request);
    return { json: { rotated: false, classId: klass.id, bindingId: device.id } };
  });

  world.route('POST', '/classroom/presence', (request) => {
    const { klass } = world.classroom(request);
    state.presence.set(klass.id, world.now());
    return { status: 204 };
  });

  world.route('POST', '/classroom/admin/verify', (request) => {
    const { klass } = world.classroom(request);
    if (request.json?.adminPassword !== klass.adminPassword) throw world.fail(403, 'ADMIN_PASSWORD_INCORRECT', '教室管理密码不正确。');
    return { json: { verified: true } };
  });

  world.route('POST', '/classroom/me/release-binding', (request) =>
    world.idempotent(request, 'release', () => {
      const { klass, device } = world.classroom(request);
      const body = request.json ?? {};
      if (body.adminPassword !== klass.adminPassword) throw world.fail(403, 'ADMIN_PASSWORD_INCORRECT', '教室管理密码不正确。');
      if (body.confirmation !== 'RELEASE') throw world.fail(400, 'VALIDATION_FAILED', '请确认解除绑定。');
      device.revoked = true;
      klass.device = null;
      return { json: { status: 'released', classId: klass.id, bindingId: device.id } };
    }),
  );

  world.route('GET', '/classroom/teachers', (request) => {
    const { klass } = world.classroom(request);
    const teachers = [...klass.members].map(([id, membership]) => {
      const teacher = state.teachers.get(id);
      return { id, displayName: teacher?.displayName ?? '', teacherNumber: teacher?.teacherNumber ?? '', subject: membership.subject, joinedAt: membership.joinedAt };
    });
    return { json: { teachers } };
  });

  // --- classroom management, each step behind the administration password ---

  function adminClass(request) {
    const found = world.classroom(request);
    if (request.json?.adminPassword !== found.klass.adminPassword) throw world.fail(403, 'ADMIN_PASSWORD_INCORRECT', '教室管理密码不正确。');
    return found;
  }
  world.route('PUT', '/classroom/join-password', (request) => {
    const { klass } = adminClass(request);
    if (String(request.json?.newJoinPassword ?? '').length < 6) throw world.fail(400, 'VALIDATION_FAILED', '教师加入密码至少需要 6 位');
    klass.joinPassword = request.json.newJoinPassword;
    return { json: { changed: true } };
  });
  world.route('POST', '/classroom/recovery-code/view', (request) => ({ json: { recoveryCode: adminClass(request).klass.recoveryCode } }));
  world.route('DELETE', '/classroom/teachers/:teacherId', (request, { teacherId }) => {
    const { klass } = adminClass(request);
    if (!klass.members.delete(teacherId)) throw world.fail(404, 'TEACHER_NOT_FOUND', '该教师已不在本班。');
    world.emit(klass.id, 'class.teacher_removed', { teacherId }, { changes: ['class'] });
    return { status: 204 };
  });
  // A destroyed class is gone for its teachers and its device; its number is never reused.
  world.route('POST', '/classroom/destroy', (request) => {
    const { klass, device } = adminClass(request);
    if (request.json?.confirmation !== 'DELETE' || request.json?.className !== klass.name) throw world.fail(400, 'VALIDATION_FAILED', '请输入班级名称确认销毁。');
    device.revoked = true;
    state.classes.delete(klass.id);
    return { json: { destroyed: true, classId: klass.id } };
  });

  world.route('POST', '/teacher/classes/join', (request) =>
    world.idempotent(request, 'join', () => {
      const teacher = world.teacher(request);
      const body = request.json ?? {};
      const klass = [...state.classes.values()].find((each) => each.number === String(body.classNumber ?? '').trim());
      if (klass == null) throw world.fail(404, 'CLASS_NOT_FOUND', '班级不存在，请核对班级号。');
      if (klass.joinPassword !== body.joinPassword) throw world.fail(403, 'JOIN_PASSWORD_INCORRECT', '教师加入密码不正确。');
      const membership = klass.members.get(teacher.id) ?? { joinedAt: world.isoNow() };
      membership.subject = String(body.subject ?? '');
      klass.members.set(teacher.id, membership);
      world.emit(klass.id, 'class.teacher_joined', { teacherId: teacher.id }, { changes: ['class'] });
      return { json: { class: classRecord(klass, teacher), membership: { subject: membership.subject, joinedAt: membership.joinedAt } } };
    }),
  );

  world.route('DELETE', '/teacher/classes/:classId', (request, { classId }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    klass.members.delete(teacher.id);
    world.emit(klass.id, 'class.teacher_left', { teacherId: teacher.id }, { changes: ['class'] });
    return { status: 204 };
  });

  world.route('GET', '/teacher/classes', (request) => {
    const teacher = world.teacher(request);
    return { json: { classes: world.classesOf(teacher).map((klass) => classRecord(klass, teacher)) } };
  });

  world.route('GET', '/teacher/classes/presence', (request) => {
    const teacher = world.teacher(request);
    const classes = world.classesOf(teacher).map((klass) => {
      const seen = state.presence.get(klass.id);
      const online = seen != null && world.now() - seen < k_presence_online_ms;
      return { classId: klass.id, status: online ? 'online' : 'offline', lastSeenAt: seen == null ? null : new Date(seen).toISOString() };
    });
    return { json: { classes } };
  });
}
