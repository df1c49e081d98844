// A roster kept by the fake classroom service for the students page journeys: the teacher's
// start (session refresh, bootstrap), the roster with its history and revision checks, restore,
// erasure with privacy deletions, and the protection notice. Scripts on top of
// classroom-service.mjs; the state is plain data the tests read.
import { randomUUID } from 'node:crypto';
import { serviceError } from './classroom-service.mjs';

export const k_notice_version = '2026-10-17';

export function installRosterService(service, options = {}) {
  const classInfo = options.classInfo ?? { id: 'c1', name: '高一（1）班', number: '100234', subject: '数学', teacherCount: 1 };
  const teacher = options.teacher ?? { id: 't1', teacherNumber: 'lin01', displayName: '林老师', defaultSubject: '数学' };
  const state = {
    revision: 0,
    students: [],
    history: [],
    // Rosters before each change, by history entry id.
    before: new Map(),
    privacyDeletions: { studentIds: [], callIds: [] },
    updatedAt: null,
    noticeAccepted: options.noticeAccepted ?? false,
  };
  const roster = () => ({
    revision: state.revision,
    students: state.students,
    privacyDeletions: state.privacyDeletions,
    updatedAt: state.updatedAt,
    updatedBy: state.updatedAt == null ? null : { id: teacher.id, displayName: teacher.displayName },
  });
  const change = (students, label) => {
    const id = randomUUID();
    state.before.set(id, state.students);
    state.history.unshift({
      id,
      resultingRevision: state.revision + 1,
      createdAt: new Date().toISOString(),
      teacher: { id: teacher.id, displayName: teacher.displayName },
      label,
      studentCount: state.students.length,
    });
    state.students = students;
    state.revision += 1;
    state.updatedAt = new Date().toISOString();
    return { json: { roster: roster() } };
  };
  const conflict = () => serviceError(409, 'ROSTER_CONFLICT', '名单已被其他教师修改，请核对后重试。');
  const base = `/teacher/classes/${classInfo.id}`;

  service.on('POST', '/auth/refresh', {
    json: {
      session: { accessToken: 'tdt_access', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString(), id: 's1', accountId: 'a1' },
      teacher,
    },
  });
  service.on('GET', '/teacher/bootstrap', () => ({
    json: {
      teacher,
      classes: [classInfo],
      groups: [{ classId: classInfo.id, roster: roster(), history: state.history, calls: [], courseware: [] }],
      cursor: '1',
    },
  }));
  service.on('GET', '/teacher/events', { headers: { 'content-type': 'text/event-stream' }, text: '' });
  service.on('GET', '/teacher/sync/head', { json: { cursor: '1' } });
  service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  service.on('GET', `${base}/roster`, () => ({ json: { roster: roster() } }));
  service.on('GET', `${base}/roster/history`, () => ({ json: { history: state.history } }));
  service.on('GET', `${base}/calls`, { json: { calls: [] } });
  service.on('GET', `${base}/courseware`, { json: { courseware: [] } });
  service.on('GET', '/teacher/student-privacy', () => ({ json: { version: k_notice_version, accepted: state.noticeAccepted } }));
  service.on('POST', '/teacher/student-privacy', (request) => {
    if (request.json?.version !== k_notice_version) return serviceError(422, 'NOTICE_VERSION', '版本不符。');
    state.noticeAccepted = true;
    return { json: { version: k_notice_version, accepted: true } };
  });
  service.on('PUT', `${base}/roster`, (request) => {
    const body = request.json;
    if (body.expectedRevision !== state.revision) return conflict();
    const ids = new Set(state.students.map((student) => student.id));
    // The service gives new students their ids and refuses ids it does not know.
    if (body.students.some((student) => student.id !== undefined && !ids.has(student.id))) return serviceError(422, 'STUDENT_UNKNOWN', '学生不存在。');
    const students = body.students.map((student) => ({ ...student, id: student.id ?? randomUUID() }));
    return change(students, body.label);
  });
  service.on('POST', `${base}/roster/restore`, (request) => {
    const { revisionId, expectedRevision } = request.json;
    if (expectedRevision !== state.revision) return conflict();
    const earlier = state.before.get(revisionId);
    if (earlier == null) return serviceError(404, 'NOT_FOUND', '记录不存在。');
    return change(earlier, '恢复名单');
  });
  service.on('POST', `${base}/roster/erase`, (request) => {
    const body = request.json;
    if (body.expectedRevision !== state.revision) return conflict();
    const erased = body.all === true ? state.students.map((student) => student.id) : body.studentIds;
    state.privacyDeletions = { studentIds: [...state.privacyDeletions.studentIds, ...erased], callIds: state.privacyDeletions.callIds };
    state.students = state.students.filter((student) => !erased.includes(student.id));
    state.revision += 1;
    return { json: { roster: roster() } };
  });
  return { state, classInfo, teacher };
}

// A signed-in teacher on the fake native side.
export function signedInTeacher(native) {
  native.define('is_background_launch', () => false);
  native.state.tokens = { 'teacher-refresh': 'refresh-1' };
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  return native;
}
