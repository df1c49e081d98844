// Teacher accounts: registration (keyed), password sign-in, recovery with the account's
// recovery code, access refresh with refresh-token rotation, logout, the teacher profile.
// The sign-in replies carry {teacher, session: {id, accountId, accessToken, accessExpiresAt,
// refreshToken}} and, after a registration or recovery, the recovery code to show once.
const k_access_lifetime_ms = 60 * 60 * 1000;
// The notice version this build of the interface shows.
const k_privacy_notice_version = '2026-10-17';

function teacherRecord(teacher) {
  return { id: teacher.id, teacherNumber: teacher.teacherNumber, displayName: teacher.displayName, defaultSubject: teacher.defaultSubject };
}

function recoveryCode(world) {
  return world.token('').slice(0, 16).toUpperCase().replace(/(.{4})(?=.)/g, '$1-');
}

export function install(world) {
  const { state } = world;
  const prefixes = world.tokenPrefixes;
  world.privacyNoticeVersion = k_privacy_notice_version;

  function byNumber(teacherNumber) {
    const wanted = String(teacherNumber ?? '').trim().toLowerCase();
    return [...state.teachers.values()].find((teacher) => teacher.teacherNumber.toLowerCase() === wanted) ?? null;
  }

  function openSession(teacher, body) {
    const session = {
      id: world.id(),
      teacherId: teacher.id,
      accountId: teacher.accountId,
      accessToken: world.token(prefixes.teacherLegacy),
      refreshToken: world.token(prefixes.teacherRefresh),
      accessExpiresAt: new Date(world.now() + k_access_lifetime_ms).toISOString(),
      deviceId: body.deviceId ?? '',
      deviceName: body.deviceName ?? '',
      trustedAt: body.trustedAt ?? world.isoNow(),
      lastSeenAt: world.isoNow(),
      revoked: false,
    };
    state.sessions.set(session.accessToken, session);
    state.refreshTokens.set(session.refreshToken, session);
    return session;
  }

  function sessionReply(teacher, session, extra = {}) {
    return {
      json: {
        teacher: teacherRecord(teacher),
        session: {
          id: session.id,
          accountId: session.accountId,
          accessToken: session.accessToken,
          accessExpiresAt: session.accessExpiresAt,
          refreshToken: session.refreshToken,
        },
        ...extra,
      },
    };
  }

  world.route('POST', '/auth/register', (request) =>
    world.idempotent(request, 'register', () => {
      const body = request.json ?? {};
      const teacherNumber = String(body.teacherNumber ?? '').trim();
      if (!/^(?=.*[A-Za-z])[A-Za-z0-9_]{4,20}$/.test(teacherNumber)) throw world.fail(400, 'VALIDATION_FAILED', '教师号格式不正确。');
      if (typeof body.password !== 'string' || body.password.length < 8) throw world.fail(400, 'VALIDATION_FAILED', '密码格式不正确。');
      if (byNumber(teacherNumber) != null) throw world.fail(409, 'TEACHER_NUMBER_TAKEN', '该教师号已被注册。');
      const teacher = {
        id: world.id(),
        accountId: world.id(),
        teacherNumber,
        displayName: String(body.displayName ?? ''),
        defaultSubject: String(body.defaultSubject ?? ''),
        password: body.password,
        recoveryCode: recoveryCode(world),
      };
      state.teachers.set(teacher.id, teacher);
      return { status: 201, ...sessionReply(teacher, openSession(teacher, body), { recoveryCode: teacher.recoveryCode }) };
    }),
  );

  world.route('POST', '/auth/password/login', (request) => {
    const body = request.json ?? {};
    const teacher = byNumber(body.teacherNumber);
    if (teacher == null || teacher.password !== body.password) throw world.fail(401, 'INVALID_CREDENTIALS', '教师号或密码不正确。');
    return sessionReply(teacher, openSession(teacher, body));
  });

  // A recovery sets the new password, ends every other session and issues a new code.
  world.route('POST', '/auth/recovery', (request) =>
    world.idempotent(request, 'recovery', () => {
      const body = request.json ?? {};
      const teacher = byNumber(body.teacherNumber);
      if (teacher == null || teacher.recoveryCode !== String(body.recoveryCode ?? '').trim()) {
        throw world.fail(400, 'RECOVERY_CODE_INVALID', '教师号或恢复码不正确。');
      }
      teacher.password = body.newPassword;
      teacher.recoveryCode = recoveryCode(world);
      for (const session of state.sessions.values()) if (session.teacherId === teacher.id) session.revoked = true;
      return sessionReply(teacher, openSession(teacher, body), { recoveryCode: teacher.recoveryCode });
    }),
  );

  // The refresh token turns over: the old one is spent, a repeat of it is refused.
  world.route('POST', '/auth/refresh', (request) => {
    const session = state.refreshTokens.get(request.json?.refreshToken ?? '');
    if (session == null || session.revoked) throw world.fail(401, 'UNAUTHORIZED', '登录已失效，请重新登录。');
    session.revoked = true;
    state.refreshTokens.delete(session.refreshToken);
    const teacher = state.teachers.get(session.teacherId);
    const next = openSession(teacher, session);
    next.id = session.id;
    return sessionReply(teacher, next);
  });

  world.route('POST', '/auth/logout', (request) => {
    const session = state.refreshTokens.get(request.json?.refreshToken ?? '');
    if (session == null) throw world.fail(401, 'UNAUTHORIZED', '登录已失效。');
    for (const other of state.sessions.values()) if (other.id === session.id) other.revoked = true;
    state.refreshTokens.delete(session.refreshToken);
    return { status: 204 };
  });

  world.route('GET', '/teacher/me', (request) => ({ json: teacherRecord(world.teacher(request)) }));
  world.route('PATCH', '/teacher/me', (request) => {
    const teacher = world.teacher(request);
    const body = request.json ?? {};
    if (typeof body.displayName === 'string') teacher.displayName = body.displayName;
    if (typeof body.defaultSubject === 'string') teacher.defaultSubject = body.defaultSubject;
    return { json: teacherRecord(teacher) };
  });

  // --- the account's own settings: devices (its sessions), password, recovery code, deletion ---

  function callerSession(request) {
    world.teacher(request);
    return state.sessions.get(world.bearer(request));
  }
  function liveSessions(teacherId) {
    const byId = new Map();
    for (const session of state.sessions.values()) if (session.teacherId === teacherId && !session.revoked) byId.set(session.id, session);
    return [...byId.values()];
  }
  function deviceRecord(session, current) {
    return {
      id: session.id,
      name: session.deviceName || 'Windows 电脑',
      platform: 'windows',
      current: session.id === current.id,
      lastSeenAt: session.lastSeenAt ?? session.trustedAt,
      trustedAt: session.trustedAt,
    };
  }
  function revokeSession(sessionId) {
    for (const session of state.sessions.values()) if (session.id === sessionId) session.revoked = true;
    for (const [token, session] of state.refreshTokens) if (session.id === sessionId) state.refreshTokens.delete(token);
  }
  function checkPassword(teacher, password) {
    if (password !== teacher.password) throw world.fail(403, 'CURRENT_PASSWORD_INCORRECT', '当前密码不正确。');
  }

  world.route('GET', '/account/devices', (request) => {
    const current = callerSession(request);
    return { json: { devices: liveSessions(current.teacherId).map((session) => deviceRecord(session, current)) } };
  });
  world.route('PATCH', '/account/devices/:deviceId', (request, { deviceId }) => {
    const current = callerSession(request);
    const target = liveSessions(current.teacherId).find((session) => session.id === deviceId);
    if (target == null) throw world.fail(404, 'DEVICE_NOT_FOUND', '该设备已退出登录。');
    const name = String(request.json?.name ?? '').trim();
    if (name === '' || name.length > 40) throw world.fail(400, 'VALIDATION_FAILED', '请填写设备名称。');
    for (const session of state.sessions.values()) if (session.id === deviceId) session.deviceName = name;
    return { json: { device: deviceRecord(target, current) } };
  });
  world.route('DELETE', '/account/devices/:deviceId', (request, { deviceId }) => {
    const current = callerSession(request);
    if (!liveSessions(current.teacherId).some((session) => session.id === deviceId)) throw world.fail(404, 'DEVICE_NOT_FOUND', '该设备已退出登录。');
    revokeSession(deviceId);
    return { status: 204 };
  });
  // No WeChat mini program is ever bound in this world.
  world.route('GET', '/account/wechat', (request) => {
    world.teacher(request);
    return { json: { bound: false } };
  });
  world.route('DELETE', '/account/wechat', (request) => {
    checkPassword(world.teacher(request), request.json?.currentPassword);
    throw world.fail(404, 'WECHAT_NOT_BOUND', '尚未绑定微信小程序。');
  });
  // A new password ends every other session.
  world.route('POST', '/account/password/change', (request) => {
    const current = callerSession(request);
    const teacher = state.teachers.get(current.teacherId);
    checkPassword(teacher, request.json?.currentPassword);
    if (typeof request.json?.newPassword !== 'string' || request.json.newPassword.length < 8) throw world.fail(400, 'VALIDATION_FAILED', '新密码格式不正确。');
    teacher.password = request.json.newPassword;
    for (const session of liveSessions(teacher.id)) if (session.id !== current.id) revokeSession(session.id);
    return { json: { changed: true } };
  });
  world.route('POST', '/account/recovery-code/rotate', (request) => {
    const teacher = world.teacher(request);
    checkPassword(teacher, request.json?.currentPassword);
    teacher.recoveryCode = recoveryCode(world);
    return { json: { recoveryCode: teacher.recoveryCode } };
  });
  // The deletion ends every session and leaves every class; its receipt answers the confirmation.
  world.route('DELETE', '/account', (request) =>
    world.idempotent(request, 'account-delete', () => {
      const teacher = world.teacher(request);
      const body = request.json ?? {};
      checkPassword(teacher, body.currentPassword);
      if (body.confirmation !== 'DELETE') throw world.fail(400, 'VALIDATION_FAILED', '请确认注销账号。');
      if (String(body.teacherNumber ?? '').toLowerCase() !== teacher.teacherNumber.toLowerCase()) {
        throw world.fail(403, 'TEACHER_NUMBER_MISMATCH', '教师号与当前账号不一致。');
      }
      for (const session of liveSessions(teacher.id)) revokeSession(session.id);
      for (const klass of world.classesOf(teacher)) klass.members.delete(teacher.id);
      teacher.deletedAt = world.isoNow();
      teacher.deletionReceipt = request.headers['idempotency-key'] ?? null;
      teacher.teacherNumber = `deleted-${teacher.id}`;
      return { json: { status: 'deleted' } };
    }),
  );
  world.route('POST', '/auth/account/confirm-deletion', (request) => {
    const teacher = state.teachers.get(request.json?.teacherId ?? '');
    const deleted = teacher?.deletedAt != null && teacher.deletionReceipt === request.json?.receiptKey;
    return { json: { status: deleted ? 'deleted' : 'unknown' } };
  });

  // The student-privacy notice in force; a teacher accepts it once per version.
  world.route('GET', '/teacher/student-privacy', (request) => {
    const teacher = world.teacher(request);
    return { json: { version: world.privacyNoticeVersion, accepted: teacher.privacyVersion === world.privacyNoticeVersion } };
  });
  world.route('POST', '/teacher/student-privacy', (request) => {
    const teacher = world.teacher(request);
    if (request.json?.version !== world.privacyNoticeVersion) throw world.fail(409, 'PRIVACY_NOTICE_OUTDATED', '学生信息保护提示已更新，请重新阅读。');
    teacher.privacyVersion = world.privacyNoticeVersion;
    return { json: { version: world.privacyNoticeVersion, accepted: true } };
  });
}

export { teacherRecord };
