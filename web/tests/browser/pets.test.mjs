// The class pets in the built program, opened from the tools view: a teacher feeding one pet
// and a batch, creating an activity for a group typed in full-width digits and reviving a dead
// pet, all against the fake classroom service; a classroom computer adopting through the
// native relay, changing the desktop size (a new `pet_publish`), landing on the wall from the
// pet window's "open" and paging 81 students.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { boundClassroomNative, signedInTeacherNative } from '../fakes/fake-native.mjs';
import { serviceError } from '../fakes/classroom-service.mjs';
import { artifactFolder, installNodeNative, routePetImages, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();
before(() => mkdirSync(artifactFolder, { recursive: true }));

const k_class = { id: 'c1', name: '三年级二班', number: '100234' };
const k_teacher = { id: 't1', teacherNumber: 'zhang01', displayName: '张老师', defaultSubject: '数学' };

function pet(index, extra = {}) {
  return {
    id: `s${index}`,
    name: `学生${index}`,
    group: index % 2 === 0 ? '3' : '4',
    species: 'cat',
    nickname: `麻薯${index}`,
    xp: 12,
    peakXp: 12,
    hatched: true,
    lifeGeneration: 1,
    deadAt: null,
    status: 'healthy',
    paused: false,
    leaves: [],
    revision: 1,
    adopted: true,
    ...extra,
  };
}

function petReply(students, extra = {}) {
  return {
    classId: 'c1',
    students,
    activities: [],
    activityHistory: { nextCursor: null },
    honors: { total: { studentId: students[0]?.id }, weekly: { studentId: students[1]?.id } },
    calendar: { revision: 1, weekdays: [1, 2, 3, 4, 5], holidays: [], schoolDates: [] },
    careChanges: [],
    records: [],
    wallet: { free: 5, dailyLimit: 10, paid: 15, reserved: 0 },
    serverTime: Date.now(),
    ...extra,
  };
}

const posts = (path) => journey.service.requests.filter((request) => request.method === 'POST' && request.path === path);
// The teacher's event stream held open is cut when the page closes or the service resets.
const ownProblems = (problems) => problems.filter((problem) => problem !== `failed ${journey.service.baseUrl}/teacher/events`);

// The program's page with empty local storage, the fake native side and the pet images.
async function openProgram(native) {
  const page = await journey.freshPage();
  await installNodeNative(page, native);
  await routePetImages(page);
  const problems = watchProblems(page);
  await page.setViewportSize({ width: 1366, height: 900 });
  await page.goto(`${journey.server.origin}/`);
  return { page, problems };
}

async function openTeacherPets(students, extra = {}) {
  const native = signedInTeacherNative(journey.service, k_teacher);
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  journey.service.stream('/teacher/events');
  journey.service.on('GET', '/teacher/bootstrap', {
    json: { teacher: k_teacher, classes: [k_class], groups: [{ classId: 'c1', roster: { revision: 1, students: [], history: [] }, history: [], calls: [], courseware: [] }], cursor: '1' },
  });
  const data = { students, extra };
  journey.service.on('GET', '/teacher/classes/c1/pets', () => ({ json: petReply(data.students, data.extra) }));
  const { page, problems } = await openProgram(native);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.locator('.topbar-tab', { hasText: '教学工具' }).click();
  await page.locator('.tool-card[data-tool="classroom.pets"]').getByRole('button', { name: /打开/ }).first().click();
  await page.locator('.pets-page').waitFor();
  return { page, native, problems, data };
}

async function openClassroom(students) {
  const native = boundClassroomNative(journey.service);
  journey.service.on('GET', '/classroom/sync', {
    json: {
      mode: 'full',
      reason: 'initial',
      cursor: '3',
      snapshot: { class: { ...k_class, teacherCount: 1 }, courseware: [], roster: { revision: 1, students: [] }, calls: [] },
    },
  });
  const data = { students };
  journey.service.on('GET', '/classroom/pets', () => ({ json: { ...petReply(data.students), records: undefined, wallet: undefined } }));
  const { page, problems } = await openProgram(native);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  return { page, native, problems, data };
}

async function openClassroomWall(page) {
  await page.locator('.topbar-tab', { hasText: '课堂工具' }).click();
  await page.locator('.tool-card[data-tool="classroom.pets"]').getByRole('button', { name: /打开/ }).first().click();
  await page.locator('.pets-page').waitFor();
}

async function cardWidths(page) {
  return page.locator('.pets-card').evaluateAll((cards) => cards.map((card) => card.getBoundingClientRect().width));
}

test('teacher feeds one pet; a batch of 3 × 7 with 20 available is refused; a retry keeps its key, a new reason draws another', async () => {
  const { page, problems } = await openTeacherPets([pet(1), pet(2), pet(3), pet(4)]);
  await page.locator('.pets-card').first().waitFor();
  assert.ok((await cardWidths(page)).every((width) => width >= 148));
  await page.screenshot({ path: join(artifactFolder, 'pets-teacher-wall.png') });

  // One pet, the default portion and reason.
  journey.service.once('POST', '/teacher/classes/c1/pets/feed', { json: { event: { id: 'e1', kind: 'feed', ids: ['s1'], levels: [], hatches: [] } } });
  await page.locator('.pets-card[data-student="s1"] .pets-card-body').click();
  const feed = page.getByRole('dialog', { name: '投喂' });
  await feed.getByText('可用 20 份 · 本次共需 1 份').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'pets-feed-dialog.png') });
  await feed.getByRole('button', { name: '投喂 1 份' }).click();
  await feed.waitFor({ state: 'detached' });
  assert.deepEqual(posts('/teacher/classes/c1/pets/feed')[0].json, { studentIds: ['s1'], amount: 1, reason: '认真学习' });

  // A batch of three at 7 each needs 21 of 20.
  for (const id of ['s1', 's2', 's3']) await page.getByRole('checkbox', { name: `选择学生${id.slice(1)}` }).check();
  await page.getByText('已选 3 位').waitFor();
  await page.getByRole('button', { name: '批量投喂' }).click();
  const batch = page.getByRole('dialog', { name: '投喂' });
  await batch.getByLabel('每人投喂份数').fill('7');
  await batch.getByText('可用 20 份 · 本次共需 21 份').waitFor();
  assert.equal(await batch.getByRole('button', { name: '投喂 21 份' }).isDisabled(), true);

  // Six each fits; the first try fails, the retry sends the same key, a new reason another.
  await batch.getByLabel('每人投喂份数').fill('6');
  journey.service.once('POST', '/teacher/classes/c1/pets/feed', serviceError(500, 'INTERNAL', '服务器繁忙。'));
  await batch.getByRole('button', { name: '投喂 18 份' }).click();
  await batch.getByText('服务器繁忙。').waitFor();
  journey.service.once('POST', '/teacher/classes/c1/pets/feed', serviceError(500, 'INTERNAL', '服务器仍繁忙。'));
  await batch.getByRole('button', { name: '投喂 18 份' }).click();
  await batch.getByText('服务器仍繁忙。').waitFor();
  await batch.getByRole('button', { name: '积极发言' }).click();
  journey.service.once('POST', '/teacher/classes/c1/pets/feed', { json: {} });
  await batch.getByRole('button', { name: '投喂 18 份' }).click();
  await batch.waitFor({ state: 'detached' });
  const [, first, retry, changed] = posts('/teacher/classes/c1/pets/feed');
  assert.deepEqual(first.json, { studentIds: ['s1', 's2', 's3'], amount: 6, reason: '认真学习' });
  assert.equal(retry.headers['idempotency-key'], first.headers['idempotency-key']);
  assert.notEqual(changed.headers['idempotency-key'], first.headers['idempotency-key']);
  assert.equal(changed.json.reason, '积极发言');
  assert.deepEqual(ownProblems(problems).filter((problem) => !problem.startsWith('500 ')), []);
  await page.close();
});

test('teacher creates an activity for group "０３" typed in full-width digits', async () => {
  const { page, problems } = await openTeacherPets([pet(1), pet(2), pet(3), pet(4), pet(6)]);
  await page.getByRole('tab', { name: /班级活动/ }).click();
  await page.getByRole('button', { name: '发起班级活动' }).click();
  const dialog = page.getByRole('dialog', { name: '发起班级活动' });
  await dialog.getByLabel('活动名称').fill('背诵比赛');
  await dialog.getByLabel('达标规则').fill('全组背完第三课');
  await dialog.getByLabel('小组编号').fill('1.5');
  await dialog.getByText('请输入整数小组编号，留空表示未分组。').waitFor();
  await dialog.getByLabel('小组编号').fill('０３');
  await dialog.getByLabel('每人奖励份数').fill('2');
  await dialog.getByText(/^参与 3 人，共需 6 份。/).waitFor();
  journey.service.once('POST', '/teacher/classes/c1/pets/activities', { json: {} });
  await dialog.getByRole('button', { name: '创建活动' }).click();
  await dialog.waitFor({ state: 'detached' });
  const [sent] = posts('/teacher/classes/c1/pets/activities');
  assert.equal(sent.json.group, '3');
  assert.equal(sent.json.each, 2);
  assert.equal(sent.json.name, '背诵比赛');
  assert.ok(Date.parse(sent.json.endAt) - Date.parse(sent.json.startAt) === 3_600_000);
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('teacher revives a dead pet from its feed dialog', async () => {
  const { page, problems, data } = await openTeacherPets([pet(1, { status: 'dead', deadAt: Date.now() - 1000, revision: 4 }), pet(2)]);
  await page.locator('.pets-filters button', { hasText: '已死亡' }).click();
  await page.locator('.pets-card[data-student="s1"] .pets-card-body').click();
  await page.getByRole('dialog', { name: '投喂' }).getByRole('button', { name: '复活并投喂' }).click();
  const revive = page.getByRole('dialog', { name: '确认复活并投喂' });
  journey.service.once('POST', '/teacher/classes/c1/pets/revive', () => {
    data.students = [pet(1, { xp: 1, revision: 5 }), pet(2)];
    return { json: {} };
  });
  await revive.getByRole('button', { name: '确认复活并投喂' }).click();
  await revive.waitFor({ state: 'detached' });
  assert.deepEqual(posts('/teacher/classes/c1/pets/revive')[0].json, { studentId: 's1', revision: 4, confirmed: true });
  await page.getByText('没有此状态的宠物').waitFor();
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('classroom adopts a pet through the relay', async () => {
  const { page, problems, data } = await openClassroom([pet(1), pet(2, { species: null, adopted: false, hatched: false, xp: 0, nickname: '' })]);
  await openClassroomWall(page);
  await page.locator('.pets-card[data-student="s2"]').getByText('待领养').waitFor();
  assert.ok((await cardWidths(page)).every((width) => width >= 164));
  await page.screenshot({ path: join(artifactFolder, 'pets-classroom-wall.png') });
  await page.locator('.pets-card[data-student="s2"] .pets-card-body').click();
  const adopt = page.getByRole('dialog', { name: '领养宠物' });
  await adopt.getByRole('button', { name: /垂耳兔/ }).click();
  await adopt.getByLabel('宠物名字').fill('奶糖');
  journey.service.once('POST', '/classroom/pets/adopt', () => {
    data.students = [pet(1), pet(2, { species: 'rabbit', nickname: '奶糖', hatched: false, xp: 0, revision: 2 })];
    return { json: {} };
  });
  await adopt.getByRole('button', { name: '确认领养' }).click();
  await adopt.waitFor({ state: 'detached' });
  const [sent] = posts('/classroom/pets/adopt');
  assert.deepEqual(sent.json, { studentId: 's2', species: 'rabbit', nickname: '奶糖', revision: 1 });
  assert.equal(sent.headers.authorization, 'Bearer classroom-token');
  await page.locator('.pets-card[data-student="s2"]').getByText('奶糖').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('classroom settings: a new size is published to the pet window with the options', async () => {
  const { page, native, problems } = await openClassroom([pet(1), pet(2)]);
  await openClassroomWall(page);
  const published = () => native.calls.filter((call) => call.command === 'pet_publish').map((call) => call.args);
  await page.waitForFunction(() => document.querySelector('.pets-card') != null);
  await page.getByRole('button', { name: '荣誉宠物设置' }).click();
  const dialog = page.getByRole('dialog', { name: '桌面荣誉宠物' });
  await dialog.getByLabel('大小').selectOption('large');
  await until(() => published().at(-1)?.snapshot?.options?.size === 'large', 'the large size published', {
    seen: () => JSON.stringify(published().map((call) => call.snapshot?.options)),
  });
  const last = published().at(-1);
  assert.equal(last.snapshot.options.size, 'large');
  assert.equal(last.snapshot.pet.id, 's1');
  assert.equal(last.snapshot.scope, JSON.stringify(['classroom', 'c1', 'c1', JSON.parse(last.snapshot.scope)[3], true]));
  const sequences = published().map((call) => call.sequence);
  assert.deepEqual([...sequences].sort((a, b) => a - b), sequences);
  assert.equal(new Set(sequences).size, sequences.length);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('qv-pet-desktop-options:c1'))).size, 'large');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the pet window\'s "open" lands on the wall; 81 students page as 40, 40 and 1', async () => {
  const students = Array.from({ length: 81 }, (_, i) => pet(i + 1));
  const { page, native, problems } = await openClassroom(students);
  await native.emit('pet-action', { action: 'open' });
  await page.locator('.pets-page').waitFor();
  await page.locator('.pets-card').first().waitFor();
  const counts = [];
  for (let i = 0; i < 3; i += 1) {
    await page.getByText(`${i + 1} / 3`).waitFor();
    counts.push(await page.locator('.pets-card').count());
    if (i < 2) await page.getByRole('button', { name: '下一页' }).click();
  }
  assert.deepEqual(counts, [40, 40, 1]);
  assert.deepEqual(problems, []);
  await page.close();
});
