// The upload drawer: choose a PowerPoint or Word file, describe it, pick the target classes and
// publish it as a new courseware, a new version of an own courseware or a restored earlier
// version. One upload runs per drawer; every result is checked against the drawer's current
// abort handle before it is applied, so an abandoned upload never reports.
import { useEffect, useId, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { coursewareUploadForm } from '../../api/client';
import type { DialogProps } from '../../app/registry';
import { SubjectPicker } from '../../classes/SubjectPicker';
import { useSubjects } from '../../classes/useSubjects';
import type { CoursewareFile } from '../../data/service-records';
import { beijingDate } from '../../lib/beijing-time';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Dialog } from '../../ui/Dialog';
import { Field } from '../../ui/Field';
import { Icon } from '../../ui/Icon';
import { shownFailure } from '../../ui/redact';
import { appStoreDeps, isCancelled, storeAfterUpload } from './local-copies';
import {
  checkChosenFile,
  checkUploadForm,
  coursewareIdOf,
  fileSizeText,
  findSameTitle,
  isOwnRecord,
  joinedTargets,
  k_accepted_types,
  k_default_subject,
  k_msg_not_owner,
  k_msg_upload_failed,
  localCopyNote,
  problemHolds,
  publishedTexts,
  refreshNote,
  sameTitleSubtitle,
  titleFromFileName,
  type UploadPlace,
  type UploadProblem,
} from './upload-rules';
import { shownText } from '../../ui/shown-text';
import './teacher.css';

export type UploadPayload =
  | { readonly kind: 'new' }
  | { readonly kind: 'update'; readonly record: CoursewareFile }
  | { readonly kind: 'restore'; readonly record: CoursewareFile; readonly file: File };

export function uploadPayload(payload: UploadPayload): UploadPayload {
  return payload;
}

function readPayload(payload: unknown): UploadPayload {
  const value = (payload ?? {}) as Partial<{ kind: string; record: CoursewareFile; file: File }>;
  if (value.kind === 'update' && value.record != null) return { kind: 'update', record: value.record };
  if (value.kind === 'restore' && value.record != null && value.file != null) return { kind: 'restore', record: value.record, file: value.file };
  return { kind: 'new' };
}

type Phase = 'waiting' | 'uploading' | 'failed' | 'published';

const k_focusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]';

export function UploadDrawer({ app, payload, onClose }: DialogProps) {
  const [opening] = useState(() => readPayload(payload));
  const origin = opening.kind === 'new' ? null : opening.record;
  const asVersion = origin != null;
  const subjects = useSubjects(app.profile.id);
  const teacher = { id: app.profile.id, name: shownText(app.profile.name) };

  const [file, setFile] = useState<File | null>(opening.kind === 'restore' ? opening.file : null);
  const [title, setTitle] = useState(shownText(origin?.title));
  const [subject, setSubject] = useState(shownText(origin?.subject) || shownText(app.profile.subject) || k_default_subject);
  const [lessonDate, setLessonDate] = useState(shownText(origin?.date) || beijingDate(Date.now()));
  const [classIds, setClassIds] = useState<readonly string[]>(() => {
    if (origin != null) return joinedTargets(origin, app.classes);
    const active = app.classes.find((item) => item.id === app.activeClassId);
    return active != null ? [active.id] : [];
  });
  const [phase, setPhase] = useState<Phase>('waiting');
  const [progress, setProgress] = useState(0);
  // The action's own line (a failed upload, a refused update) by the buttons, or the notes of a
  // published upload.
  const [message, setMessage] = useState('');
  // Each message shows by what it concerns, where the teacher is looking, never at the end of a
  // form below the fold: a refused choice under the drop zone, a failed check by its field.
  const [choiceRefusal, setChoiceRefusal] = useState('');
  const [problem, setProblem] = useState<UploadProblem | null>(null);
  // Counts the presses that showed a problem, so that pressing again brings it back into view.
  const [problemShown, setProblemShown] = useState(0);
  const fileMessageId = useId();
  const [conflict, setConflict] = useState<CoursewareFile | null>(null);
  const [confirmingCancel, setConfirmingCancel] = useState(false);
  const [busy, setBusy] = useState(false);
  const [published, setPublished] = useState<readonly string[]>([]);
  const [dragging, setDragging] = useState(false);

  const key = useRef(crypto.randomUUID());
  const closed = useRef(false);
  const busyNow = useRef(false);
  const abort = useRef<AbortController | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const uploading = phase === 'uploading';
  const newKey = () => {
    key.current = crypto.randomUUID();
  };

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => {
      // Leaving (the drawer closed by anyone) abandons a running upload.
      closed.current = true;
      abort.current?.abort();
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  // A problem shown by a press is brought into view with its field, which takes the focus.
  useEffect(() => {
    if (problemShown === 0 || panel.current == null) return;
    const control = panel.current.querySelector<HTMLElement>('[aria-invalid="true"]');
    const line = panel.current.querySelector<HTMLElement>('[data-drawer-message]') ?? control?.closest<HTMLElement>('.field') ?? null;
    control?.focus({ preventScroll: true });
    line?.scrollIntoView?.({ block: 'nearest' });
  }, [problemShown]);

  // The progress of a started upload is shown where the teacher looks too.
  useEffect(() => {
    if (phase === 'uploading') panel.current?.querySelector<HTMLElement>('.upload-progress')?.scrollIntoView?.({ block: 'nearest' });
  }, [phase]);

  const finishClose = () => {
    closed.current = true;
    abort.current?.abort();
    onClose();
  };
  const requestClose = () => {
    if (busyNow.current || uploading) setConfirmingCancel(true);
    else finishClose();
  };

  const choose = (chosen: File | undefined) => {
    if (chosen == null || uploading || busyNow.current) return;
    const refusal = checkChosenFile(chosen);
    if (refusal != null) {
      // The newer word about the file replaces the older one.
      setChoiceRefusal(refusal);
      setProblem((current) => (current?.place === 'file' ? null : current));
      return;
    }
    setChoiceRefusal('');
    setFile(chosen);
    newKey();
    if (!asVersion) setTitle(titleFromFileName(chosen.name));
    setMessage('');
    setPhase('waiting');
    setProgress(0);
  };

  const upload = async (target: CoursewareFile | null) => {
    if (file == null || busyNow.current || closed.current) return;
    busyNow.current = true;
    setBusy(true);
    setPhase('uploading');
    setConflict(null);
    setMessage('');
    setProgress(0);
    const controller = new AbortController();
    abort.current = controller;
    const active = () => !closed.current && abort.current === controller && !controller.signal.aborted;
    const chosen = file;
    const ids = [...classIds];
    const form = coursewareUploadForm({ file: chosen, fileName: chosen.name, title, subject, lessonDate, classIds: ids });
    const options = {
      signal: controller.signal,
      idempotencyKey: key.current,
      onProgress: ({ percent }: { percent: number }) => {
        if (active()) setProgress(percent);
      },
    };
    try {
      const reply = (
        target != null
          ? await app.api.uploadCoursewareVersion(coursewareIdOf(target), form, options)
          : await app.api.uploadCourseware(form, options)
      ) as { courseware?: unknown } | null;
      if (!active()) return;
      const notes: string[] = [];
      try {
        await app.refreshCoursewareForClasses(ids, { signal: controller.signal });
      } catch (error) {
        if (!active()) return;
        notes.push(refreshNote(shownFailure(error, '')));
      }
      if (!active()) return;
      try {
        await storeAfterUpload(appStoreDeps(app), reply?.courseware, chosen, { signal: controller.signal, isActive: active });
      } catch (error) {
        if (!active()) return;
        notes.push(localCopyNote(shownFailure(error, '')));
      }
      if (!active()) return;
      const texts = publishedTexts(ids.length, notes);
      setMessage(texts.message);
      setProgress(100);
      setPublished(ids);
      setPhase('published');
      app.notify(texts.toast);
    } catch (error) {
      if (!active() || isCancelled(error)) return;
      setPhase('failed');
      setMessage(shownFailure(error, k_msg_upload_failed));
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const submit = () => {
    if (closed.current || busyNow.current || uploading) return;
    const failure = checkUploadForm({ file, title, lessonDate, classIds, online: app.online });
    // The press is the newest word: an older refusal of a chosen file gives way to it.
    setChoiceRefusal('');
    setProblem(failure);
    if (failure != null) {
      setProblemShown((count) => count + 1);
      return;
    }
    if (origin != null) {
      if (!isOwnRecord(origin, teacher)) {
        setMessage(k_msg_not_owner);
        return;
      }
      void upload(origin);
      return;
    }
    const same = findSameTitle(app.files, title, classIds);
    if (same != null) setConflict(same);
    else void upload(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Keys of the drawer's own confirmations (drawn elsewhere) are theirs.
    if (panel.current == null || !panel.current.contains(event.target as Node)) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      requestClose();
      return;
    }
    if (event.key !== 'Tab') return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(k_focusable)];
    event.preventDefault();
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
    items[next]!.focus();
  };

  const onDrop = (event: DragEvent<HTMLButtonElement>) => {
    event.preventDefault();
    setDragging(false);
    choose(event.dataTransfer.files[0]);
  };

  const toggleClass = (id: string) => {
    newKey();
    setClassIds((current) => (current.includes(id) ? current.filter((item) => item !== id) : [...current, id]));
  };

  const heading = asVersion ? '更新课件' : '上传课件';
  // A failed check shows only while the form still fails it.
  const shown = problem != null && problemHolds(problem, { file, title, lessonDate, classIds, online: app.online }) ? problem : null;
  const problemAt = (place: UploadPlace) => (shown?.place === place ? shown.text : '');
  const fileMessage = choiceRefusal || problemAt('file');
  const actionMessage = problemAt('action') || message;
  const marked = (place: UploadPlace) => (shown?.place === place ? { 'data-drawer-message': place } : {});
  const classNames = published.map((id) => {
    const joined = app.classes.find((item) => item.id === id);
    return joined != null ? shownText(joined.name) : id;
  });

  return createPortal(
    <div
      className="drawer-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <div ref={panel} className="drawer" role="dialog" aria-modal="true" aria-label={heading} tabIndex={-1} onKeyDown={onKeyDown}>
        <header className="drawer-header">
          <h2 className="drawer-title">{heading}</h2>
          <button type="button" className="dialog-close" aria-label="关闭上传" onClick={requestClose}>
            <Icon name="x" size={18} />
          </button>
        </header>

        {phase === 'published' ? (
          <div className="drawer-body upload-published">
            <span className="upload-published-icon">
              <Icon name="circle-check" size={40} />
            </span>
            <h3>课件已发布</h3>
            <p>已发布至 {published.length} 个班级</p>
            <p className="upload-published-title">{title.trim()}</p>
            <p>{classNames.join('、')}</p>
            <p className="upload-notice">对应教室会自动下载课件，可以在工作台查看下载状态。</p>
            {message !== '' ? (
              <p className="upload-message" role="status">
                {message}
              </p>
            ) : null}
          </div>
        ) : (
          <div className="drawer-body">
            <section className="upload-step">
              <h3 className="upload-step-title">
                <span className="upload-step-number">01</span>选择课件<small>PPT / Word</small>
              </h3>
              <button
                type="button"
                className={dragging ? 'upload-drop is-dragging' : 'upload-drop'}
                disabled={uploading}
                aria-invalid={fileMessage !== '' ? true : undefined}
                aria-describedby={fileMessage !== '' ? fileMessageId : undefined}
                onClick={() => input.current?.click()}
                onDragOver={(event) => {
                  event.preventDefault();
                  if (!uploading) setDragging(true);
                }}
                onDragLeave={() => setDragging(false)}
                onDrop={onDrop}
              >
                <Icon name="file-up" size={28} />
                {file != null ? (
                  <>
                    <span className="upload-drop-name">{file.name}</span>
                    <span className="upload-drop-hint">{fileSizeText(file.size)}</span>
                  </>
                ) : (
                  <>
                    <span className="upload-drop-name">拖入 PPT 或 Word 课件，或点击选择文件</span>
                    <span className="upload-drop-hint">支持 .pptx、.ppt、.docx、.doc；DOC 最大 32 MiB</span>
                  </>
                )}
              </button>
              <input
                ref={input}
                type="file"
                hidden
                aria-label="选择 PPT 或 Word 文件"
                title="选择 PPT 或 Word 文件"
                accept={k_accepted_types}
                onChange={(event) => {
                  choose(event.target.files?.[0]);
                  event.target.value = '';
                }}
              />
              {fileMessage !== '' ? (
                <p id={fileMessageId} className="form-error upload-field-message" role="alert" {...marked('file')}>
                  {fileMessage}
                </p>
              ) : null}
            </section>

            <section className="upload-step">
              <h3 className="upload-step-title">
                <span className="upload-step-number">02</span>填写课件信息
              </h3>
              <Field label="课件标题" error={problemAt('title')}>
                <input
                  type="text"
                  placeholder="输入课件标题"
                  value={title}
                  disabled={uploading}
                  onChange={(event) => {
                    newKey();
                    setTitle(event.target.value);
                  }}
                />
              </Field>
              <SubjectPicker
                label="学科"
                value={subject}
                subjects={subjects.own}
                onCreate={subjects.create}
                disabled={uploading}
                onChange={(value) => {
                  newKey();
                  setSubject(value);
                }}
              />
              <Field label="上课日期" error={problemAt('date')}>
                <input
                  type="date"
                  value={lessonDate}
                  disabled={uploading}
                  onChange={(event) => {
                    newKey();
                    setLessonDate(event.target.value);
                  }}
                />
              </Field>
            </section>

            <section className="upload-step">
              <h3 className="upload-step-title">
                <span className="upload-step-number">03</span>发布到班级<small>可多选</small>
              </h3>
              {app.classes.length === 0 ? (
                <p className="form-error" role="alert">
                  请先加入一个班级，再上传课件。
                </p>
              ) : (
                <div className="upload-classes">
                  {app.classes.map((item) => (
                    <label key={item.id} className={classIds.includes(item.id) ? 'upload-class is-checked' : 'upload-class'}>
                      <input type="checkbox" checked={classIds.includes(item.id)} disabled={uploading} onChange={() => toggleClass(item.id)} />
                      <span className="upload-class-name">{shownText(item.name)}</span>
                      <span className="upload-class-number">班级号 {shownText(item.number)}</span>
                    </label>
                  ))}
                </div>
              )}
              {problemAt('classes') !== '' ? (
                <p className="form-error upload-field-message" role="alert" {...marked('classes')}>
                  {problemAt('classes')}
                </p>
              ) : null}
            </section>

            <p className="upload-notice">
              {asVersion ? '仅选中的班级会收到新版本。原先已发布、但本次未勾选的班级将继续保留原版本。' : '发布完成后，对应教室将自动下载课件。'}
            </p>

            {uploading ? (
              <div className="upload-progress" role="status">
                <div className="upload-progress-line">
                  <span>正在上传</span>
                  <span>{progress}%</span>
                </div>
                <div className="upload-progress-bar" role="progressbar" aria-valuenow={progress} aria-valuemin={0} aria-valuemax={100}>
                  <span style={{ width: `${progress}%` }} />
                </div>
                <span className="upload-progress-hint">请保持网络连接</span>
              </div>
            ) : null}
          </div>
        )}

        <footer className="drawer-footer">
          {phase !== 'published' && actionMessage !== '' ? (
            <p className="form-error drawer-footer-message" role="alert" {...marked('action')}>
              {actionMessage}
            </p>
          ) : null}
          {phase === 'published' ? (
            <Button variant="primary" onClick={finishClose}>
              完成
            </Button>
          ) : (
            <>
              <span className="upload-count">已选择 {classIds.length} 个班级</span>
              <Button onClick={requestClose}>{uploading ? '取消上传' : '取消'}</Button>
              <Button variant="primary" loading={uploading || busy} onClick={submit}>
                {phase === 'failed' ? '重新上传' : '上传并发布'}
              </Button>
            </>
          )}
        </footer>
      </div>

      {conflict != null ? (
        <Dialog title="发现同名课件" subtitle={sameTitleSubtitle(conflict)} onClose={() => setConflict(null)} footer={<Button onClick={() => setConflict(null)}>取消</Button>}>
          <div className="upload-choices">
            <button type="button" className="upload-choice" disabled={!isOwnRecord(conflict, teacher)} onClick={() => void upload(conflict)}>
              <strong>更新现有课件</strong>
              <span>{isOwnRecord(conflict, teacher) ? '保留历史版本，教室自动下载最新版本' : '这份课件属于其他教师，你没有更新权限'}</span>
            </button>
            <button type="button" className="upload-choice" onClick={() => void upload(null)}>
              <strong>作为新课件上传</strong>
              <span>建立一份独立课件，原有课件保持不变</span>
            </button>
          </div>
        </Dialog>
      ) : null}

      {confirmingCancel ? (
        <ConfirmDialog
          title="取消本次上传？"
          text="将停止本次上传。已由服务器接收并发布的课件不会被撤回，请在课件列表中核对。"
          confirmLabel="取消上传"
          onConfirm={finishClose}
          onClose={() => setConfirmingCancel(false)}
        />
      ) : null}
    </div>,
    document.body,
  );
}
