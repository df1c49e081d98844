// The set-up screen when the computer's identity cannot be read. A classroom credential that
// can never be read again (damaged, or sealed with a lost key), or a pending class release
// sealed with a key that is lost or refused, is deleted on request, and only that: the page then
// starts again without it and offers the recovery of an existing class.
import { useState } from 'react';
import type { AppObject } from '../app/app-object';
import type { DeviceTokenKind } from '../native/records';
import { Button } from '../ui/Button';
import { shownFailure } from '../ui/redact';

export const k_msg_classroom_credential_damaged = '本机身份凭据格式不正确，请重新建立身份。';
export const k_msg_release_key_lost = '本机更换班级恢复记录的加密密钥已丢失或不安全，记录已无法读取。';

interface Unreadable {
  readonly kind: DeviceTokenKind;
  readonly explain: string;
  readonly action: string;
  readonly failed: string;
}

const k_unreadable: ReadonlyMap<string, Unreadable> = new Map([
  [
    k_msg_classroom_credential_damaged,
    {
      kind: 'classroom',
      explain: '本机教室凭据已无法读取。删除它后可用恢复码和教室管理密码“恢复已有班级”；其他本机资料不会改变。',
      action: '删除无法读取的凭据并恢复班级',
      failed: '未能删除本机教室凭据，请重启软件后重试；仍失败请联系管理员。',
    },
  ],
  [
    k_msg_release_key_lost,
    {
      kind: 'classroom-release',
      explain:
        '上次更换班级的恢复记录已无法读取，也无法再继续确认。删除它（以及同样无法读取的本机教室凭据）后，可用恢复码和教室管理密码“恢复已有班级”；其他本机资料不会改变。',
      action: '删除无法读取的记录并恢复班级',
      failed: '未能删除本机更换班级恢复记录，请重启软件后重试；仍失败请联系管理员。',
    },
  ],
]);

export interface FatalStepProps {
  readonly error: string;
  readonly runtime: Pick<AppObject['runtime'], 'deleteToken'>;
  readonly reload?: () => void;
}

export function FatalStep({ error, runtime, reload = () => window.location.reload() }: FatalStepProps) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState('');
  const unreadable = k_unreadable.get(error);
  const startOver = async (kind: DeviceTokenKind, failure: string) => {
    setBusy(true);
    try {
      await runtime.deleteToken(kind);
      reload();
    } catch {
      setFailed(failure);
      setBusy(false);
    }
  };
  return (
    <section className="setup-card">
      <h1>本机安全身份初始化失败</h1>
      {unreadable ? <p>{unreadable.explain}</p> : <p>暂时无法登录、创建或恢复班级。请重启软件后重试；仍失败请联系管理员，并提供诊断报告。</p>}
      <div role="alert" className="setup-error">
        {failed || shownFailure(error)}
      </div>
      {unreadable ? (
        <Button variant="primary" disabled={busy} onClick={() => void startOver(unreadable.kind, unreadable.failed)}>
          {unreadable.action}
        </Button>
      ) : null}
      <Button variant={unreadable ? 'secondary' : 'primary'} onClick={reload}>
        重新初始化
      </Button>
    </section>
  );
}
