// The screens of a computer without a usable identity, framed by the brand header.
import type { ViewProps } from '../app/registry';
import { Button } from '../ui/Button';
import { CreateStep } from './CreateStep';
import { FatalStep } from './FatalStep';
import { ModeStep } from './ModeStep';
import { ReleaseStep } from './ReleaseStep';
import { setupScreenOf, stepLabel } from './screen-order';
import { SuccessStep } from './SuccessStep';
import { TeacherStep } from './TeacherStep';
import './setup.css';

function StepBody({ app, step }: ViewProps & { readonly step: string }) {
  switch (step) {
    case 'mode':
      return <ModeStep app={app} />;
    case 'create':
      return <CreateStep app={app} />;
    case 'teacher-auth':
      return <TeacherStep app={app} />;
    case 'release-binding':
      return <ReleaseStep app={app} />;
    default:
      return <SuccessStep app={app} />;
  }
}

export function SetupScreen({ app }: ViewProps) {
  const choice = setupScreenOf(app.runtime, app.setupStep ?? 'mode');
  let body;
  if (choice.kind === 'fatal') {
    body = <FatalStep error={choice.error} runtime={app.runtime} />;
  } else if (choice.kind === 'confirm-classroom') {
    body = (
      <section className="setup-card">
        <h1>请联网确认当前班级</h1>
        <p>联网确认当前班级后可继续离线使用。本机凭据和旧班资料均已保留，无需重新创建或恢复班级。</p>
        <Button variant="primary" onClick={() => window.location.reload()}>
          联网后重试
        </Button>
      </section>
    );
  } else {
    body = <StepBody app={app} step={choice.step} />;
  }
  return (
    <div className="setup-screen">
      <header className="setup-header">
        <img src="/brand/orvane-square.png" alt="" width={32} height={32} />
        <span className="setup-brand">Orvane</span>
        <span className="setup-step-label">{stepLabel(choice)}</span>
      </header>
      <main className="setup-main">{body}</main>
    </div>
  );
}
