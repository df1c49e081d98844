import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';

export type IdentityDialogProps =
  | { readonly mode: 'classroom'; readonly className: string; readonly classNumber: string; readonly onClose: () => void }
  | {
      readonly mode: 'teacher';
      readonly name: string;
      readonly subject: string;
      readonly classCount: number;
      readonly onClose: () => void;
    };

export function IdentityDialog(props: IdentityDialogProps) {
  const footer = (
    <Button variant="primary" onClick={props.onClose}>
      知道了
    </Button>
  );
  if (props.mode === 'classroom') {
    return (
      <Dialog title="当前教室设备" onClose={props.onClose} footer={footer}>
        <div className="identity-card">
          <strong className="identity-name">{props.className}</strong>
          <span>
            班级号 {props.classNumber} · 固定绑定主设备
          </span>
        </div>
        <p className="identity-note">此设备只服务当前班级。管理班级信息需要验证教室管理密码。</p>
      </Dialog>
    );
  }
  return (
    <Dialog title="当前教师身份" onClose={props.onClose} footer={footer}>
      <div className="identity-card">
        <strong className="identity-name">{props.name}</strong>
        <span>{props.subject}</span>
        <span>
          教师 · 已加入 {props.classCount} 个班级
        </span>
      </div>
    </Dialog>
  );
}
