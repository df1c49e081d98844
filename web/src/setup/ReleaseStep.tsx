// The change of class: releasing this computer's binding with the old class's administration
// password. A release the service did not confirm stays pending and brings this form back.
import { useRef, useState, type FormEvent } from 'react';
import type { ViewProps } from '../app/registry';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { PasswordInput } from '../ui/PasswordInput';
import { k_release_failed_default } from '../app/root-rules';
import { failureText } from './flows';
import { newUuid, releaseKeyFor, type ReleaseKey } from './keys';
import { k_class_name_unread, shownText } from '../ui/shown-text';

export const k_msg_release_offline = '更换班级需要联网，请连接网络后继续。';
export const k_msg_release_incomplete = '请输入原班管理密码，并确认保留旧班资料后更换班级。';

export function ReleaseStep({ app }: ViewProps) {
  const pending = app.runtime.classroomReleasePending;
  const [password, setPassword] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState('');
  const key = useRef<ReleaseKey | null>(null);
  const running = useRef(false);
  const name = shownText(app.classroom?.name) || k_class_name_unread;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current || app.releaseBusy) return;
    if (!app.online) {
      setError(k_msg_release_offline);
      return;
    }
    if (password === '' || !confirmed) {
      setError(k_msg_release_incomplete);
      return;
    }
    key.current = releaseKeyFor(key.current, app.classroom?.id ?? app.runtime.classroomClassId, password, app.runtime.classroomReleaseKey, newUuid);
    running.current = true;
    setError('');
    try {
      await app.releaseClassroomBinding({ adminPassword: password, confirmation: 'RELEASE' }, key.current.key);
    } catch (failure) {
      setError(failureText(failure, k_release_failed_default));
    } finally {
      running.current = false;
    }
  };
  const back = () => {
    if (app.classroom != null && app.runtime.authenticated) {
      app.setSetupStep(null);
      app.setView('management');
    } else app.setSetupStep('mode');
  };
  return (
    <section className="setup-card" data-setup="release-binding">
      <h1>{pending ? '继续确认解绑' : '更换班级'}</h1>
      <p>
        {pending
          ? '上次换班结果尚未确认。请重新输入原班管理密码继续确认；确认前不会进入旧班，也不能创建或恢复其他班级。'
          : `即将解除本机与${name}的连接，再选择创建或恢复另一个班级。`}
      </p>
      <div className="setup-warning">旧班的课件、学生名单、教师、通知和宠物资料全部保留在服务器，不会销毁。 请先保管好原班恢复码和管理密码，以便需要时恢复。</div>
      <form onSubmit={submit} noValidate className="setup-form">
        <Field label="原班教室管理密码">
          <PasswordInput value={password} onChange={(e) => setPassword(e.target.value)} />
        </Field>
        <label className="setup-check">
          <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} />
          <span>我确认更换本机班级，并保留旧班全部资料。</span>
        </label>
        {error || app.releaseError ? (
          <div role="alert" className="setup-error">
            {error || app.releaseError}
          </div>
        ) : null}
        <div className="setup-row">
          {pending ? null : <Button onClick={back}>暂不更换</Button>}
          <Button type="submit" variant="primary" loading={app.releaseBusy}>
            {pending ? '继续确认解绑' : '确认解除本机绑定'}
          </Button>
        </div>
      </form>
    </section>
  );
}
