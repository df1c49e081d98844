// What the whole-system benchmarks share: the world set up by its scripting (a benchmark's
// fixture, not a journey: the teacher's side that the journeys cover is asked of the world
// directly), a classroom computer set up through its own pages, and the measures taken from
// outside the program (its process tree in /proc, wall-clock time).
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createClass } from '../../tests/system/journeys/create-class.mjs';

// One request to the world as the service would pass it on; answers the reply's JSON and
// throws on a refusal, so a fixture that went wrong says where.
export async function ask(world, method, path, { token, json, body, headers = {} } = {}) {
  const text = json === undefined ? '' : JSON.stringify(json);
  const raw = body ?? Buffer.from(text);
  const reply = await world.answer({
    method,
    path,
    headers: {
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(json === undefined ? {} : { 'content-type': 'application/json' }),
      ...headers,
    },
    body: raw,
    text: body === undefined ? text : '',
    json: json ?? null,
  });
  if (reply == null) throw new Error(`the world does not serve ${method} ${path}`);
  if ((reply.status ?? 200) >= 400) throw new Error(`${method} ${path}: ${reply.status} ${JSON.stringify(reply.json)}`);
  return reply.json;
}

// Today in Beijing, the day the classroom's library opens on.
export function beijingToday() {
  return new Date(Date.now() + 8 * 3_600_000).toISOString().slice(0, 10);
}

export const k_join_password = 'join-123456';
export const k_admin_password = 'admin-12345678';

// A signed-up teacher who is a member of the class (by its number), with the privacy notice
// accepted; answers {token, teacher}.
export async function teacherOf(world, classNumber, { number = 'bench01', password = 'bench-pass-1', subject = '数学' } = {}) {
  const signedUp = await ask(world, 'POST', '/auth/register', {
    json: { teacherNumber: number, password, displayName: '王老师', defaultSubject: subject },
  });
  const token = signedUp.session.accessToken;
  await ask(world, 'POST', '/teacher/classes/join', { token, json: { classNumber, joinPassword: k_join_password, subject } });
  await ask(world, 'POST', '/teacher/student-privacy', { token, json: { version: world.privacyNoticeVersion } });
  return { token, teacher: signedUp.teacher, number, password };
}

// A class made by the world's classroom route, as a classroom computer elsewhere would: for a
// benchmark whose own computer is the teacher's.
export async function classOf(world, name = '高一（1）班') {
  const made = await ask(world, 'POST', '/classrooms', {
    json: { className: name, joinPassword: k_join_password, adminPassword: k_admin_password, deviceId: 'bench-classroom' },
  });
  return made.class;
}

// The body of an upload as the upload drawer sends it (multipart with the courseware file).
export function uploadBody({ title, subject, lessonDate, classIds, fileName, data }) {
  const boundary = `----orvane-bench-${Date.now()}`;
  const field = (name, value) => Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`);
  const body = Buffer.concat([
    field('title', title),
    field('subject', subject),
    field('lessonDate', lessonDate),
    field('classIds', JSON.stringify(classIds)),
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\n` +
      'Content-Type: application/vnd.openxmlformats-officedocument.presentationml.presentation\r\n\r\n'),
    data,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return { body, headers: { 'content-type': `multipart/form-data; boundary=${boundary}` } };
}

// Bytes that do not compress or repeat, the same on every run.
export function courseBytes(size, seed = 1) {
  const data = Buffer.allocUnsafe(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let at = 0; at + 4 <= size; at += 4) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    data.writeUInt32LE(x, at);
  }
  data.fill(7, size - (size % 4));
  return data;
}

// A classroom computer set up through its pages: the classroom mode (the mode choice's
// default), a new class, into the library. Answers the class as the world keeps it.
export async function setUpClassroom(system, computer, className = '高一（1）班') {
  await computer.start();
  await computer.waitForText('选择使用身份', { timeoutMs: 60000 });
  await createClass(computer, { name: className, joinPassword: k_join_password, adminPassword: k_admin_password });
  await computer.click('进入课件库', { timeoutMs: 30000 });
  await computer.waitForText('课件库', { timeoutMs: 30000 });
  const klass = [...system.service.world.state.classes.values()].find((each) => each.name === className);
  if (klass == null) throw new Error(`the world has no class ${className}`);
  return klass;
}

// A started teacher computer on its first screen signs in with an account the world has.
export async function signInTeacher(computer, account) {
  await computer.waitForText('选择使用身份', { timeoutMs: 60000 });
  await computer.click('我是教师加入任教班级，一次上传，多班级同步');
  await computer.click('继续');
  await computer.fill('教师号', account.number);
  await computer.fill('密码', account.password);
  await computer.click('登录', { nth: 1 });
}

// The classroom token the world handed the class's computer.
export function classroomToken(world, classId) {
  for (const [token, device] of world.state.devices) if (device.classId === classId && !device.revoked) return token;
  throw new Error(`class ${classId} has no classroom computer`);
}

// The class's roster of three and its honour pet: the first student's pet adopted as a cat and
// fed until it hatched and leads the class, so the classroom computer shows it on the desktop.
export async function classWithPet(world, klass) {
  const account = await teacherOf(world, klass.number);
  await ask(world, 'PUT', `/teacher/classes/${klass.id}/roster`, {
    token: account.token,
    json: { expectedRevision: klass.roster.revision, students: [{ name: '李明' }, { name: '张华' }, { name: '王芳' }] },
  });
  const classroomBearer = classroomToken(world, klass.id);
  const pets = await ask(world, 'GET', '/classroom/pets', { token: classroomBearer });
  const first = pets.students[0];
  await ask(world, 'POST', '/classroom/pets/adopt', {
    token: classroomBearer,
    json: { studentId: first.id, species: 'cat', nickname: '麻薯', revision: first.revision },
  });
  await ask(world, 'POST', `/teacher/classes/${klass.id}/pets/feed`, { token: account.token, json: { studentIds: [first.id], amount: 10 } });
  return account;
}

// --- measures ---

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return { comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')), fields: text.slice(text.lastIndexOf(')') + 2).split(' ') };
}

// The process and all its descendants by their ids on this host (a computer's programs have
// ids of their own inside it: take its hostPid()): [{pid, comm}].
export function processTree(root) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, fields } = stat(entry);
      const parent = Number(fields[1]);
      names.set(Number(entry), comm);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    found.push({ pid, comm: names.get(pid) ?? '?' });
    todo.push(...(children.get(pid) ?? []));
  }
  return found;
}

// A line of /proc/<pid>/status in KiB (VmRSS, VmHWM), 0 for a process gone.
export function statusKib(pid, field) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((each) => each.startsWith(`${field}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

// Starts a new peak (VmHWM) for the process at its present resident size.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

export function residentKib(pids) {
  return pids.reduce((sum, pid) => sum + statusKib(pid, 'VmRSS'), 0);
}

// Runs a command line to its end and answers the time it took, in ms; throws when it fails.
// Never synchronously: the fake service answering it lives in this process.
export async function timed(command, args) {
  const start = performance.now();
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const code = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (status, signal) => resolve(status ?? signal));
  });
  if (code !== 0) throw new Error(`${command} ${args.join(' ')}: ${code} ${errors}`);
  return performance.now() - start;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export function mib(kib) {
  return (kib / 1024).toFixed(1);
}

// An interrupted benchmark still ends its programs and displays.
export function stopOnSignal(system) {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      system.stop().finally(() => process.exit(130));
    });
  }
}
