// The companion mobile client: the card at the bottom of the teacher's sidebar, its entry in
// the help dialog and the dialog with the large code.
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Icon } from '../ui/Icon';
import { k_companion_image, useCompanionHint, type CompanionHint } from './companion';

export interface CompanionCardProps {
  readonly hint: CompanionHint;
  readonly onOpenCode: () => void;
}

export function CompanionCard({ hint, onOpenCode }: CompanionCardProps) {
  const state = useCompanionHint(hint);
  if (state.image !== 'loaded' || state.closedThisRun || state.dismissedAtStart) return null;
  return (
    <section className="companion-card" aria-label="Orvane小程序">
      <button type="button" className="companion-card-close" aria-label="关闭小程序提示" onClick={() => hint.closeForThisRun()}>
        <Icon name="x" size={14} />
      </button>
      <div className="companion-card-head">
        <span className="companion-card-kicker">微信扫码打开</span>
        <strong>Orvane小程序</strong>
      </div>
      <button type="button" className="companion-card-code" onClick={onOpenCode}>
        <img src={k_companion_image} alt="Orvane小程序码" />
        <span>点击码图放大</span>
      </button>
      <div className="companion-card-lines">
        <strong>课表与备忘</strong>
        <span>在手机随手查看</span>
      </div>
      <label className="companion-card-check">
        <input type="checkbox" checked={state.dismissed} onChange={(event) => hint.setDismissed(event.target.checked)} />
        以后不再自动显示
      </label>
      {state.preferenceFailed ? <p className="companion-card-warning">提示偏好无法保存；本次仍可关闭，重启后可能再次显示。</p> : null}
    </section>
  );
}

export interface CompanionHelpEntryProps {
  readonly hint: CompanionHint;
  readonly onOpenCode: () => void;
}

export function CompanionHelpEntry({ hint, onOpenCode }: CompanionHelpEntryProps) {
  const state = useCompanionHint(hint);
  const failed = state.image === 'failed';
  return (
    <section className="help-companion">
      <Icon name="smartphone" size={22} />
      <div>
        <strong>在手机使用 Orvane</strong>
        <p>{failed ? '小程序码暂不可用，待配置后可在这里查看。' : '配套小程序可查看个人课表与教学备忘。'}</p>
      </div>
      <Button onClick={onOpenCode}>{failed ? '查看说明' : '查看小程序码'}</Button>
    </section>
  );
}

export interface CompanionDialogProps {
  readonly hint: CompanionHint;
  // Back to the help dialog when the code was opened from there, else closed.
  readonly onClose: () => void;
}

export function CompanionDialog({ hint, onClose }: CompanionDialogProps) {
  const state = useCompanionHint(hint);
  const shown = state.image === 'loaded';
  return (
    <Dialog title="微信打开 Orvane小程序" onClose={onClose} footer={<Button onClick={onClose}>关闭</Button>}>
      <div className="companion-dialog">
        {shown ? (
          <img className="companion-dialog-code" src={k_companion_image} alt="Orvane小程序码" />
        ) : (
          <div className="companion-dialog-missing">
            <strong>小程序码暂不可用</strong>
            <span>请稍后从使用帮助重新查看。</span>
          </div>
        )}
        <p>{shown ? '用微信扫码打开配套小程序，在手机查看个人课表与教学备忘。' : '当前无法显示码图，可稍后从使用帮助重新查看。'}</p>
        <ul className="companion-dialog-features">
          <li>
            <Icon name="calendar-days" size={18} />
            个人课表
          </li>
          <li>
            <Icon name="notebook-pen" size={18} />
            教学备忘
          </li>
        </ul>
      </div>
    </Dialog>
  );
}
