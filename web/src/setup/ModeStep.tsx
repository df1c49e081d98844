// The first screen of a new installation: classroom computer or teacher.
import { useState } from 'react';
import type { ViewProps } from '../app/registry';
import { Button } from '../ui/Button';
import { RecoveryDialog } from './RecoveryDialog';
import { shownText } from '../ui/shown-text';

export function ModeStep({ app }: ViewProps) {
  const bound = app.classroom;
  const [choice, setChoice] = useState<'classroom' | 'teacher'>('classroom');
  const [recovering, setRecovering] = useState(false);
  const chosen = bound != null ? 'classroom' : choice;
  // Why a classroom computer is back on this screen: its binding was lost, and the teacher
  // recovers the class below.
  const { runtime } = app;
  const lost = bound == null && runtime.mode === 'classroom' && !runtime.authenticated ? (runtime.authenticationError ?? '') : '';
  const next = () => {
    if (bound != null) app.finishSetup('classroom');
    else if (chosen === 'teacher') {
      app.setMode('teacher');
      app.setSetupStep('teacher-auth');
    } else {
      app.setMode('classroom');
      app.setSetupStep('create');
    }
  };
  return (
    <section className="setup-card" data-setup="mode">
      <h1>{bound != null ? '本机已绑定班级' : '选择使用身份'}</h1>
      <p>{bound != null ? `本机当前连接 ${shownText(bound.name)}，可以继续使用；换班请先到教室管理解除本机绑定。` : '教室电脑接收课件；教师电脑上传和备课。'}</p>
      {lost ? (
        <div role="alert" className="setup-warning">
          {lost}
        </div>
      ) : null}
      <div className="setup-choices">
        <button type="button" className="setup-choice" aria-pressed={chosen === 'classroom'} onClick={() => setChoice('classroom')}>
          <strong>我是教室电脑</strong>
          <small>{bound != null ? `已绑定 ${shownText(bound.name)} · ${shownText(bound.number)}` : '为本教室创建一个班级，自动接收课件'}</small>
        </button>
        {bound == null ? (
          <button type="button" className="setup-choice" aria-pressed={chosen === 'teacher'} onClick={() => setChoice('teacher')}>
            <strong>我是教师</strong>
            <small>加入任教班级，一次上传，多班级同步</small>
          </button>
        ) : null}
      </div>
      <p className="setup-note">自动记住本机选择，下次直接进入</p>
      <Button variant="primary" onClick={next}>
        {bound != null ? '进入已绑定班级' : '继续'}
      </Button>
      <div className="setup-links">
        {bound != null ? (
          <button type="button" className="setup-link" onClick={() => app.setSetupStep('release-binding')}>
            使用管理密码更换班级（保留旧班资料）
          </button>
        ) : null}
        <button type="button" className="setup-link" onClick={() => setRecovering(true)}>
          更换或重装了教室电脑？恢复已有班级
        </button>
      </div>
      {recovering ? <RecoveryDialog app={app} onClose={() => setRecovering(false)} /> : null}
    </section>
  );
}
