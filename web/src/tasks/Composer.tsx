// The teacher's composer of a learning task, new or edited, with the classroom preview.
import { useMemo, useRef, useState } from 'react';
import type { AppObject } from '../app/app-object';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Field } from '../ui/Field';
import { effectiveState, readBeijingInput, shownTime, type LearningTask } from './model';
import { attemptKey, composerBody, composerDefaults, k_content_limit, k_msg_publish_offline, k_title_limit, type ComposerForm } from './page-rules';
import type { LearningTasksMember } from './useLearningTasks';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

export interface ComposerProps {
  readonly app: AppObject;
  readonly member: LearningTasksMember;
  readonly classId: string;
  readonly task: LearningTask | null;
  readonly serviceNow: number;
  readonly onClose: () => void;
}

export function Composer({ app, member, classId, task, serviceNow, onClose }: ComposerProps) {
  const [form, setForm] = useState<ComposerForm>(() => composerDefaults(task, classId, serviceNow));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const lastAttempt = useRef<{ form: string; key: string } | null>(null);
  const editing = task != null;
  const publishedEdit = editing && effectiveState(task, serviceNow) === 'published';
  const set = <K extends keyof ComposerForm>(name: K, value: ComposerForm[K]) => setForm((current) => ({ ...current, [name]: value }));

  const thisClass = app.classes.find((item) => item.id === classId);
  const subject = shownText(thisClass?.subject) || shownText(app.profile.subject);
  const others = member.tasks.filter((item) => {
    if (item.id === task?.id) return false;
    const state = effectiveState(item, serviceNow);
    return (state === 'published' || state === 'scheduled') && item.classIds.some((id) => form.classIds.includes(id));
  }).length;
  // Courseware published to every chosen class, once per courseware.
  const coursewares = useMemo(() => {
    const seen = new Map<string, string>();
    for (const file of app.files) {
      if (file.coursewareId === '' || seen.has(file.coursewareId)) continue;
      if (form.classIds.length > 0 && form.classIds.every((id) => file.classIds.includes(id))) seen.set(file.coursewareId, shownText(file.title));
    }
    return [...seen];
  }, [app.files, form.classIds]);
  const endShown = readBeijingInput(form.endAt);

  const submit = async () => {
    if (saving) return;
    if (!app.online || !member.enabled) return setError(k_msg_publish_offline);
    const built = composerBody(form, !editing);
    if (!built.ok) return setError(built.message);
    const attempt = attemptKey(lastAttempt.current, form, () => crypto.randomUUID());
    lastAttempt.current = attempt;
    setSaving(true);
    setError('');
    try {
      await member.client.save(built.body, task?.id ?? null, task?.revision ?? 0, attempt.key);
      app.notify(form.scheduled && !publishedEdit ? '定时任务已保存，服务器将在预约时间发布。' : '学习任务已发布。', 'success');
      onClose();
    } catch (caught) {
      setError(shownFailure(caught, '学习任务未能保存，请重试。'));
      setSaving(false);
    }
  };

  const saveLabel = editing ? '保存修改' : form.scheduled ? '保存定时任务' : '发布任务';
  return (
    <Dialog
      title={editing ? '修改学习任务' : '布置学习任务'}
      wide
      onClose={saving ? undefined : onClose}
      footer={
        <>
          <span className="task-composer-who">
            {shownText(app.profile.name)} · {subject}
          </span>
          <Button disabled={saving} onClick={onClose}>
            取消
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void submit()}>
            {saveLabel}
          </Button>
        </>
      }
    >
      <div className="task-composer">
        <form className="task-composer-form" onSubmit={(event) => event.preventDefault()}>
          <fieldset className="task-composer-classes" disabled={editing || saving}>
            <legend>接收班级</legend>
            {app.classes.map((item) => (
              <label key={item.id}>
                <input
                  type="checkbox"
                  checked={form.classIds.includes(item.id)}
                  onChange={(event) => set('classIds', event.target.checked ? [...form.classIds, item.id] : form.classIds.filter((id) => id !== item.id))}
                />
                {shownText(item.name)}
              </label>
            ))}
          </fieldset>
          <Field label="任务名称" required>
            <input value={form.title} maxLength={k_title_limit} placeholder="例如：晚自习巩固练习" disabled={saving} onChange={(event) => set('title', event.target.value)} />
          </Field>
          <Field label="任务内容" required>
            <textarea value={form.content} maxLength={k_content_limit} rows={6} disabled={saving} onChange={(event) => set('content', event.target.value)} />
          </Field>
          <fieldset className="task-composer-when" disabled={publishedEdit || saving}>
            <legend>发布时间</legend>
            <label>
              <input type="radio" name="task-when" checked={!form.scheduled} onChange={() => set('scheduled', false)} />
              立即发布
            </label>
            <label>
              <input type="radio" name="task-when" checked={form.scheduled} onChange={() => set('scheduled', true)} />
              定时发布
            </label>
          </fieldset>
          {form.scheduled && (
            <Field label="定时发布（北京时间）" required>
              <input type="datetime-local" value={form.publishAt} disabled={publishedEdit || saving} onChange={(event) => set('publishAt', event.target.value)} />
            </Field>
          )}
          <Field label="展示截止（北京时间）" required>
            <input type="datetime-local" value={form.endAt} disabled={saving} onChange={(event) => set('endAt', event.target.value)} />
          </Field>
          <Field label="练习倒计时（选填）" hint="分钟">
            <input inputMode="numeric" value={form.duration} placeholder="不设置" disabled={saving} onChange={(event) => set('duration', event.target.value)} />
          </Field>
          <Field label="关联课件（选填）">
            <select value={form.coursewareId} disabled={saving} onChange={(event) => set('coursewareId', event.target.value)}>
              <option value="">不关联</option>
              {coursewares.map(([id, title]) => (
                <option key={id} value={id}>
                  {title}
                </option>
              ))}
            </select>
          </Field>
          {others > 0 && <p className="task-composer-note">所选班级已有 {others} 项安排，新任务将共同展示。</p>}
          {error !== '' && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
        </form>
        <aside className="task-preview" aria-label="教室端效果">
          <h4>教室端效果</h4>
          <p className="task-meta">
            <span className="task-subject">{subject}</span> <span>{shownText(app.profile.name)}</span>
          </p>
          <h3>{form.title.trim() === '' ? '任务名称' : form.title}</h3>
          <p className="task-content">{form.content.trim() === '' ? '任务内容将在这里按行显示。' : form.content}</p>
          {form.duration.trim() !== '' && <p>{form.duration.trim()} 分钟练习</p>}
          <p>展示至 {endShown.ok ? shownTime(endShown.ms) : '—'}</p>
          <p className="task-preview-note">教室开始任务后再计时。其他老师的任务会一并保留。</p>
        </aside>
      </div>
    </Dialog>
  );
}
