// The dialog "leave-class" (payload: the class id), asked from the teacher's classes panel.
import type { DialogProps } from '../app/registry';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { shownText } from '../ui/shown-text';
import { leaveClass } from './class-actions';

// The class meant, when its name cannot be read.
export const k_leave_unnamed = '这个班级';

export function LeaveClassDialog({ app, payload, onClose }: DialogProps) {
  const classId = typeof payload === 'string' ? payload : '';
  const name = shownText(app.classes.find((item) => item.id === classId)?.name) || k_leave_unnamed;
  return (
    <ConfirmDialog
      title={`退出${name}？`}
      text="退出后无法查看或上传本班课件、维护学生名单或发送呼叫。已发布课件、共享名单和呼叫历史会保留。再次加入需要班级号和加入密码。"
      confirmLabel="确认退出班级"
      onConfirm={() => leaveClass(app, classId)}
      onClose={onClose}
    />
  );
}
