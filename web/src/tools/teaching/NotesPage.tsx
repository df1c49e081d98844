// Memos and plans: the list with tabs, class filter and search, the editor, the done toggle
// and the delete confirmation, each change one at a time through the teaching data change.
import { useState, type ReactNode } from 'react';
import { SubjectPicker } from '../../classes/SubjectPicker';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Dialog } from '../../ui/Dialog';
import { EmptyState } from '../../ui/EmptyState';
import { ExpandableText } from '../../ui/ExpandableText';
import { Field } from '../../ui/Field';
import { beijingDate } from '../../lib/beijing-time';
import {
  classLabel,
  classOptions,
  filterNotes,
  k_left_class_mark,
  k_no_filter,
  k_status_labels,
  k_tabs,
  overdue,
  tabCounts,
  type NoteItem,
  type NotesFilter,
  type NotesKind,
} from './notes-view';
import { useEditingFlag, useOneChange, type TeachingPageHost } from './page-host';
import { ErrorLine } from './ErrorLine';

type Draft = Record<string, string | boolean>;

function draftOf(item: NoteItem): Draft {
  const out: Draft = {};
  for (const [key, value] of Object.entries(item)) if (typeof value === 'string' || typeof value === 'boolean') out[key] = value;
  return out;
}

export function NotesPage({ host, kind, syncBar }: { readonly host: TeachingPageHost; readonly kind: NotesKind; readonly syncBar?: ReactNode }) {
  const today = beijingDate(Date.now());
  const items = host.data.items as readonly NoteItem[];
  const [draft, setDraft] = useState<Draft | null>(null);
  const [deleting, setDeleting] = useState<NoteItem | null>(null);
  const [filter, setFilter] = useState<NotesFilter>(k_no_filter);
  const { busy, error, setError, run } = useOneChange(host);
  useEditingFlag(host, busy || draft != null || deleting != null);
  const memo = kind === 'memo';
  const noun = memo ? '备忘' : '教学计划';
  const addLabel = memo ? '添加备忘' : '新建计划';
  const noClass = !memo && host.classes.length === 0;
  const shown = filterNotes(items, kind, filter, host.classes);
  const counts = tabCounts(items, kind);

  const open = (value: Draft | null) => {
    setError('');
    setDraft(value);
  };
  const startNew = () =>
    open(
      memo
        ? { title: '', content: '', dueDate: today, done: false }
        : { title: '', classId: '', subject: host.defaultSubject ?? '', startDate: today, endDate: today, objective: '', content: '', status: 'draft' },
    );
  const save = async () => {
    if (draft != null && (await run('save', draft))) setDraft(null);
  };
  const set = (name: string, value: string | boolean) => setDraft({ ...draft!, [name]: value });
  const text = (name: string, label: string, limit: number, placeholder?: string, required = false) => (
    <Field label={label} required={required}>
      <input value={String(draft?.[name] ?? '')} maxLength={limit} placeholder={placeholder} onChange={(event) => set(name, event.target.value)} />
    </Field>
  );
  const area = (name: string, label: string, limit: number, placeholder: string, required = false) => (
    <Field label={label} required={required}>
      <textarea value={String(draft?.[name] ?? '')} maxLength={limit} placeholder={placeholder} onChange={(event) => set(name, event.target.value)} />
    </Field>
  );
  const date = (name: string, label: string) => (
    <Field label={label}>
      <input type="date" value={String(draft?.[name] ?? '')} onChange={(event) => set(name, event.target.value)} />
    </Field>
  );
  const editedItem = draft?.id != null ? items.find((item) => item.id === draft.id) : undefined;
  const leftClass = editedItem != null && !host.classes.some((entry) => entry.id === editedItem.classId) && typeof editedItem.classId === 'string' && editedItem.classId !== '';
  const addButton = (
    <Button variant="primary" disabled={noClass} onClick={startNew}>
      {addLabel}
    </Button>
  );

  if (!memo && noClass && items.length === 0) {
    return (
      <div className="teaching-notes">
        {syncBar}
        <EmptyState title="先加入任教班级" description="请使用左侧“加入班级”，再添加本班教学安排。教学备忘录无需加入班级即可使用。" />
      </div>
    );
  }

  return (
    <div className="teaching-notes">
      {syncBar}
      <div className="teaching-toolbar">
        {host.close != null && (
          <Button variant="ghost" icon="arrow-left" onClick={host.close}>
            返回教学工具
          </Button>
        )}
        <div role="tablist">
          {k_tabs[kind].map(([tab, label]) => (
            <Button key={tab} role="tab" aria-selected={filter.tab === tab} variant={filter.tab === tab ? 'primary' : 'secondary'} onClick={() => setFilter({ ...filter, tab })}>
              {label} {counts[tab]}
            </Button>
          ))}
        </div>
        {!memo && (
          <select className="kit-control kit-filter" aria-label="班级" value={filter.classId} onChange={(event) => setFilter({ ...filter, classId: event.target.value })}>
            <option value="">全部班级</option>
            {classOptions(items, host.classes).map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        )}
        <input type="search" className="kit-control kit-search" aria-label="搜索" placeholder="搜索标题或内容…" value={filter.search} onChange={(event) => setFilter({ ...filter, search: event.target.value })} />
        {addButton}
      </div>
      {draft == null && <ErrorLine message={error} />}
      {items.length === 0 ? (
        <EmptyState title={memo ? '暂无备忘' : '暂无教学计划'} description={memo ? '点击“添加备忘”记录待办。' : '点击“新建计划”添加教学安排。'} action={addButton} />
      ) : shown.length === 0 ? (
        <EmptyState
          title="没有符合条件的记录"
          description="可以调整筛选条件，或清除关键词再试。"
          action={<Button onClick={() => setFilter(k_no_filter)}>清除筛选</Button>}
        />
      ) : (
        <ul className="notes-list">
          {shown.map((item) => (
            <li key={item.id} className="notes-item" data-done={item.done === true}>
              <div className="notes-item-head">
                {memo && (
                  <input
                    type="checkbox"
                    aria-label={item.title}
                    checked={item.done === true}
                    disabled={busy}
                    onChange={() => void run('save', { ...item, done: item.done !== true })}
                  />
                )}
                <strong>{item.title}</strong>
                <span className="notes-status">{memo ? (item.done === true ? '已完成' : '待完成') : k_status_labels[String(item.status)]}</span>
              </div>
              {memo ? (
                <>
                  {item.dueDate !== '' && item.dueDate != null && (
                    <span className="notes-due">
                      {String(item.dueDate)}
                      {overdue(item, today) && ' · 已逾期'}
                    </span>
                  )}
                  <ExpandableText text={String(item.content ?? '') || '暂无备注'} />
                </>
              ) : (
                <>
                  <span className="notes-meta">
                    {classLabel(item, host.classes)} · {String(item.subject)} · {String(item.startDate)} — {String(item.endDate)}
                  </span>
                  <ExpandableText boldPrefix="教学目标 " text={String(item.objective ?? '')} />
                  {String(item.content ?? '') !== '' && (
                    <details>
                      <summary>查看教学安排</summary>
                      <ExpandableText text={String(item.content)} />
                    </details>
                  )}
                </>
              )}
              <div className="notes-actions">
                <Button onClick={() => open(draftOf(item))}>编辑</Button>
                <Button variant="danger" aria-label={`删除${item.title}`} onClick={() => setDeleting(item)}>
                  删除
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {draft != null && (
        <Dialog
          title={`${draft.id != null ? '编辑' : '添加'}${noun}`}
          subtitle="个人计划，不自动发布"
          onClose={busy ? undefined : () => open(null)}
          footer={
            <>
              <Button disabled={busy} onClick={() => open(null)}>
                取消
              </Button>
              <Button variant="primary" loading={busy} onClick={() => void save()}>
                保存{memo ? '备忘' : '计划'}
              </Button>
            </>
          }
        >
          <div className="notes-editor">
            {memo ? (
              <>
                {text('title', '事项标题', 80, '例如：准备下周的函数练习', true)}
                {area('content', '备注（选填）', 3000, '写下需要准备的内容或注意事项…')}
                {date('dueDate', '待办日期（选填）')}
                <label>
                  <input type="checkbox" checked={draft.done === true} onChange={(event) => set('done', event.target.checked)} />
                  已完成
                </label>
              </>
            ) : (
              <>
                {text('title', '计划名称', 80, '例如：第一章集合单元教学计划', true)}
                <Field label="任教班级" required>
                  <select value={String(draft.classId ?? '')} onChange={(event) => set('classId', event.target.value)}>
                    <option value="">请选择班级</option>
                    {host.classes.map((entry) => (
                      <option key={entry.id} value={entry.id}>
                        {entry.name}
                      </option>
                    ))}
                    {leftClass && (
                      <option value={String(editedItem.classId)}>
                        {String(editedItem.className)}
                        {k_left_class_mark}
                      </option>
                    )}
                  </select>
                </Field>
                <SubjectPicker label="学科" value={String(draft.subject ?? '')} onChange={(subject) => set('subject', subject)} subjects={host.subjects?.own ?? []} onCreate={host.subjects?.create} required />
                {date('startDate', '开始日期')}
                {date('endDate', '结束日期')}
                {area('objective', '教学目标', 1500, '本阶段希望学生理解或掌握什么？', true)}
                {area('content', '教学安排（选填）', 5000, '整理课时、教学内容与练习安排…')}
                <Field label="计划状态">
                  <select value={String(draft.status ?? 'draft')} onChange={(event) => set('status', event.target.value)}>
                    {Object.entries(k_status_labels).map(([value, label]) => (
                      <option key={value} value={value}>
                        {label}
                      </option>
                    ))}
                  </select>
                </Field>
              </>
            )}
            <ErrorLine message={error} />
          </div>
        </Dialog>
      )}
      {deleting != null && (
        <ConfirmDialog
          title="确认删除这条资料？"
          text={`将删除“${deleting.title}”，此操作不能撤销。班级和其他教学资料不受影响。`}
          confirmLabel="确认删除"
          onConfirm={async () => {
            await host.change(host.data.revision, 'delete', { id: deleting.id });
          }}
          onClose={() => setDeleting(null)}
        />
      )}
    </div>
  );
}

