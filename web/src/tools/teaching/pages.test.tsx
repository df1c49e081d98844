// The teaching pages over the real rules: each change goes through the same apply the tool
// store runs, and the page shows the document it returns.
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { PersonalDocument } from '../framework/operations';
import { k_tool_rules } from '../framework/rules';
import TeachingTools from '../TeachingTools';

const k_classes = [{ id: 'c1', name: '初一(1)班' }];

function Harness({ pluginId, editing }: { readonly pluginId: string; readonly editing: (value: boolean) => void }) {
  const [data, setData] = useState<PersonalDocument>({ revision: 0, items: [] });
  const rules = k_tool_rules.teaching![pluginId]!;
  const host = {
    pluginId,
    data,
    classes: k_classes,
    teacherName: '张老师',
    defaultSubject: '数学',
    syncStatus: { state: 'idle' },
    backupAvailable: false,
    sync: async () => {},
    resolveSync: async () => {},
    restoreBackup: async () => {},
    setEditing: editing,
    change: async (revision: number, operation: string, payload: unknown) => {
      const current = rules.normalise?.(data) ?? data;
      if (revision !== current.revision) throw new Error('资料已在其他窗口更新，请关闭编辑窗口后重试。');
      const next = { ...rules.apply(current, operation, payload, k_classes, Date.now()), revision: revision + 1 };
      act(() => setData(next));
      return next;
    },
  };
  return <TeachingTools host={host} />;
}

describe('timetable page', () => {
  it('fills three selected cells in one batch and shows them in the grid', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" editing={vi.fn()} />);
    await user.click(screen.getByRole('button', { name: '批量排课' }));
    const grid = screen.getByRole('table', { name: '我的课表 · 所有任教班级' });
    const cells = within(grid).getAllByRole('button', { name: '+' });
    for (const cell of cells.slice(0, 3)) await user.click(cell);
    expect(screen.getByText('已选择 3 个时段')).toBeTruthy();
    await user.selectOptions(screen.getByRole('combobox', { name: '任教班级' }), 'c1');
    await user.click(screen.getByRole('button', { name: '批量填写' }));
    expect(within(grid).getAllByText('初一(1)班')).toHaveLength(3);
    // The first row is the early reading period: three early lessons, no regular ones.
    expect(screen.getByText(/本周计划 0 节正课.*早读安排 3 次/)).toBeTruthy();
  });

  it('shows a refusal above the grid', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" editing={vi.fn()} />);
    await user.click(screen.getByRole('button', { name: '批量排课' }));
    await user.click(within(screen.getByRole('table')).getAllByRole('button', { name: '+' })[0]!);
    await user.click(screen.getByRole('button', { name: '批量填写' }));
    expect(screen.getByRole('alert').textContent).toBe('请选择已加入的任教班级。');
  });
});

describe('timetable week pattern', () => {
  it('switches this week to the other pattern and marks it adjusted', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" editing={vi.fn()} />);
    // A new timetable anchors today's week as odd.
    await user.click(screen.getByRole('button', { name: '单周课表 · 自动' }));
    await user.click(within(screen.getByRole('dialog', { name: '调整单双周' })).getByRole('button', { name: '本周用双周课表' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: '双周课表 · 已调整' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '下一周' }));
    expect(screen.getByRole('button', { name: '双周课表 · 自动' })).toBeTruthy();
  });
});

describe('timetable periods', () => {
  it('refuses to hide the afternoon period a lesson sits in, then saves a harmless change', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.timetable" editing={vi.fn()} />);
    await user.click(screen.getByRole('button', { name: '批量排课' }));
    const row = screen.getByRole('row', { name: /^下午 3/ });
    await user.click(within(row).getAllByRole('button')[0]!);
    await user.selectOptions(screen.getByRole('combobox', { name: '任教班级' }), 'c1');
    await user.click(screen.getByRole('button', { name: '批量填写' }));
    await user.click(screen.getByRole('button', { name: '时段设置' }));
    const dialog = screen.getByRole('dialog', { name: '时段设置' });
    const afternoon = within(dialog).getByRole('spinbutton', { name: /下午正课/ });
    await user.clear(afternoon);
    await user.type(afternoon, '2');
    await user.click(within(dialog).getByRole('button', { name: '完成' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('这些时段已有课程或停补课记录，请先调整安排再减少节数。');
    await user.clear(afternoon);
    await user.type(afternoon, '3');
    await user.click(within(dialog).getByRole('checkbox', { name: '显示周末' }));
    await user.click(within(dialog).getByRole('button', { name: '完成' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('row', { name: /^下午 4/ })).toBeNull();
    expect(screen.queryByRole('columnheader', { name: /周六/ })).toBeNull();
  });
});

describe('memo page', () => {
  it('adds, toggles and deletes a memo, holding the editing flag while the editor is open', async () => {
    const user = userEvent.setup();
    const editing = vi.fn();
    render(<Harness pluginId="teaching.memos" editing={editing} />);
    await user.click(screen.getByRole('button', { name: '添加备忘' }));
    expect(editing).toHaveBeenLastCalledWith(true);
    await user.type(screen.getByRole('textbox', { name: '事项标题' }), '准备练习');
    await user.click(screen.getByRole('button', { name: '保存备忘' }));
    expect(editing).toHaveBeenLastCalledWith(false);
    await user.click(screen.getByRole('checkbox', { name: '准备练习' }));
    expect(screen.getByText(/已完成/)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '删除' }));
    await user.click(screen.getByRole('button', { name: '确认删除' }));
    expect(screen.getByText('暂无备忘')).toBeTruthy();
  });

  it('keeps the editor open with its message when a save is refused', async () => {
    const user = userEvent.setup();
    render(<Harness pluginId="teaching.memos" editing={vi.fn()} />);
    await user.click(screen.getByRole('button', { name: '添加备忘' }));
    await user.click(screen.getByRole('button', { name: '保存备忘' }));
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe('事项标题不能为空。');
  });
});
