// Learning tasks in the classroom world: a teacher publishes a task to classes he or she is a
// member of (at once or at a time), edits or withdraws own tasks under their revision; each
// receiving classroom lists its class's tasks and reports "received" and "displayed". Every
// change is a "learning_task." event in each receiving class's log. A scheduled task becomes
// published when its time has come, on the next read. Kept in `world.state.learningTasks`.

const k_max_title = 60;
const k_max_content = 1500;
const k_max_duration = 240;
const k_history_ms = 30 * 86_400_000;

export function install(world) {
  world.state.learningTasks = new Map(); // id → task

  const millis = (text) => (typeof text === 'string' ? Date.parse(text) : Number.NaN);

  // The stored state as the service's clock has it now.
  function current(task) {
    if (task.state === 'scheduled' && task.publishAt <= world.now()) {
      task.state = 'published';
      task.revision += 1;
    }
    if ((task.state === 'scheduled' || task.state === 'published') && task.endAt <= world.now()) task.state = 'ended';
    return task;
  }

  const tasksOf = (classId) =>
    [...world.state.learningTasks.values()]
      .map(current)
      .filter((task) => task.classIds.includes(classId) && task.endAt > world.now() - k_history_ms)
      .sort((a, b) => b.publishAt - a.publishAt);

  const listReply = (tasks) => ({ json: { tasks, serverTime: world.isoNow() } });

  function announce(task, type) {
    for (const classId of task.classIds) world.emit(classId, type, { taskId: task.id, classId });
  }

  // The task body of a create or an update, checked as the service does.
  function checkedBody(body) {
    const fields = body != null && typeof body === 'object' ? body : {};
    const { title, content, publishAt, endAt, duration, coursewareId = null } = fields;
    if (typeof title !== 'string' || title.trim() === '' || title.length > k_max_title) throw world.fail(422, 'VALIDATION_FAILED', '任务名称不能为空，且不超过 60 字。');
    if (typeof content !== 'string' || content.trim() === '' || content.length > k_max_content) throw world.fail(422, 'VALIDATION_FAILED', '任务内容不能为空，且不超过 1500 字。');
    const publish = publishAt == null ? world.now() : millis(publishAt);
    const end = millis(endAt);
    if (!Number.isFinite(publish) || !Number.isFinite(end) || end <= Math.max(publish, world.now())) throw world.fail(422, 'VALIDATION_FAILED', '展示截止时间须晚于发布时间。');
    if (!Number.isInteger(duration) || duration < 0 || duration > k_max_duration) throw world.fail(422, 'VALIDATION_FAILED', '练习倒计时不正确。');
    if (coursewareId !== null && typeof coursewareId !== 'string') throw world.fail(422, 'VALIDATION_FAILED', '关联课件不正确。');
    return { title, content, publishAt: publish, endAt: end, duration, coursewareId, scheduled: publishAt != null && publish > world.now() };
  }

  function ownTask(request, taskId) {
    const teacher = world.teacher(request);
    const task = world.state.learningTasks.get(taskId);
    if (task == null || task.teacherId !== teacher.id) throw world.fail(404, 'LEARNING_TASK_NOT_FOUND', '学习任务不存在。');
    current(task);
    const revision = request.json?.revision;
    if (revision !== task.revision) throw world.fail(409, 'LEARNING_TASK_REVISION_CONFLICT', '任务已被更新，请刷新后重试。');
    return { teacher, task };
  }

  world.route('GET', '/teacher/classes/:classId/learning-tasks', (request, { classId }) => {
    const teacher = world.teacher(request);
    world.memberClass(teacher, classId);
    return listReply(tasksOf(classId));
  });

  world.route('POST', '/teacher/learning-tasks', (request) => {
    const teacher = world.teacher(request);
    return world.idempotent(request, 'learning-tasks', () => {
      const classIds = request.json?.classIds;
      if (!Array.isArray(classIds) || classIds.length === 0 || new Set(classIds).size !== classIds.length) throw world.fail(422, 'VALIDATION_FAILED', '请选择接收班级。');
      const classes = classIds.map((classId) => world.memberClass(teacher, classId));
      const { scheduled, ...fields } = checkedBody(request.json);
      const member = classes[0].members.get?.(teacher.id);
      const subject = (typeof member?.subject === 'string' && member.subject) || teacher.defaultSubject || '';
      const task = {
        id: world.id(),
        revision: 1,
        state: scheduled ? 'scheduled' : 'published',
        ...fields,
        subject,
        teacherId: teacher.id,
        teacherName: teacher.displayName,
        classIds: [...classIds],
        receipts: {},
      };
      world.state.learningTasks.set(task.id, task);
      announce(task, 'learning_task.created');
      return { status: 201, json: { task } };
    });
  });

  world.route('PUT', '/teacher/learning-tasks/:taskId', (request, { taskId }) =>
    world.idempotent(request, `learning-task:${taskId}`, () => {
      const { task } = ownTask(request, taskId);
      if (task.state !== 'scheduled' && task.state !== 'published') throw world.fail(409, 'LEARNING_TASK_CLOSED', '任务已结束或已撤回。');
      const { scheduled, ...fields } = checkedBody(request.json);
      if (task.state === 'published') fields.publishAt = task.publishAt;
      Object.assign(task, fields, { state: task.state === 'scheduled' && !scheduled ? 'published' : task.state, revision: task.revision + 1 });
      announce(task, 'learning_task.updated');
      return { json: { task } };
    }),
  );

  world.route('POST', '/teacher/learning-tasks/:taskId/withdraw', (request, { taskId }) =>
    world.idempotent(request, `learning-task:${taskId}`, () => {
      const { task } = ownTask(request, taskId);
      task.state = 'withdrawn';
      task.revision += 1;
      for (const classId of task.classIds) task.receipts[classId] = { ...(task.receipts[classId] ?? {}), state: 'withdrawn' };
      announce(task, 'learning_task.withdrawn');
      return { json: { task } };
    }),
  );

  world.route('GET', '/classroom/learning-tasks', (request) => {
    const { klass } = world.classroom(request);
    return listReply(tasksOf(klass.id));
  });

  // A receipt for the task's current revision while it is published; anything else is stale.
  world.route('PUT', '/classroom/learning-tasks/:taskId/receipt', (request, { taskId }) => {
    const { klass } = world.classroom(request);
    const task = world.state.learningTasks.get(taskId);
    if (task == null || !task.classIds.includes(klass.id)) throw world.fail(404, 'LEARNING_TASK_NOT_FOUND', '学习任务不存在。');
    current(task);
    const { revision, stage } = request.json ?? {};
    if (stage !== 'received' && stage !== 'displayed') throw world.fail(422, 'VALIDATION_FAILED', '回执格式不正确。');
    if (revision !== task.revision || task.state !== 'published') throw world.fail(409, 'LEARNING_TASK_REVISION_CONFLICT', '任务已更新。');
    const receipt = task.receipts[klass.id] ?? {};
    if (receipt[stage] == null) {
      task.receipts[klass.id] = { ...receipt, [stage]: world.isoNow() };
      world.emit(klass.id, 'learning_task.receipt', { taskId, classId: klass.id, stage });
    }
    return { json: { ok: true } };
  });
}
