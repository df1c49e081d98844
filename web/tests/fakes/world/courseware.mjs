// Courseware: a teacher's uploads (multipart, keyed) with their versions, their publications to
// classes, the classroom's download of the current version (with its hash and version headers
// and resumption by Range / If-Range), its download attempts and receipts, which the teacher
// sees as the class's download state, and the teacher's download of a version's content.
import { createHash } from 'node:crypto';

const k_media_types = {
  ppt: 'application/vnd.ms-powerpoint',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

// The parts of a multipart/form-data body: {name, fileName, type, data (Buffer)}.
export function parseMultipart(request) {
  const type = String(request.headers['content-type'] ?? '');
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(type);
  if (boundary == null) return null;
  const marker = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const body = request.body;
  const parts = [];
  let at = body.indexOf(marker);
  while (at >= 0) {
    const start = at + marker.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(marker, start);
    if (next < 0) return null;
    const part = body.subarray(start + 2, next - 2); // after CRLF, before CRLF
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) return null;
    const head = part.subarray(0, split).toString('utf8');
    const disposition = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? '';
    parts.push({
      name: /\bname="([^"]*)"/.exec(disposition)?.[1] ?? '',
      fileName: /\bfilename="([^"]*)"/.exec(disposition)?.[1] ?? null,
      type: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? '',
      data: part.subarray(split + 4),
    });
    at = next;
  }
  return parts;
}

export function install(world) {
  const { state } = world;

  function person(teacher) {
    return { id: teacher.id, displayName: teacher.displayName };
  }
  function versionRecord(version) {
    const { data, ...shown } = version;
    return shown;
  }
  function currentVersion(courseware, publication) {
    return courseware.versions.find((version) => version.id === publication.versionId) ?? courseware.versions[0];
  }
  // The publication as the service shows it to the class's teachers and its classroom.
  function publicationRecord(publication) {
    const courseware = state.courseware.get(publication.coursewareId);
    const owner = state.teachers.get(courseware.ownerId);
    return {
      id: publication.id,
      classId: publication.classId,
      coursewareId: courseware.id,
      title: courseware.title,
      subject: courseware.subject,
      owner: person(owner),
      lessonDate: publication.lessonDate,
      updatedAt: publication.updatedAt,
      version: versionRecord(currentVersion(courseware, publication)),
      classroom: { ...publication.classroom },
    };
  }
  function classPublications(klass) {
    return [...state.publications.values()].filter((publication) => publication.classId === klass.id && publication.withdrawnAt == null);
  }

  world.syncPart('courseware', (klass) => classPublications(klass).map(publicationRecord));
  world.groupPart('courseware', (klass) => classPublications(klass).map(publicationRecord));

  function readUpload(request) {
    const parts = parseMultipart(request);
    if (parts == null) throw world.fail(400, 'VALIDATION_FAILED', '上传内容格式不正确。');
    const field = (name) => parts.find((part) => part.name === name && part.fileName == null)?.data.toString('utf8') ?? '';
    const file = parts.find((part) => part.name === 'file' && part.fileName != null);
    if (file == null || file.data.length === 0) throw world.fail(400, 'VALIDATION_FAILED', '请选择课件文件。');
    const extension = /\.([^.]+)$/.exec(file.fileName)?.[1]?.toLowerCase() ?? '';
    if (!(extension in k_media_types)) throw world.fail(415, 'COURSEWARE_TYPE_UNSUPPORTED', '仅支持 PowerPoint 和 Word 课件。');
    let classIds;
    try {
      classIds = JSON.parse(field('classIds') || '[]');
    } catch {
      classIds = null;
    }
    if (!Array.isArray(classIds)) throw world.fail(400, 'VALIDATION_FAILED', '请选择发布班级。');
    return { file, extension, title: field('title').trim(), subject: field('subject'), lessonDate: field('lessonDate'), classIds };
  }

  function newVersion(courseware, upload) {
    return {
      id: world.id(),
      number: (courseware.versions[0]?.number ?? 0) + 1,
      originalName: upload.file.fileName,
      sizeBytes: upload.file.data.length,
      sha256: createHash('sha256').update(upload.file.data).digest('hex'),
      mediaType: k_media_types[upload.extension],
      uploadedAt: world.isoNow(),
      transferAvailable: true,
      transferExpiresAt: null,
      data: Buffer.from(upload.file.data),
    };
  }

  // Publishes the current version to the classes; a class already holding the courseware gets
  // the new version with a fresh download state.
  function publish(courseware, teacher, classIds, lessonDate) {
    for (const classId of classIds) {
      const klass = world.memberClass(teacher, classId);
      let publication = [...state.publications.values()].find((each) => each.coursewareId === courseware.id && each.classId === classId && each.withdrawnAt == null);
      if (publication == null) {
        publication = { id: world.id(), coursewareId: courseware.id, classId, lessonDate, withdrawnAt: null, attempts: [] };
        state.publications.set(publication.id, publication);
      }
      publication.versionId = courseware.versions[0].id;
      publication.lessonDate = lessonDate || publication.lessonDate;
      publication.updatedAt = world.isoNow();
      publication.classroom = { status: 'queued', progress: 0, attemptId: null, attemptNumber: 0, errorCode: null };
      world.emit(klass.id, 'courseware.published', { publicationId: publication.id, versionId: publication.versionId }, { changes: ['courseware'] });
    }
  }

  function coursewareRecord(courseware) {
    const owner = state.teachers.get(courseware.ownerId);
    const publications = [...state.publications.values()].filter((each) => each.coursewareId === courseware.id && each.withdrawnAt == null);
    return {
      id: courseware.id,
      coursewareId: courseware.id,
      title: courseware.title,
      subject: courseware.subject,
      owner: person(owner),
      version: versionRecord(courseware.versions[0]),
      versions: courseware.versions.map(versionRecord),
      classIds: publications.map((each) => each.classId),
    };
  }

  function ownCourseware(teacher, coursewareId) {
    const courseware = state.courseware.get(coursewareId);
    if (courseware == null || courseware.ownerId !== teacher.id) throw world.fail(404, 'COURSEWARE_NOT_FOUND', '课件不存在。');
    return courseware;
  }

  world.route('POST', '/teacher/courseware', (request) =>
    world.idempotent(request, 'upload', () => {
      const teacher = world.teacher(request);
      const upload = readUpload(request);
      for (const classId of upload.classIds) world.memberClass(teacher, classId);
      const courseware = { id: world.id(), ownerId: teacher.id, title: upload.title, subject: upload.subject, versions: [] };
      courseware.versions.unshift(newVersion(courseware, upload));
      state.courseware.set(courseware.id, courseware);
      publish(courseware, teacher, upload.classIds, upload.lessonDate);
      return { status: 201, json: { courseware: coursewareRecord(courseware) } };
    }),
  );

  world.route('POST', '/teacher/courseware/:coursewareId/versions', (request, { coursewareId }) =>
    world.idempotent(request, `version:${coursewareId}`, () => {
      const teacher = world.teacher(request);
      const courseware = ownCourseware(teacher, coursewareId);
      const upload = readUpload(request);
      courseware.versions.unshift(newVersion(courseware, upload));
      if (upload.title !== '') courseware.title = upload.title;
      publish(courseware, teacher, upload.classIds, upload.lessonDate);
      return { status: 201, json: { courseware: coursewareRecord(courseware) } };
    }),
  );

  world.route('GET', '/teacher/courseware/:coursewareId', (request, { coursewareId }) => ({
    json: { courseware: coursewareRecord(ownCourseware(world.teacher(request), coursewareId)) },
  }));

  world.route('GET', '/teacher/courseware/:coursewareId/versions/:versionId/content', (request, { coursewareId, versionId }) => {
    const courseware = ownCourseware(world.teacher(request), coursewareId);
    const version = courseware.versions.find((each) => each.id === versionId);
    if (version == null) throw world.fail(404, 'VERSION_NOT_FOUND', '该版本不存在。');
    return { headers: { 'content-type': version.mediaType }, body: version.data };
  });

  world.route('GET', '/teacher/classes/:classId/courseware', (request, { classId }) => {
    const klass = world.memberClass(world.teacher(request), classId);
    return { json: { courseware: classPublications(klass).map(publicationRecord) } };
  });

  world.route('DELETE', '/teacher/classes/:classId/courseware/:coursewareId', (request, { classId, coursewareId }) => {
    const teacher = world.teacher(request);
    const klass = world.memberClass(teacher, classId);
    ownCourseware(teacher, coursewareId);
    const publication = classPublications(klass).find((each) => each.coursewareId === coursewareId);
    if (publication == null) throw world.fail(404, 'PUBLICATION_NOT_FOUND', '该班级没有这份课件。');
    publication.withdrawnAt = world.isoNow();
    world.emit(klass.id, 'courseware.withdrawn', { publicationId: publication.id }, { changes: ['courseware'] });
    return { status: 204 };
  });

  function classPublication(request, publicationId) {
    const { klass } = world.classroom(request);
    const publication = state.publications.get(publicationId);
    if (publication == null || publication.classId !== klass.id || publication.withdrawnAt != null) {
      throw world.fail(404, 'PUBLICATION_NOT_FOUND', '课件已被撤回或不属于当前班级。');
    }
    return { klass, publication, courseware: state.courseware.get(publication.coursewareId) };
  }

  // The current version's bytes; `world.state.publications.get(id).serve` may replace them
  // (a scripted tampering) for the next downloads.
  world.route('GET', '/classroom/publications/:publicationId/download', (request, { publicationId }) => {
    const { publication, courseware } = classPublication(request, publicationId);
    const version = currentVersion(courseware, publication);
    const data = publication.serve?.(version) ?? version.data;
    const headers = {
      'content-type': version.mediaType,
      'x-courseware-version': version.id,
      'x-courseware-sha256': version.sha256,
      'accept-ranges': 'bytes',
    };
    const range = /^bytes=(\d+)-$/.exec(String(request.headers.range ?? ''));
    const sameVersion = request.headers['if-range'] === `"${version.sha256}"`;
    if (range != null && sameVersion) {
      const from = Number(range[1]);
      if (from >= data.length) return { status: 416, headers: { 'content-range': `bytes */${data.length}` } };
      return { status: 206, headers: { ...headers, 'content-range': `bytes ${from}-${data.length - 1}/${data.length}` }, body: data.subarray(from) };
    }
    return { headers, body: data };
  });

  // A new attempt supersedes the running one unless the classroom expected another.
  world.route('POST', '/classroom/publications/:publicationId/download-attempts', (request, { publicationId }) => {
    const { publication } = classPublication(request, publicationId);
    const body = request.json ?? {};
    if (body.versionId !== publication.versionId) throw world.fail(409, 'DOWNLOAD_ATTEMPT_CHANGED', '课件版本已变化。');
    if ((body.expectedAttemptId ?? null) !== publication.classroom.attemptId) {
      throw world.fail(409, 'DOWNLOAD_ATTEMPT_CHANGED', '下载状态已变化。');
    }
    const attemptNumber = publication.classroom.attemptNumber + 1;
    publication.classroom = { status: 'queued', progress: 0, attemptId: body.attemptId, attemptNumber, errorCode: null };
    publication.attempts.push({ attemptId: body.attemptId, attemptNumber, at: world.isoNow() });
    return { status: 201, json: { attemptId: body.attemptId, attemptNumber, active: true } };
  });

  // The classroom's report; the teachers see it as a download event (the classroom ignores it).
  world.route('PUT', '/classroom/publications/:publicationId/receipt', (request, { publicationId }) => {
    const { klass, publication } = classPublication(request, publicationId);
    const body = request.json ?? {};
    if (body.versionId !== publication.versionId) throw world.fail(409, 'DOWNLOAD_ATTEMPT_CHANGED', '课件版本已变化。');
    if ((body.attemptId ?? null) !== publication.classroom.attemptId) throw world.fail(409, 'DOWNLOAD_ATTEMPT_CHANGED', '下载状态已变化。');
    const progress = Math.max(0, Math.min(100, Number(body.progress) || 0));
    publication.classroom = { ...publication.classroom, status: String(body.status ?? 'queued'), progress, errorCode: body.errorCode ?? null };
    if (body.errorMessage) publication.classroom.errorMessage = body.errorMessage;
    world.emit(klass.id, 'courseware.download_updated', { publicationId, versionId: publication.versionId, ...publication.classroom });
    return { json: { receipt: { ...publication.classroom } } };
  });
}
