// The teaching pages over the real rules: each change goes through the same apply the tool
// store runs, and the page shows the document it returns. The clock is Wednesday 2026-09-09
// in Beijing, so the shown week runs from Monday 2026-09-07.
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PersonalDocument } from '../framework/operations';
import { k_tool_rules } from '../framework/rules';
import TeachingTools from '../TeachingTools';

const k_classes = [
  { id: 'c1', name: '初一(1)班' },
  { id: 'c2', name: '初一(2)班' },
];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(Date.UTC(2026, 8, 9, 2));
});
afterEach(() => vi.useRealTimers());

interface HarnessProps {
  readonly pluginId: string;
  readonly editing?: (value: boolean) => void;
  readonly initial?: PersonalDocument;
  readonly classes?: readonly { id: string; name: string }[];
}

function Harness({ pluginId, editing = () => {}, initial = { revision: 0, items: [] }, classes = k_classes }: HarnessProps) {
  const [data, setData] = useState<PersonalDocument>(initial);
  const rules = k_tool_rules.teaching![pluginId]!;
  const host = {
    pluginId,
    data,
    classes,
    teacherName: '张老师',
    defaultSubject: '数学',
    syncStatus: { status: 'synced', message: '' },
    backupAvailable: false,
    sync: async () => {},
    resolveSync: async () => {},
    restoreBackup: async () => {},
    setEditing: editing,
    change: async (revision: number, operation: string, payload: unknown) => {
      const current = rules.normalise?.(data) ?? data;
      if (revision !== current.revision) throw new Error('资料已在其他窗口更新，请关闭编辑窗口后重试。');
      const next = { ...rules.apply(current, operation, payload, classes, Date.now()), revision: revision + 1 };
      act(() => setData(next));
      return next;
    },
  };
  return <TeachingTools host={host} />;
}

const grid = () => screen.getByRole('table', { name: '我的课表 · 所有任教班级' });
// The cell of a period row (by its label) on a weekday (0 Monday).
const cell = (label: RegExp, day: number) => {
  // Found by the row's head text: role queries by name over the whole grid are slow in jsdom.
  const row = within(grid()).getByText(label, { selector: 'th' }).closest('tr')!;
  const box = within(row).getAllByRole('cell')[day]!;
  return within(box).queryByRole('button') ?? box;
};

function lesson(id: string, day: number, slotId: string, extra: Record<string, unknown> = {}) {
  return { id, createdAt: 1, updatedAt: 1, classId: 'c1', className: '初一(1)班', subject: '数学', day, slotId, weekPattern: 'all', location: '', ...extra };
}

function timetable(items: unknown[], settings: Record<string, unknown> = {}): PersonalDocument {
  return { revision: 1, items, settings: { anchorMonday: '2026-09-07', ...settings } } as PersonalDocument;
}

// Each journey renders the whole week grid many times; a loaded machine needs more than the
// default five seconds.
describe('timetable grid and editor', () => {
  it('fills three selected cells in one batch, then leaves batch mode', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" />);
    await user.click(screen.getByRole('button', { name: '批量排课' }));
    for (const day of [0, 1, 2]) await user.click(cell(/^上午 1/, day));
    expect(screen.getByText('已选择 3 个时段')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '批量填写' }));
    const editor = screen.getByRole('dialog', { name: '批量排课' });
    expect(within(editor).getByText('周一上午 1、周二上午 1、周三上午 1')).toBeTruthy();
    await user.selectOptions(within(editor).getByRole('combobox', { name: '重复规则' }), 'odd');
    await user.click(within(editor).getByRole('button', { name: '应用到课表' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(within(grid()).getAllByText('单周')).toHaveLength(3);
    expect(screen.getByRole('button', { name: '批量排课' })).toBeTruthy();
    expect(screen.getByText(/本周计划 3 节正课/)).toBeTruthy();
  });

  it('gives one lesson a substitute for this date only, and restores it with a second click', async () => {
    const user = userEvent.setup();
    const editing = vi.fn();
    render(<Harness pluginId="teaching.timetable" initial={timetable([lesson('mon', 1, 'am1')])} editing={editing} />);
    await user.click(cell(/^上午 1/, 0));
    expect(editing).toHaveBeenLastCalledWith(true);
    const editor = screen.getByRole('dialog', { name: '修改课程' });
    expect(within(editor).getByText('只影响 2026-09-07 这节课')).toBeTruthy();
    await user.click(within(editor).getByRole('radio', { name: '其他老师代课' }));
    await user.click(within(editor).getByRole('button', { name: '仅保存本次' }));
    expect(within(editor).getByRole('alert').textContent).toBe('请填写本次代课教师的姓名。');
    await user.type(within(editor).getByRole('textbox', { name: /代课教师姓名/ }), '王老师');
    await user.click(within(editor).getByRole('button', { name: '仅保存本次' }));
    expect(within(cell(/^上午 1/, 0)).getByText('王老师代课 · 仅本次')).toBeTruthy();
    expect(editing).toHaveBeenLastCalledWith(false);
    // A substitute's lesson is not the teacher's own.
    expect(screen.getByText(/本周计划 0 节正课/)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '下一周' }));
    expect(within(cell(/^上午 1/, 0)).getByText('每周')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '上一周' }));

    await user.click(cell(/^上午 1/, 0));
    const again = screen.getByRole('dialog', { name: '修改课程' });
    await user.click(within(again).getByRole('button', { name: '恢复本次原安排' }));
    await user.click(within(again).getByRole('button', { name: '确认操作' }));
    expect(within(cell(/^上午 1/, 0)).getByText('每周')).toBeTruthy();
  });

  it('refuses a one-off change of a confirmed lesson in the editor, leaving the lesson as it was', async () => {
    const user = userEvent.setup();
    const confirmed = { date: '2026-09-07', slotId: 'am1', classId: 'c1', className: '初一(1)班', subject: '数学', kind: 'regular' };
    render(<Harness pluginId="teaching.timetable" initial={timetable([lesson('mon', 1, 'am1')], { confirmations: [confirmed] })} />);
    await user.click(cell(/^上午 1/, 0));
    const editor = screen.getByRole('dialog', { name: '修改课程' });
    await user.selectOptions(within(editor).getByRole('combobox', { name: '任教班级' }), 'c2');
    await user.click(within(editor).getByRole('button', { name: '仅保存本次' }));
    expect(within(editor).getByRole('alert').textContent).toBe('这节课已有已上记录。请先在课时统计中撤销确认，再修改本次安排。');
    expect(within(cell(/^上午 1/, 0)).getByText('初一(1)班')).toBeTruthy();
  });

  it('cancels a day and moves its lessons to Saturday, where the make-up takes its own lesson', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" initial={timetable([lesson('tue', 2, 'am1')], { showWeekend: false })} />);
    await user.click(screen.getByRole('button', { name: '停课与补课' }));
    const dialog = screen.getByRole('dialog', { name: '停课与补课' });
    const cancel = within(dialog).getByRole('region', { name: '停课' });
    await user.clear(within(cancel).getByLabelText('开始日期'));
    await user.type(within(cancel).getByLabelText('开始日期'), '2026-09-08');
    await user.clear(within(cancel).getByLabelText('结束日期'));
    await user.type(within(cancel).getByLabelText('结束日期'), '2026-09-08');
    await user.click(within(cancel).getByRole('button', { name: '添加停课范围' }));
    expect(within(cancel).getByText(/2026-09-08 早读 → 2026-09-08 晚自习 3/)).toBeTruthy();

    const source = within(dialog).getByRole('group', { name: '原课程' });
    await user.clear(within(source).getByLabelText('日期'));
    await user.type(within(source).getByLabelText('日期'), '2026-09-08');
    await user.selectOptions(within(source).getByLabelText('到'), 'am2');
    await user.click(within(dialog).getByRole('button', { name: '添加补课安排' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('原课程和补课时段的节数必须相同。');
    await user.selectOptions(within(within(dialog).getByRole('group', { name: '补到' })).getByLabelText('到'), 'am2');
    await user.click(within(dialog).getByRole('button', { name: '添加补课安排' }));
    expect(within(dialog).getByText(/2026-09-08 上午 1至上午 2 → 2026-09-12 上午 1至上午 2 · 2 节 · 1 节待填写/)).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '完成' }));

    expect(screen.getByRole('columnheader', { name: /周二 9\/8 停课/ })).toBeTruthy();
    expect(screen.getByRole('columnheader', { name: /周六 9\/12 补 2 节/ })).toBeTruthy();
    expect(within(grid()).getAllByTitle('2026-09-08 上午 1已停课')).toHaveLength(1);
    await user.click(cell(/^上午 2/, 5));
    const editor = screen.getByRole('dialog', { name: '填写补课' });
    expect(within(editor).getByText('原时段尚未排课，可直接填写这节补课。')).toBeTruthy();
    await user.selectOptions(within(editor).getByRole('combobox', { name: '任教班级' }), 'c2');
    await user.click(within(editor).getByRole('button', { name: '保存这节补课' }));
    expect(within(cell(/^上午 2/, 5)).getByText('初一(2)班')).toBeTruthy();
    expect(within(cell(/^上午 1/, 5)).getByText('初一(1)班')).toBeTruthy();
  });

  it('renames a period and refuses to hide an afternoon period a lesson sits in', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" initial={timetable([lesson('pm3', 1, 'pm3')])} />);
    await user.click(screen.getByRole('button', { name: '时段设置' }));
    const dialog = screen.getByRole('dialog', { name: '时段设置' });
    const afternoon = within(dialog).getByRole('spinbutton', { name: /下午正课/ });
    await user.clear(afternoon);
    await user.type(afternoon, '2');
    await user.click(within(dialog).getByRole('button', { name: '完成' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('这些时段已有课程或停补课记录，请先调整安排再减少节数。');
    await user.clear(afternoon);
    await user.type(afternoon, '3');
    expect(within(dialog).getByText('每天 7 节正课（上午 4 + 下午 3），3 节晚自习')).toBeTruthy();
    const first = within(dialog).getByRole('group', { name: '上午 1' });
    await user.clear(within(first).getByRole('textbox', { name: '时段名称' }));
    await user.type(within(first).getByRole('textbox', { name: '时段名称' }), '第一节');
    await user.click(within(dialog).getByRole('checkbox', { name: '显示周末' }));
    await user.click(within(dialog).getByRole('button', { name: '完成' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(within(grid()).getByRole('row', { name: /^第一节 08:00–08:45/ })).toBeTruthy();
    expect(screen.queryByRole('row', { name: /^下午 4/ })).toBeNull();
    expect(screen.queryByRole('columnheader', { name: /周六/ })).toBeNull();
  });
});

describe('timetable week pattern', () => {
  it('switches this week to the other pattern and marks it adjusted', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" />);
    // A new timetable anchors today's week as odd.
    await user.click(screen.getByRole('button', { name: '单周课表 · 自动' }));
    await user.click(within(screen.getByRole('dialog', { name: '调整单双周' })).getByRole('button', { name: '本周用双周课表' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: '双周课表 · 已调整' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '下一周' }));
    expect(screen.getByRole('button', { name: '双周课表 · 自动' })).toBeTruthy();
  });
});

describe('timetable statistics', () => {
  const substitute = { date: '2026-09-08', slotId: 'am1', item: { classId: 'c2', className: '初一(2)班', subject: '数学', location: '', teacherName: '王老师', taughtBySelf: false } };
  const initial = timetable([lesson('mon', 1, 'am1'), lesson('tue', 2, 'am1'), lesson('wed', 3, 'early'), lesson('thu', 4, 'am1')], { dateOverrides: [substitute] });

  it('confirms the chosen lessons in one change and counts them; the month and class filter narrow the table', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" initial={initial} />);
    expect(screen.getByText('已同步到教师账号')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '查看统计' }));
    // The cloud copy's line belongs to the schedule.
    expect(screen.queryByText('已同步到教师账号')).toBeNull();
    await user.click(screen.getByRole('button', { name: '批量确认' }));
    expect(screen.getByTitle('未开始、已确认和他人代课的课程不可选择').textContent).toBe('已选 0 / 2 节');
    expect(screen.getByRole('checkbox', { name: '选择 2026-09-08 am1' })).toHaveProperty('title', '由他人代课，不计入本人课时');
    expect(screen.getByRole('checkbox', { name: '选择 2026-09-10 am1' })).toHaveProperty('disabled', true);
    await user.click(screen.getByRole('checkbox', { name: '全选待确认课程' }));
    await user.click(screen.getByRole('button', { name: '确认已选 2 节' }));
    expect(screen.getByText('已确认 2 节课，课时统计已更新。')).toBeTruthy();
    const counts = document.querySelector('.stats-counts')!;
    expect(counts.textContent).toBe('计划正课2已上正课1早读1晚自习0');
    expect(screen.getAllByText('已上')).toHaveLength(2);

    await user.click(screen.getByRole('button', { name: '本月' }));
    expect(screen.getByText('2026-09')).toBeTruthy();
    await user.selectOptions(screen.getByRole('combobox', { name: '班级' }), 'c2');
    expect(screen.getAllByRole('row')).toHaveLength(2);
    expect(screen.getByText('他人代课')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: '周课表' }));
    expect(within(cell(/^上午 1/, 1)).getByText('王老师代课 · 仅本次')).toBeTruthy();
  });
});

describe('memo page', () => {
  it('adds, toggles and deletes a memo, holding the editing flag while the editor is open', async () => {
    const user = userEvent.setup();
    const editing = vi.fn();
    render(<Harness pluginId="teaching.memos" editing={editing} />);
    await user.click(within(screen.getByText('暂无备忘').closest('.empty-state') as HTMLElement).getByRole('button', { name: '添加备忘' }));
    expect(editing).toHaveBeenLastCalledWith(true);
    await user.type(screen.getByRole('textbox', { name: /事项标题/ }), '准备练习');
    await user.click(screen.getByRole('button', { name: '保存备忘' }));
    expect(editing).toHaveBeenLastCalledWith(false);
    expect(screen.getByText('暂无备注')).toBeTruthy();
    await user.click(screen.getByRole('checkbox', { name: '准备练习' }));
    expect(screen.getByRole('tab', { name: '已完成 1' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '删除准备练习' }));
    await user.click(screen.getByRole('button', { name: '确认删除' }));
    expect(screen.getByText('暂无备忘')).toBeTruthy();
  });

  it('keeps the editor open with its message when a save is refused', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.memos" />);
    await user.click(screen.getAllByRole('button', { name: '添加备忘' })[0]!);
    await user.click(screen.getByRole('button', { name: '保存备忘' }));
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe('事项标题不能为空。');
  });

  it('filters by tab and search, shows overdue memos, and clears an empty filter', async () => {
    const user = userEvent.setup();
    const memo = (id: string, title: string, done: boolean, dueDate: string) => ({ id, createdAt: 1, updatedAt: 1, title, content: '', dueDate, done });
    render(<Harness pluginId="teaching.memos" initial={{ revision: 1, items: [memo('a', '批改作业', false, '2026-09-08'), memo('b', '家长会', true, '2026-09-01')] }} />);
    expect(screen.getByText('2026-09-08 · 已逾期')).toBeTruthy();
    expect(screen.getByText('2026-09-01')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: '待完成 1' }));
    expect(screen.queryByText('家长会')).toBeNull();
    await user.type(screen.getByRole('searchbox', { name: '搜索' }), '家长');
    expect(screen.getByText('没有符合条件的记录')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '清除筛选' }));
    expect(screen.getByText('家长会')).toBeTruthy();
    expect(screen.getByRole('tab', { name: '全部事项 2' }).getAttribute('aria-selected')).toBe('true');
  });
});

describe('plan page', () => {
  const plan = { id: 'p1', createdAt: 1, updatedAt: 1, classId: 'c9', className: '初三(2)班', subject: '数学', title: '复习计划', objective: '巩固函数', content: '', startDate: '2026-09-01', endDate: '2026-09-30', status: 'draft' };

  it('shows only the join hint without classes and plans', () => {
    render(<Harness pluginId="teaching.plans" classes={[]} />);
    expect(screen.getByText('先加入任教班级')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '新建计划' })).toBeNull();
  });

  it('edits a plan of a class since left, keeping that class, and refuses an end before the start', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.plans" initial={{ revision: 1, items: [plan] }} />);
    expect(screen.getByText(/初三\(2\)班（已退出） · 数学 · 2026-09-01 — 2026-09-30/)).toBeTruthy();
    expect(screen.getByRole('option', { name: '初三(2)班（已退出）' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '编辑' }));
    const editor = screen.getByRole('dialog', { name: '编辑教学计划' });
    expect((within(editor).getByRole('combobox', { name: /任教班级/ }) as HTMLSelectElement).selectedOptions[0]!.textContent).toBe('初三(2)班（已退出）');
    await user.selectOptions(within(editor).getByRole('combobox', { name: '计划状态' }), 'active');
    const end = within(editor).getByLabelText('结束日期');
    await user.clear(end);
    await user.type(end, '2026-08-31');
    await user.click(within(editor).getByRole('button', { name: '保存计划' }));
    expect(within(editor).getByRole('alert').textContent).toBe('结束日期不能早于开始日期。');
    await user.clear(end);
    await user.type(end, '2026-10-31');
    await user.click(within(editor).getByRole('button', { name: '保存计划' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('进行中')).toBeTruthy();
    expect(screen.getByRole('tab', { name: '进行中 1' })).toBeTruthy();
  });
});
