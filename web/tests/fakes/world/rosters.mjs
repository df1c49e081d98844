// Class rosters, shared by the class's teachers and read by its classroom: revisions checked on
// every change, a history entry per saved revision (with the students as they were before it,
// for a restore), and the erasure of students for privacy.
const k_roster_limit = 1000;

export function install(world) {
  world.onClassCreated((klass) => {
    klass.roster = { revision: 0, students: [], privacyDeletions: { studentIds: [], callIds: [] }, updatedAt: null, updatedBy: null };
    klass.rosterHistory = [];
  });

  function person(teacher) {
    return teacher == null ? null : { id: teacher.id, displayName: teacher.displayName };
  }
  function historyRecord(entry) {
    const { students, ...shown } = entry;
    return shown;
  }
  function checkRevision(klass, expected) {
    if (expected !== klass.roster.revision) throw world.fail(409, 'ROSTER_REVISION_CONFLICT', '名单已被其他老师修改，请刷新后再保存。', { revision: klass.roster.revision });
  }
  // Keeps the given students as the next revision; new students get their ids here.
  function commit(klass, teacher, students, label) {
    const known = new Set(klass.roster.students.map((student) => student.id));
    const kept = students.map((student) => ({
      id: known.has(student.id) ? student.id : world.id(),
      name: String(student.name ?? '').trim(),
      number: String(student.number ?? '').trim(),
      group: String(student.group ?? '').trim(),
      active: student.active !== false,
    }));
    const revision = klass.roster.revision + 1;
    const before = klass.roster.students;
    klass.roster = { ...klass.roster, revision, students: kept, updatedAt: world.isoNow(), updatedBy: person(teacher) };
    klass.rosterHistory.unshift({
      id: world.id(),
      resultingRevision: revision,
      createdAt: klass.roster.updatedAt,
      teacher: person(teacher),
      label: String(label ?? ''),
      // An entry keeps the list as it was before its change: that is what it counts and what
      // a restore of it brings back.
      studentCount: before.length,
      students: before,
    });
    world.emit(klass.id, 'roster.updated', { revision }, { changes: ['roster'] });
    return { json: { roster: klass.roster } };
  }

  world.syncPart('roster', (klass) => klass.roster);
  world.groupPart('roster', (klass) => klass.roster);
  world.groupPart('history', (klass) => klass.rosterHistory.map(historyRecord));

  world.route('GET', '/teacher/classes/:classId/roster', (request, { classId }) => {
    const klass = world.memberClass(world.teacher(request), classId);
    return { json: { roster: klass.roster } };
  });
  world.route('GET', '/teacher/classes/:classId/roster/history', (request, { classId }) => {
    const klass = world.memberClass(world.teacher(request), classId);
    return { json: { history: klass.rosterHistory.map(historyRecord) } };
  });
  world.route('PUT', '/teacher/classes/:classId/roster', (request, { classId }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    const body = request.json ?? {};
    if (!Array.isArray(body.students)) throw world.fail(400, 'VALIDATION_FAILED', '名单格式不正确。');
    if (body.students.length > k_roster_limit) throw world.fail(400, 'ROSTER_TOO_LARGE', '每班名单最多支持 1000 条，请检查导入范围。');
    if (body.students.some((student) => String(student?.name ?? '').trim() === '')) throw world.fail(400, 'VALIDATION_FAILED', '学生姓名不能为空。');
    checkRevision(klass, body.expectedRevision);
    return commit(klass, teacher, body.students, body.label);
  });
  world.route('POST', '/teacher/classes/:classId/roster/restore', (request, { classId }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    const body = request.json ?? {};
    const entry = klass.rosterHistory.find((each) => each.id === body.revisionId);
    if (entry == null) throw world.fail(404, 'ROSTER_REVISION_NOT_FOUND', '该名单记录不存在。');
    checkRevision(klass, body.expectedRevision);
    return commit(klass, teacher, entry.students, `恢复到第 ${entry.resultingRevision} 版`);
  });
  world.route('POST', '/teacher/classes/:classId/roster/erase', (request, { classId }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    const body = request.json ?? {};
    checkRevision(klass, body.expectedRevision);
    const erased = body.all === true ? klass.roster.students.map((student) => student.id) : [...(body.studentIds ?? [])];
    const gone = new Set(erased);
    klass.roster.privacyDeletions = { studentIds: [...klass.roster.privacyDeletions.studentIds, ...erased], callIds: klass.roster.privacyDeletions.callIds };
    for (const entry of klass.rosterHistory) entry.students = entry.students.filter((student) => !gone.has(student.id));
    return commit(klass, teacher, klass.roster.students.filter((student) => !gone.has(student.id)), '删除学生资料');
  });

  world.route('GET', '/classroom/roster', (request) => ({ json: { roster: world.classroom(request).klass.roster } }));
}
