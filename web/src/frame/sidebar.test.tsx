import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { IdentityDialog } from './IdentityDialog';
import { Sidebar, type SidebarProps } from './Sidebar';

function renderSidebar(overrides: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    mode: 'teacher',
    view: 'teacher',
    version: '1.11.8',
    updateWaiting: false,
    teacher: { name: '王老师', subject: '数学' },
    classes: [{ id: 'a', name: '高一(3)班', presence: 'online', presenceLabel: '教室在线' }],
    activeClassId: 'a',
    pinnedTools: [],
    onSelectClass: vi.fn(),
    onOpenTool: vi.fn(),
    onNavigate: vi.fn(),
    onOpenDialog: vi.fn(),
    ...overrides,
  };
  render(<Sidebar {...props} />);
  return props;
}

describe('sidebar', () => {
  it('offers the teacher classes, joining, settings, help and the update entry', async () => {
    const user = userEvent.setup();
    const props = renderSidebar();
    expect(screen.getByRole('link', { name: 'Orvane' }).getAttribute('href')).toBe('?mode=teacher');
    expect(screen.getByText('教师工作台')).toBeTruthy();
    expect(screen.getByText('王老师 · 数学')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '高一(3)班' }));
    expect(props.onSelectClass).toHaveBeenCalledWith('a');
    expect(screen.getByRole('button', { name: '高一(3)班' }).getAttribute('title')).toBe('高一(3)班 · 教室在线');
    await user.click(screen.getByRole('button', { name: '加入班级' }));
    expect(props.onOpenDialog).toHaveBeenCalledWith('join');
    await user.click(screen.getByRole('button', { name: '个人设置' }));
    expect(props.onNavigate).toHaveBeenCalledWith('settings');
    await user.click(screen.getByRole('button', { name: 'v1.11.8 检查更新' }));
    expect(props.onOpenDialog).toHaveBeenCalledWith('update');
  });

  it('shows the classroom block, management and a waiting update', () => {
    renderSidebar({ mode: 'classroom', view: 'library', classroomName: null, updateWaiting: true });
    expect(screen.getByRole('link', { name: 'Orvane' }).getAttribute('href')).toBe('?mode=classroom');
    expect(screen.getByText('未绑定班级')).toBeTruthy();
    expect(screen.queryByText('我的班级')).toBeNull();
    expect(screen.getByRole('button', { name: '教室管理' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'v1.11.8 有更新' })).toBeTruthy();
  });
});

describe('identity dialog', () => {
  it('describes the classroom device and the teacher', () => {
    const { unmount } = render(<IdentityDialog mode="classroom" className="高一(3)班" classNumber="1003" onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: '当前教室设备' }).textContent).toContain(
      '高一(3)班班级号 1003 · 固定绑定主设备此设备只服务当前班级。管理班级信息需要验证教室管理密码。',
    );
    unmount();
    render(<IdentityDialog mode="teacher" name="王老师" subject="数学" classCount={2} onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: '当前教师身份' }).textContent).toContain('王老师数学教师 · 已加入 2 个班级');
  });
});
