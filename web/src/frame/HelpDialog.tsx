// "使用帮助": the one-line promise, two quick answers for the mode, the companion entry
// (teacher) and the first-use steps.
import type { ReactNode } from 'react';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { Icon } from '../ui/Icon';
import type { Mode, View } from './views';

interface QuickAnswer {
  readonly title: string;
  readonly text: string;
  readonly action: string;
  readonly view: View;
}

const k_answers: Readonly<Record<Mode, readonly QuickAnswer[]>> = {
  teacher: [
    { title: '课件还没到教室', text: '在班级课件查看教室下载状态。教室恢复联网后，可继续下载并同步。', action: '查看班级课件', view: 'teacher' },
    { title: '呼叫没有播报', text: '查看呼叫记录中的显示和语音状态；教室静音时，通知仍会以文字显示。', action: '查看呼叫记录', view: 'calls' },
  ],
  classroom: [
    { title: '课件打不开', text: '先查看下载任务，下载完成后再打开。已经下载的课件可以离线使用。', action: '查看下载任务', view: 'downloads' },
    { title: '呼叫只有文字', text: '在课堂通知开启语音播报，并确认 Windows 音量和音频输出设备。', action: '查看课堂通知', view: 'notices' },
  ],
};

const k_first_steps: readonly (readonly [string, string])[] = [
  ['创建与加入班级', '教室创建班级，教师凭班级号和加入密码加入'],
  ['教师上传课件', '一次发布到多个班级'],
  ['教室打开课件', '提前下载，离线可用'],
  ['呼叫学生', '在学生名单勾选学生，填写报到地点并发送'],
];

export interface HelpDialogProps {
  readonly mode: Mode;
  readonly onNavigate: (view: View) => void;
  readonly onClose: () => void;
  // The companion-client entry, shown in teacher mode.
  readonly companion?: ReactNode;
}

export function HelpDialog({ mode, onNavigate, onClose, companion }: HelpDialogProps) {
  return (
    <Dialog
      title="使用帮助"
      wide
      onClose={onClose}
      footer={
        <Button variant="primary" onClick={onClose}>
          知道了
        </Button>
      }
    >
      <p className="help-lead">教师提前发布，教室自动准备。上课时找到课件，点击「打开课件」即可。</p>
      <div className="help-answers">
        {k_answers[mode].map((answer) => (
          <section key={answer.title} className="help-answer">
            <h3>{answer.title}</h3>
            <p>{answer.text}</p>
            <Button
              variant="ghost"
              onClick={() => {
                onNavigate(answer.view);
                onClose();
              }}
            >
              {answer.action}
              <Icon name="arrow-right" size={16} />
            </Button>
          </section>
        ))}
      </div>
      {mode === 'teacher' ? companion : null}
      <details className="help-steps">
        <summary>首次使用步骤</summary>
        <ol>
          {k_first_steps.map(([title, text]) => (
            <li key={title}>
              <strong>{title}</strong>
              <span>{text}</span>
            </li>
          ))}
        </ol>
        <p className="help-note">课件、学生名单和课堂通告会通过同步服务在教师端与教室端之间更新。已下载课件断网后仍可打开。</p>
      </details>
    </Dialog>
  );
}
