// Journey 4: the teacher publishes a learning task, and feeds the pet a student adopted on the
// classroom computer, which makes it the class's honour pet; the classroom computer reminds of
// the task and shows it on its task board, and shows the honour pet in its desktop pet window. Hostile step: replies for another
// class (a task list carrying another class's task, pet data of another class) are refused:
// the other class's task never shows, the pet page says "宠物数据未能正确同步，请重试。" and keeps
// the class's pets, and the desktop pet stays.
import assert from 'node:assert/strict';
import { boundClass, clickIn, requestsSince, until } from './classroom-world.mjs';
import { running } from './1-teacher-publishes.mjs';

const k_msg_pets_refused = '宠物数据未能正确同步，请重试。';

// Watches `computer`'s page for `ms` and fails as soon as its text holds `text`.
async function neverShows(computer, text, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    assert.ok(!(await computer.text()).includes(text), `"${text}" must not be shown`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// The text of the desktop pet window's page.
const petText = (computer) => computer.evaluate("document.body ? document.body.innerText : ''", { window: 'pet' }).catch(() => '');

export default async function taskAndPetJourney(system) {
  const { service } = system;
  const { world } = service;
  const { klass, students } = boundClass(world);
  const other = world.id();
  const teacher = await running(await system.computer('teacher'));
  const classroom = await running(await system.computer('classroom'));
  const title = '晚自习巩固练习';

  // The teacher publishes a task from the learning-task tool.
  await teacher.click('教学工具');
  await clickIn(teacher, '.tool-card[data-tool="classroom.learning-tasks"]', '打开工具');
  await teacher.click('布置任务');
  await teacher.fill('任务名称', title);
  await teacher.fill('任务内容', '完成练习册第 12 页\n订正错题');
  await teacher.click('发布任务');
  const task = await until(() => [...world.state.learningTasks.values()].find((item) => item.title === title), 'the service to keep the task');
  assert.deepEqual(task.classIds, [klass.id]);
  assert.equal(task.state, 'published');

  // The classroom computer reminds of it, reports it received and shows it on the board.
  await classroom.waitForText('1 项学习任务已更新');
  await until(() => task.receipts[klass.id]?.received, 'the classroom to report the task received');
  await classroom.click('查看任务');
  await classroom.waitForText(title);
  await classroom.screenshot('4-classroom-task');

  // Hostile: a task list that also carries another class's task. The program keeps only the
  // tasks of its own class.
  const foreignTitle = '别班的学习任务';
  let listed = false;
  service.once('GET', '/classroom/learning-tasks', () => {
    listed = true;
    const foreign = { ...task, id: world.id(), title: foreignTitle, classIds: [other], receipts: {} };
    return { json: { tasks: [task, foreign], serverTime: world.isoNow() } };
  });
  world.emit(klass.id, 'learning_task.updated', { taskId: task.id, classId: klass.id });
  await until(() => listed, 'the classroom to read its task list again');
  await neverShows(classroom, foreignTitle, 3000);
  assert.ok((await classroom.text()).includes(title), 'the class\'s own task stays on the board');

  // A student adopts a pet on the classroom computer; the teacher feeds it, which makes it the
  // class's honour pet.
  const student = students[0];
  await classroom.click('课堂工具');
  await clickIn(classroom, '.tool-card[data-tool="classroom.pets"]', '打开工具');
  await classroom.waitForText(student.name);
  await clickIn(classroom, `.pets-card[data-student="${student.id}"] .pets-card-body`);
  await classroom.fill('搜索宠物', '垂耳兔');
  await clickIn(classroom, '.pets-library-grid');
  await classroom.fill('宠物名字', '奶糖');
  await classroom.click('确认领养');
  const pet = await until(() => {
    const kept = world.state.pets.get(klass.id)?.students.get(student.id);
    return kept?.adopted ? kept : null;
  }, 'the service to keep the adoption');
  assert.equal(pet.species, 'rabbit');

  await teacher.click('返回教学工具');
  await clickIn(teacher, '.tool-card[data-tool="classroom.pets"]', '打开工具');
  await teacher.waitForText(student.name);
  assert.ok(!(await petText(classroom)).includes('奶糖'), 'no honour pet before the teacher feeds one');
  await clickIn(teacher, `.pets-card[data-student="${student.id}"] .pets-card-body`);
  await teacher.click('投喂 1 份');
  await until(() => pet.xp > 0, 'the service to feed the pet');

  // The classroom computer shows the honour pet in its desktop window (until then it showed
  // the class's egg, without a name).
  await until(async () => (await classroom.petWindow()).mapped && (await petText(classroom)).includes('奶糖'), 'the honour pet on the desktop');
  await classroom.screenshotPet('4-classroom-pet');

  // Hostile: pet data of another class. The program refuses it and keeps the class's pets.
  await classroom.waitForText('奶糖');
  const mark = service.requests.length;
  service.once('GET', '/classroom/pets', () => ({
    json: {
      classId: other,
      students: [{ id: world.id(), name: '别班学生', species: 'cat', nickname: '别班宠物', xp: 99, peakXp: 99, hatched: true, lifeGeneration: 1, deadAt: null, status: 'healthy', leaves: [], revision: 1, adopted: true }],
      activities: [],
      activityHistory: { nextCursor: null },
      honors: {},
      calendar: null,
      careChanges: [],
      serverTime: world.now(),
    },
  }));
  world.emit(klass.id, 'pets.updated', {});
  await classroom.waitForText(k_msg_pets_refused);
  assert.ok(requestsSince(service, mark, 'GET', '/classroom/pets').length > 0);
  const page = await classroom.text();
  assert.ok(page.includes('奶糖') && !page.includes('别班学生'), 'the class\'s pets stay on the wall');
  assert.ok((await classroom.petWindow()).mapped && (await petText(classroom)).includes('奶糖'), 'the honour pet stays on the desktop');
  await classroom.screenshot('4-classroom-pets-refused');
}
