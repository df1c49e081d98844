// Memos and plans: the list in document order with add, edit-free toggle and delete.
import { useState } from 'react';
import { Button } from '../../ui/Button';
import { beijingToday } from './dates';
import { useOneChange, type TeachingPageHost } from './TimetablePage';

type Item = Readonly<Record<string, unknown>> & { readonly id: string; readonly title: string };

const k_status_labels: Record<string, string> = { draft: '待开始', active: '进行中', done: '已完成' };

export function NotesPage({ host, kind }: { readonly host: TeachingPageHost; readonly kind: 'memo' | 'plan' }) {
  const today = beijingToday(Date.now());
  const items = host.data.items as readonly Item[];
  const [editing, setEditing] = useState<Record<string, string> | null>(null);
  const [deleting, setDeleting] = useState<Item | null>(null);
  const { busy, error, run } = useOneChange(host, () => editing != null || deleting != null);
  const noun = kind === 'memo' ? '备忘' : '教学计划';

  const open = (value: Record<string, string> | null) => {
    setEditing(value);
    host.setEditing(value != null);
  };
  const startNew = () =>
    open(
      kind === 'memo'
        ? { title: '', content: '', dueDate: today }
        : { title: '', classId: '', subject: host.defaultSubject ?? '', startDate: today, endDate: today, objective: '', content: '', status: 'draft' },
    );
  const save = async () => {
    if (editing == null) return;
    const payload = kind === 'memo' ? { ...editing, done: false } : editing;
    if (await run('save', payload)) open(null);
  };

  const field = (name: string, label: string) => (
    <label key={name}>
      {label}
      <input value={editing?.[name] ?? ''} onChange={(event) => setEditing({ ...editing!, [name]: event.target.value })} />
    </label>
  );

  return (
    <div className="teaching-notes">
      <div className="teaching-toolbar">
        <Button variant="primary" disabled={kind === 'plan' && host.classes.length === 0} onClick={startNew}>
          {kind === 'memo' ? '添加备忘' : '新建计划'}
        </Button>
      </div>
      {error !== '' && editing == null && (
        <p className="teaching-error" role="alert">
          {error}
        </p>
      )}
      {items.length === 0 && kind === 'plan' && host.classes.length === 0 ? (
        <p className="teaching-empty">先加入任教班级</p>
      ) : items.length === 0 ? (
        <p className="teaching-empty">{kind === 'memo' ? '暂无备忘' : '暂无教学计划'}</p>
      ) : (
        <ul className="notes-list">
          {items.map((item) => (
            <li key={item.id} data-done={item.done === true}>
              {kind === 'memo' && (
                <input
                  type="checkbox"
                  aria-label={item.title}
                  checked={item.done === true}
                  disabled={busy}
                  onChange={() => void run('save', { ...item, done: item.done !== true })}
                />
              )}
              <strong>{item.title}</strong>
              {kind === 'memo' ? (
                <span>
                  {item.done === true ? '已完成' : '待完成'}
                  {item.dueDate !== '' && ` ${String(item.dueDate)}`}
                  {item.done !== true && item.dueDate !== '' && String(item.dueDate) < today && ' · 已逾期'}
                </span>
              ) : (
                <span>
                  {k_status_labels[String(item.status)]} · {host.classes.find((c) => c.id === item.classId)?.name ?? `${String(item.className)}（已退出）`} · {String(item.subject)} ·{' '}
                  {String(item.startDate)} — {String(item.endDate)}
                </span>
              )}
              <Button
                onClick={() => {
                  setDeleting(item);
                  host.setEditing(true);
                }}
              >
                删除
              </Button>
            </li>
          ))}
        </ul>
      )}
      {editing != null && (
        <div role="dialog" aria-label={`添加${noun}`} className="notes-editor">
          <h3>添加{noun}</h3>
          <p>个人计划，不自动发布</p>
          {kind === 'memo' ? (
            <>
              {field('title', '事项标题')}
              {field('content', '备注（选填）')}
              {field('dueDate', '待办日期（选填）')}
            </>
          ) : (
            <>
              {field('title', '计划名称')}
              <label>
                任教班级
                <select value={editing.classId} onChange={(event) => setEditing({ ...editing, classId: event.target.value })}>
                  <option value="">请选择班级</option>
                  {host.classes.map((item) => (
                    <option key={item.id} value={item.id}>
                      {item.name}
                    </option>
                  ))}
                </select>
              </label>
              {field('subject', '学科')}
              {field('startDate', '开始日期')}
              {field('endDate', '结束日期')}
              {field('objective', '教学目标')}
              {field('content', '教学安排（选填）')}
            </>
          )}
          {error !== '' && <p role="alert">{error}</p>}
          <Button onClick={() => open(null)}>取消</Button>
          <Button variant="primary" disabled={busy} onClick={() => void save()}>
            保存{kind === 'memo' ? '备忘' : '计划'}
          </Button>
        </div>
      )}
      {deleting != null && (
        <div role="dialog" aria-label="确认删除这条资料？" className="notes-editor">
          <h3>确认删除这条资料？</h3>
          <p>将删除“{deleting.title}”，此操作不能撤销。班级和其他教学资料不受影响。</p>
          <Button
            onClick={() => {
              setDeleting(null);
              host.setEditing(false);
            }}
          >
            取消
          </Button>
          <Button
            variant="danger"
            disabled={busy}
            onClick={async () => {
              if (await run('delete', { id: deleting.id })) {
                setDeleting(null);
                host.setEditing(false);
              }
            }}
          >
            确认删除
          </Button>
        </div>
      )}
    </div>
  );
}
