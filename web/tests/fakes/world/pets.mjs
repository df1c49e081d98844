// Class pets in the classroom world: every active student of a class's roster has a pet (an
// egg until it is adopted), teachers of the class feed pets from their food (a free daily
// allowance, then their long-term food), the classroom computer adopts; the class's honours
// name the pet at the top of each ranking. Every change is a "pets." event in the class's
// log. Also the pet images of the update host ("/pets/v1/<sha256>.webp"), served from the
// repository's pet image fixtures. Kept in `world.state.pets` (class id → class pets).
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

const k_images = fileURLToPath(new URL('../../../../tests/fixtures/pet-images/', import.meta.url));
const k_daily_free = 10;
const k_max_feed = 20;
const k_hatch_xp = 10;
// The species a pet may be adopted as: the catalog of the interface's pet manifest.
const k_species = new Set(JSON.parse(readFileSync(new URL('../../../public/pets/manifest.json', import.meta.url), 'utf8')).catalog.map((entry) => entry.id));
const k_max_nickname = 12;

// The Beijing date of a time, the day a teacher's free food belongs to.
const beijingDay = (ms) => new Date(ms + 8 * 3_600_000).toISOString().slice(0, 10);

// Monday 00:00 Beijing time of the week holding `ms`.
function weekStart(ms) {
  const local = new Date(ms + 8 * 3_600_000);
  const back = (local.getUTCDay() + 6) % 7;
  return Date.UTC(local.getUTCFullYear(), local.getUTCMonth(), local.getUTCDate() - back) - 8 * 3_600_000;
}

export function install(world) {
  world.state.pets = new Map();

  function classPets(klass) {
    let pets = world.state.pets.get(klass.id);
    if (pets == null) {
      pets = { students: new Map(), records: [], wallets: new Map(), feedings: [] };
      world.state.pets.set(klass.id, pets);
    }
    // The roster decides whose pets the class has; a student who left keeps nothing shown.
    const roster = (klass.roster?.students ?? []).filter((student) => student.active !== false);
    for (const student of roster) {
      const pet = pets.students.get(student.id);
      if (pet == null) {
        pets.students.set(student.id, {
          id: student.id,
          name: student.name,
          group: student.group ?? '',
          species: null,
          nickname: '',
          xp: 0,
          peakXp: 0,
          hatched: false,
          lifeGeneration: 1,
          deadAt: null,
          status: 'egg',
          paused: false,
          protectionDays: 0,
          rescueDays: 0,
          deadlineAt: null,
          leaves: [],
          revision: 1,
          adopted: false,
        });
      } else {
        pet.name = student.name;
        pet.group = student.group ?? '';
      }
    }
    const listed = new Set(roster.map((student) => student.id));
    return { pets, students: [...pets.students.values()].filter((pet) => listed.has(pet.id)) };
  }

  function wallet(pets, teacherId) {
    let kept = pets.wallets.get(teacherId);
    if (kept == null) {
      kept = { day: '', used: 0, paid: 0 };
      pets.wallets.set(teacherId, kept);
    }
    const today = beijingDay(world.now());
    if (kept.day !== today) Object.assign(kept, { day: today, used: 0 });
    return kept;
  }

  // Top of each ranking among living pets that have eaten: total by food received, weekly by
  // food received since Monday; the roster's order breaks ties.
  function honours(pets, students) {
    const since = weekStart(world.now());
    const weekly = new Map();
    for (const feeding of pets.feedings) if (feeding.at >= since) weekly.set(feeding.studentId, (weekly.get(feeding.studentId) ?? 0) + feeding.amount);
    const top = (score) => {
      let best = null;
      for (const pet of students) {
        if (pet.deadAt != null || score(pet) <= 0) continue;
        if (best == null || score(pet) > score(best)) best = pet;
      }
      return best == null ? {} : { studentId: best.id };
    };
    return { total: top((pet) => pet.xp), weekly: top((pet) => weekly.get(pet.id) ?? 0) };
  }

  function document(klass, teacher) {
    const { pets, students } = classPets(klass);
    const reply = {
      classId: klass.id,
      students: students.map((pet) => ({ ...pet, leaves: [...pet.leaves] })),
      activities: [],
      activityHistory: { nextCursor: null },
      honors: honours(pets, students),
      calendar: { revision: 1, weekdays: [1, 2, 3, 4, 5], holidays: [], schoolDates: [] },
      careChanges: [],
      serverTime: world.now(),
    };
    if (teacher == null) return reply;
    const own = wallet(pets, teacher.id);
    return {
      ...reply,
      records: pets.records.filter((record) => record.teacherId === teacher.id).map(({ teacherId: _owner, ...record }) => record),
      wallet: { free: k_daily_free - own.used, dailyLimit: k_daily_free, paid: own.paid, reserved: 0 },
    };
  }

  function feed(klass, teacher, body) {
    const { pets, students } = classPets(klass);
    const { studentIds, amount, reason = '' } = body ?? {};
    const known = new Map(students.map((pet) => [pet.id, pet]));
    if (!Array.isArray(studentIds) || studentIds.length === 0 || new Set(studentIds).size !== studentIds.length || !studentIds.every((id) => known.has(id))) {
      throw world.fail(422, 'PET_STUDENTS_INVALID', '所选学生不在本班名单中。');
    }
    if (!Number.isInteger(amount) || amount < 1 || amount > k_max_feed || typeof reason !== 'string') throw world.fail(422, 'VALIDATION_FAILED', '投喂份数不正确。');
    const fed = studentIds.map((id) => known.get(id));
    if (fed.some((pet) => !pet.adopted)) throw world.fail(409, 'PET_NOT_ADOPTED', '宠物尚未领养，请先在教室端领养。');
    if (fed.some((pet) => pet.deadAt != null)) throw world.fail(409, 'PET_DEAD', '宠物已死亡，请先复活。');
    const own = wallet(pets, teacher.id);
    const total = amount * fed.length;
    const free = Math.min(total, k_daily_free - own.used);
    if (total - free > own.paid) throw world.fail(409, 'PET_FOOD_INSUFFICIENT', '可用食物不足。');
    own.used += free;
    own.paid -= total - free;
    const at = world.now();
    const hatches = [];
    for (const pet of fed) {
      pet.xp += amount;
      pet.peakXp = Math.max(pet.peakXp, pet.xp);
      if (pet.species != null && !pet.hatched && pet.xp >= k_hatch_xp) {
        pet.hatched = true;
        hatches.push(pet.id);
      }
      pet.status = pet.hatched ? 'healthy' : 'egg';
      pet.revision += 1;
      pets.feedings.push({ studentId: pet.id, amount, at });
    }
    pets.records.unshift({ id: world.id(), teacherId: teacher.id, kind: 'feed', activityName: '', reason, at: new Date(at).toISOString(), free, paid: total - free, total });
    const event = { id: world.id(), kind: 'feed', ids: fed.map((pet) => pet.id), levels: [], hatches };
    world.emit(klass.id, 'pets.fed', { studentIds: event.ids }, {});
    return { json: { event } };
  }

  function adopt(klass, body) {
    const { students } = classPets(klass);
    const { studentId, species, nickname, revision } = body ?? {};
    const pet = students.find((item) => item.id === studentId);
    if (pet == null) throw world.fail(404, 'PET_NOT_FOUND', '学生不在本班名单中。');
    if (!k_species.has(species) || typeof nickname !== 'string' || nickname.trim() === '' || nickname.length > k_max_nickname) throw world.fail(422, 'VALIDATION_FAILED', '请选择宠物并填写名字。');
    if (revision !== pet.revision) throw world.fail(409, 'PET_REVISION_CONFLICT', '宠物已变化，请刷新后重试。');
    if (pet.hatched && body.restart !== true) throw world.fail(409, 'PET_ALREADY_ADOPTED', '宠物已孵化，不能更换。');
    Object.assign(pet, { species, nickname: nickname.trim(), adopted: true, revision: pet.revision + 1 });
    if (!pet.hatched && pet.xp >= k_hatch_xp) Object.assign(pet, { hatched: true, status: 'healthy' });
    world.emit(klass.id, 'pets.adopted', { studentId }, {});
    return { json: {} };
  }

  const bodyOf = (request) => (request.json != null && typeof request.json === 'object' ? request.json : null);

  world.route('GET', '/teacher/classes/:classId/pets', (request, { classId }) => {
    const teacher = world.teacher(request);
    return { json: document(world.memberClass(teacher, classId), teacher) };
  });
  world.route('GET', '/classroom/pets', (request) => ({ json: document(world.classroom(request).klass, null) }));

  world.route('POST', '/teacher/classes/:classId/pets/:action', (request, { classId, action }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    return world.idempotent(request, `pets:${classId}`, () => {
      if (action === 'feed') return feed(klass, teacher, bodyOf(request));
      if (action === 'adopt') return adopt(klass, bodyOf(request));
      throw world.fail(404, 'NOT_FOUND', '接口不存在。');
    });
  });
  world.route('POST', '/classroom/pets/adopt', (request) => {
    const { klass } = world.classroom(request);
    return world.idempotent(request, `pets:${klass.id}`, () => adopt(klass, bodyOf(request)));
  });

  // The update host's pet images, by the hash of their bytes.
  for (const method of ['GET', 'HEAD']) {
    world.route(method, '/pets/v1/:file', async (_request, { file }) => {
      if (!/^[0-9a-f]{64}\.webp$/.test(file)) throw world.fail(404, 'NOT_FOUND', '图片不存在。');
      try {
        const body = await readFile(`${k_images}${file}`);
        return { headers: { 'content-type': 'image/webp' }, body: method === 'HEAD' ? undefined : body };
      } catch {
        throw world.fail(404, 'NOT_FOUND', '图片不存在。');
      }
    });
  }
}
