// The students view of a teacher: the active class's roster with search, status filter, pages
// and selection, and every roster change behind its dialog. Changes go through the class store
// with the revision seen when their dialog opened; pupils' data is entered only after the
// protection notice was acknowledged.
import { useContext, useMemo, useState, useSyncExternalStore } from 'react';
import type { ViewProps } from '../../app/registry';
import type { AppObject } from '../../app/app-object';
import { LazyModulesContext } from '../../app/lazy-modules';
import { k_msg_roster_stale, type Erasure } from '../../data/class-store';
import { emptyRoster } from '../../data/school-state';
import type { ClassRecord, RosterHistoryEntry, RosterRecord } from '../../data/service-records';
import { shortTimeLabel } from '../../lib/time-label';
import { ImportDialog } from '../../roster/ImportDialog';
import { readStudents, type Student } from '../../roster/rules';
import { rosterChangeRefusal } from '../../roster/saving';
import { downloadRosterWorkbook, exportFileName } from '../../roster/workbook';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { EmptyState } from '../../ui/EmptyState';
import { Icon } from '../../ui/Icon';
import { MoreActionsMenu } from '../../ui/MoreActionsMenu';
import { Pager, usePagedList } from '../../ui/Pager';
import { shownFailure } from '../../ui/redact';
import { callDialog } from './call-entry';
import { HistoryDialog } from './HistoryDialog';
import { gateFailureText, k_msg_notice_cancelled, PrivacyGate } from './privacy-gate';
import { PrivacyNoticeDialog } from './PrivacyNoticeDialog';
import { StudentDialog } from './StudentDialog';
import {
  avatarText,
  filterStudents,
  headerSelection,
  k_erased_notice,
  k_label_add,
  k_label_clear,
  k_label_deactivate,
  k_label_edit,
  k_label_reactivate,
  k_saved_notice,
  keepActive,
  shownField,
  shownName,
  statusLabel,
  toggleAll,
  type StatusChoice,
} from './students-view';
import { shownText } from '../../ui/shown-text';
import './students.css';

const k_erase_text =
  '此操作不可恢复，会删除名单中的信息、该学生的宠物和成长记录、相关名单快照及包含该学生的整条呼叫记录；包含该学生的未结束宠物活动会取消并退回购买粮食。同班无法关联学生的旧呼叫也会清理，批量呼叫的其他接收人历史可能受影响。联网设备同步清理，离线缓存和隔离备份按保护规则处理。手工导出的表格需由学校或教师清理。';

type OpenDialog =
  | { readonly kind: 'edit'; readonly student: Student | null; readonly revision: number }
  | { readonly kind: 'toggle'; readonly student: Student; readonly revision: number }
  | { readonly kind: 'clear'; readonly revision: number }
  | { readonly kind: 'history' }
  | { readonly kind: 'restore'; readonly entry: RosterHistoryEntry; readonly revision: number }
  | { readonly kind: 'erase'; readonly student: Student | null; readonly revision: number }
  | { readonly kind: 'import'; readonly revision: number };

interface NoticeRequest {
  readonly resolve: () => void;
  readonly reject: (error: Error) => void;
}

export function StudentsPage({ app }: ViewProps) {
  const state = useSyncExternalStore(app.school.subscribe, app.school.getSnapshot);
  if (app.mode !== 'teacher') return null;
  const classInfo = app.classes.find((item) => item.id === app.activeClassId) ?? app.classes[0];
  if (classInfo == null) {
    return (
      <EmptyState
        icon="users"
        title="先加入任教班级"
        description="学生名单属于班级，加入后即可查看和维护。"
        action={
          <Button variant="primary" icon="plus" onClick={() => app.showModal({ type: 'join' })}>
            加入班级
          </Button>
        }
      />
    );
  }
  // A new class is a new page: its search, selection and acknowledgement start afresh.
  return <ClassStudents key={classInfo.id} app={app} classInfo={classInfo} roster={state.rosters[classInfo.id] ?? emptyRoster()} />;
}

interface ClassStudentsProps {
  readonly app: AppObject;
  readonly classInfo: ClassRecord;
  readonly roster: RosterRecord;
}

function ClassStudents({ app, classInfo, roster }: ClassStudentsProps) {
  const { spreadsheet } = useContext(LazyModulesContext);
  const gate = useMemo(() => new PrivacyGate(app.api), [app.api]);
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState<StatusChoice>('active');
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [notice, setNotice] = useState<NoticeRequest | null>(null);
  const [exporting, setExporting] = useState(false);
  const className = shownText(classInfo.name);

  const students = useMemo(() => readStudents(roster.students), [roster.students]);
  const selected = useMemo(() => keepActive(picked, students), [picked, students]);
  const listed = useMemo(() => filterStudents(students, search, status), [students, search, status]);
  const paged = usePagedList(listed, JSON.stringify([classInfo.id, search, status]));
  const activeCount = students.filter((student) => student.active).length;
  const header = headerSelection(listed, selected);
  const classId = classInfo.id;
  const teacherId = app.profile.id;

  const askTeacher = () =>
    new Promise<void>((resolve, reject) => {
      setNotice({ resolve, reject });
    });
  const acknowledge = () => gate.ensure(teacherId, askTeacher);

  // Add, edit and import open only after the acknowledgement; its failure is a toast.
  const openGuarded = async (next: OpenDialog) => {
    try {
      await acknowledge();
      setDialog(next);
    } catch (error) {
      app.notify(gateFailureText(error));
    }
  };

  const saveChange = async (change: (list: readonly Student[]) => readonly Student[], label: string, revision: number) => {
    const stored = app.school.rosterOf(classId);
    if (stored.revision !== revision) throw new Error(k_msg_roster_stale);
    const before = readStudents(stored.students);
    const result = change(before);
    const refusal = rosterChangeRefusal(before, result);
    if (refusal != null) throw refusal;
    if (result.length > 0) await acknowledge();
    await app.school.saveRoster(classId, revision, change, label);
    app.notify(k_saved_notice);
  };

  const erase = async (erasure: Erasure, revision: number) => {
    await app.school.eraseStudents(classId, revision, erasure);
    setPicked(new Set());
    app.notify(k_erased_notice);
  };

  const exportRoster = async () => {
    setExporting(true);
    try {
      await downloadRosterWorkbook(
        students.filter((student) => student.active),
        spreadsheet,
        exportFileName(className),
      );
    } catch (error) {
      app.notify(`导出失败：${shownFailure(error)}`, 'failure');
    } finally {
      setExporting(false);
    }
  };

  const turnPage = (page: number) => {
    paged.setPage(page);
    document.querySelector('main.content')?.scrollTo({ top: 0 });
  };

  const toggleOne = (id: string) =>
    setPicked((current) => {
      const next = new Set(keepActive(current, students));
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const revision = roster.revision;
  return (
    <section className="students-page" aria-label="学生名单">
      <div className="students-toolbar">
        <div className="students-search">
          <Icon name="search" size={17} />
          <input
            type="search"
            aria-label="搜索学生"
            placeholder="搜索姓名、学号或小组…"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search !== '' ? (
            <button type="button" className="students-search-clear" aria-label="清除学生搜索" onClick={() => setSearch('')}>
              <Icon name="x" size={15} />
            </button>
          ) : null}
        </div>
        <select
          aria-label="学生状态"
          value={status}
          onChange={(event) => {
            setStatus(event.target.value as StatusChoice);
            setPicked(new Set());
          }}
        >
          {(['active', 'inactive', 'all'] as const).map((choice) => (
            <option key={choice} value={choice}>
              {statusLabel(choice, activeCount)}
            </option>
          ))}
        </select>
        <div className="students-toolbar-actions">
          <Button icon="file-up" onClick={() => void openGuarded({ kind: 'import', revision })}>
            导入名单
          </Button>
          <Button variant="primary" icon="user-plus" onClick={() => void openGuarded({ kind: 'edit', student: null, revision })}>
            添加学生
          </Button>
          <MoreActionsMenu>
            <button type="button" role="menuitem" onClick={() => setDialog({ kind: 'history' })}>
              <Icon name="history" size={16} />
              修改记录
            </button>
            <button type="button" role="menuitem" disabled={exporting} aria-busy={exporting || undefined} onClick={() => void exportRoster()}>
              <Icon name={exporting ? 'loader-circle' : 'download'} size={16} className={exporting ? 'icon-spin' : undefined} />
              导出
            </button>
            <button type="button" role="menuitem" disabled={students.length === 0} onClick={() => setDialog({ kind: 'clear', revision })}>
              <Icon name="eraser" size={16} />
              清空名单（可恢复）
            </button>
            <button type="button" role="menuitem" onClick={() => setDialog({ kind: 'erase', student: null, revision })}>
              <Icon name="trash-2" size={16} />
              删除全部学生信息
            </button>
          </MoreActionsMenu>
        </div>
      </div>

      {selected.size > 0 ? (
        <div className="students-selection" role="status">
          <span>已选择 {selected.size} 位同学</span>
          <Button variant="primary" icon="megaphone" onClick={() => app.showModal(callDialog(classInfo, [...selected]))}>
            呼叫所选学生
          </Button>
          <Button variant="ghost" onClick={() => setPicked(new Set())}>
            取消选择
          </Button>
        </div>
      ) : null}

      {listed.length === 0 ? (
        search.trim() !== '' ? (
          <EmptyState icon="search" title="没有找到这位同学" description="可以试试姓名、班内学号或小组。" action={<Button onClick={() => setSearch('')}>清除搜索</Button>} />
        ) : status === 'inactive' ? (
          <EmptyState icon="user-x" title="暂无停用学生" description="停用的学生会显示在这里，可切换到在班学生查看当前名单。" />
        ) : (
          <EmptyState
            icon="users"
            title="暂无学生"
            description="添加学生，或从 Excel 导入本班名单。"
            action={<Button onClick={() => void openGuarded({ kind: 'import', revision })}>导入学生名单</Button>}
          />
        )
      ) : (
        <table className="data-table students-table">
          <thead>
            <tr>
              <th scope="col" className="students-check">
                <input
                  type="checkbox"
                  aria-label="选择所有筛选结果中的在班学生"
                  checked={header.checked}
                  disabled={header.disabled}
                  onChange={() => setPicked(toggleAll(listed, selected))}
                />
              </th>
              <th scope="col">学生姓名</th>
              <th scope="col">班内学号</th>
              <th scope="col">小组</th>
              <th scope="col">状态</th>
              <th scope="col">操作</th>
            </tr>
          </thead>
          <tbody>
            {paged.items.map((student) => (
              <tr key={student.id} className={student.active ? undefined : 'is-inactive'}>
                <td className="students-check">
                  <input
                    type="checkbox"
                    aria-label={`选择${shownName(student)}`}
                    checked={selected.has(student.id)}
                    disabled={!student.active}
                    onChange={() => toggleOne(student.id)}
                  />
                </td>
                <td>
                  <span className="students-name">
                    <span className="students-avatar" aria-hidden="true">
                      {avatarText(student.name)}
                    </span>
                    {student.name !== '' ? student.name : <span className="students-name-unread">{shownName(student)}</span>}
                  </span>
                </td>
                <td>{shownField(student, 'number', '未填写')}</td>
                <td>{shownField(student, 'group', '未分组')}</td>
                <td>{student.active ? '在班' : '已停用'}</td>
                <td>
                  <div className="students-row-actions">
                    <Button variant="ghost" disabled={!student.active} onClick={() => app.showModal(callDialog(classInfo, [student.id]))}>
                      呼叫
                    </Button>
                    <Button variant="ghost" aria-label={`编辑${shownName(student)}`} onClick={() => void openGuarded({ kind: 'edit', student, revision })}>
                      编辑
                    </Button>
                    <Button variant="ghost" aria-label={`删除${shownName(student)}的信息`} onClick={() => setDialog({ kind: 'erase', student, revision })}>
                      删除
                    </Button>
                    <Button variant="ghost" aria-label={`${student.active ? '停用' : '恢复'}${shownName(student)}`} onClick={() => setDialog({ kind: 'toggle', student, revision })}>
                      {student.active ? '停用' : '恢复'}
                    </Button>
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      <Pager label="学生名单分页" page={paged.page} pageCount={paged.pageCount} total={paged.total} onPage={turnPage} />

      <footer className="students-footer">
        <span>{roster.updatedAt != null ? `${shownText(roster.updatedBy)} · ${shortTimeLabel(roster.updatedAt)} 更新` : '示例名单'}</span>
        <span>
          共 {listed.length} 位 · 名单版本 V{revision}
        </span>
      </footer>

      {dialog?.kind === 'edit' ? (
        <StudentDialog
          student={dialog.student}
          newId={() => crypto.randomUUID()}
          onClose={() => setDialog(null)}
          onSave={(student) =>
            saveChange(
              (list) => (dialog.student == null ? [...list, student] : list.map((item) => (item.id === student.id ? student : item))),
              dialog.student == null ? k_label_add : k_label_edit,
              dialog.revision,
            )
          }
        />
      ) : null}
      {dialog?.kind === 'toggle' ? (
        <ConfirmDialog
          title={dialog.student.active ? '停用这位学生？' : '恢复这位学生？'}
          text={
            dialog.student.active
              ? `${shownName(dialog.student)}将从在班名单移至“已停用学生”，呼叫历史保留。`
              : `恢复后，${shownName(dialog.student)}可以再次被呼叫。`
          }
          confirmLabel={dialog.student.active ? '确认停用' : '确认恢复'}
          onClose={() => setDialog(null)}
          onConfirm={() =>
            saveChange(
              (list) => list.map((item) => (item.id === dialog.student.id ? { ...item, active: !dialog.student.active } : item)),
              dialog.student.active ? k_label_deactivate : k_label_reactivate,
              dialog.revision,
            )
          }
        />
      ) : null}
      {dialog?.kind === 'clear' ? (
        <ConfirmDialog
          title="清空本班学生名单？"
          text={`此操作会暂时清空 ${className} 的名单，仍保存姓名和修改记录。30 天内且最近 20 次修改可恢复；若需删除个人信息，请使用“删除学生信息”。`}
          requiredText={className}
          confirmLabel="确认清空名单"
          onClose={() => setDialog(null)}
          onConfirm={() => saveChange(() => [], k_label_clear, dialog.revision)}
        />
      ) : null}
      {dialog?.kind === 'history' ? (
        <HistoryDialog
          history={roster.history}
          onClose={() => setDialog(null)}
          onRestore={(entry) => setDialog({ kind: 'restore', entry, revision: roster.revision })}
        />
      ) : null}
      {dialog?.kind === 'restore' ? (
        <ConfirmDialog
          title="恢复这次修改前的名单？"
          text={`当前名单将恢复为修改前的 ${dialog.entry.studentCount ?? 0} 位学生。呼叫历史保留，此次恢复也会生成新的修改记录。`}
          confirmLabel="确认恢复"
          danger={false}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await acknowledge();
            await app.school.restoreRoster(classId, dialog.entry.id, dialog.revision);
            app.notify(k_saved_notice);
          }}
        />
      ) : null}
      {dialog?.kind === 'erase' ? (
        <ConfirmDialog
          title={dialog.student != null ? '删除这位学生的信息？' : '删除全部学生信息？'}
          text={k_erase_text}
          confirmLabel="确认删除学生信息"
          {...(dialog.student == null ? { requiredText: className } : {})}
          onClose={() => setDialog(null)}
          onConfirm={() => erase(dialog.student != null ? { studentIds: [dialog.student.id] } : { all: true }, dialog.revision)}
        />
      ) : null}
      {dialog?.kind === 'import' ? (
        <ImportDialog
          classInfo={classInfo}
          students={students}
          revision={dialog.revision}
          onClose={() => setDialog(null)}
          onSave={(change, label, revision) => saveChange(change, label, revision)}
        />
      ) : null}
      {notice != null ? (
        <PrivacyNoticeDialog
          onAccept={async () => {
            await gate.accept();
            setNotice(null);
            notice.resolve();
          }}
          onCancel={() => {
            setNotice(null);
            notice.reject(new Error(k_msg_notice_cancelled));
          }}
        />
      ) : null}
    </section>
  );
}
