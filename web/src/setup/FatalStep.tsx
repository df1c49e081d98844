// The set-up screen when the computer's identity cannot be read. A classroom credential that
// can never be read again (damaged, or sealed with a lost key) is deleted on request, and only
// that credential: the page then starts again without it and offers the recovery of an
// existing class.
import { useState } from 'react';
import type { AppObject } from '../app/app-object';
import { Button } from '../ui/Button';

export const k_msg_classroom_credential_damaged = '本机身份凭据格式不正确，请重新建立身份。';
const k_msg_delete_failed = '未能删除本机教室凭据，请重启软件后重试；仍失败请联系管理员。';

export interface FatalStepProps {
  readonly error: string;
  readonly runtime: Pick<AppObject['runtime'], 'deleteToken'>;
  readonly reload?: () => void;
}

export function FatalStep({ error, runtime, reload = () => window.location.reload() }: FatalStepProps) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState('');
  const damaged = error === k_msg_classroom_credential_damaged;
  const startOver = async () => {
    setBusy(true);
    try {
      await runtime.deleteToken('classroom');
      reload();
    } catch {
      setFailed(k_msg_delete_failed);
      setBusy(false);
    }
  };
  return (
    <section className="setup-card">
      <h1>本机安全身份初始化失败</h1>
      {damaged ? (
        <p>本机教室凭据已无法读取。删除它后可用恢复码和教室管理密码“恢复已有班级”；其他本机资料不会改变。</p>
      ) : (
        <p>暂时无法登录、创建或恢复班级。请重启软件后重试；仍失败请联系管理员，并提供诊断报告。</p>
      )}
      <div role="alert" className="setup-error">
        {failed || error}
      </div>
      {damaged ? (
        <Button variant="primary" disabled={busy} onClick={() => void startOver()}>
          删除无法读取的凭据并恢复班级
        </Button>
      ) : null}
      <Button variant={damaged ? 'secondary' : 'primary'} onClick={reload}>
        重新初始化
      </Button>
    </section>
  );
}
