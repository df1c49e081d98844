// The teaching tools' cloud copies (timetable, memos, plans and the like), kept per teacher and
// tool: GET answers the stored copy (revision 0 without items before the first save); PUT takes
// a copy whose revision is the stored one and keeps it under the next revision.
export function install(world) {
  const copies = new Map(); // teacher id + tool id → copy
  world.state.teachingTools = copies;

  world.route('GET', '/teacher/tools/:toolId', (request, { toolId }) => {
    const teacher = world.teacher(request);
    return { json: copies.get(`${teacher.id}\u0000${toolId}`) ?? { revision: 0, items: [] } };
  });
  world.route('PUT', '/teacher/tools/:toolId', (request, { toolId }) => {
    const teacher = world.teacher(request);
    const key = `${teacher.id}\u0000${toolId}`;
    const body = request.json;
    const stored = copies.get(key)?.revision ?? 0;
    if (body == null || typeof body !== 'object' || !Array.isArray(body.items)) throw world.fail(400, 'VALIDATION_FAILED', '资料格式不正确。');
    if (body.revision !== stored) throw world.fail(409, 'TEACHING_REVISION_CONFLICT', '云端资料已更新。');
    const copy = { ...body, revision: stored + 1, updatedAt: world.isoNow() };
    copies.set(key, copy);
    return { json: copy };
  });
}
