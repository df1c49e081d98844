// The student-information protection notice. Its links open the provider's pages in the
// system browser: the shell hands a target="_blank" link to the default browser.
import { useState } from 'react';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { shownFailure } from '../../ui/redact';

export interface PrivacyNoticeDialogProps {
  readonly onAccept: () => Promise<unknown>;
  readonly onCancel: () => void;
}

const k_site = __ORVANE_SITE_ORIGIN__;

export function PrivacyNoticeDialog({ onAccept, onCancel }: PrivacyNoticeDialogProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const accept = async () => {
    setBusy(true);
    setError('');
    try {
      await onAccept();
    } catch (failure) {
      setError(shownFailure(failure, '操作未完成，请稍后重试。'));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title="学生信息保护提示"
      wide
      onClose={busy ? undefined : onCancel}
      footer={
        <>
          <Button disabled={busy} onClick={onCancel}>
            取消
          </Button>
          <Button variant="primary" loading={busy} onClick={() => void accept()}>
            我已知悉并继续
          </Button>
        </>
      }
    >
      <div className="privacy-notice">
        <p>
          <strong>学生名单的合法来源、学校授权、事先告知以及法律要求的同意，主要由教师和学校在各自职责范围内负责。</strong>
          请您核实学校的相关安排；您不承担超出自身职权的全校性义务，但在没有授权或必要安排缺失时，请不要录入学生信息。
        </p>
        <p>
          不满 14 周岁的儿童，录入前须取得其父母或其他监护人的同意。本次确认仅记录您已知悉上述要求，不替代任何授权或同意。
        </p>
        <p>
          只录入必要的姓名、可选的班内编号和数字小组编号。班级宠物会记录所选形象、宠物名称和成长积分，请不要在宠物名称或活动备注中写入不必要的个人信息。请限制班级成员、屏幕展示、语音播报和导出的范围，及时更正错误、删除不再需要的信息；不要上传证件、家庭住址、健康资料或家长联系方式，也不要上传授权书。
        </p>
        <p>
          服务提供方 Orvane 在合法指示范围内处理数据，保障数据安全和保密，协助处理权利请求，不将学生数据用于广告、跨组织画像、出售或默认的 AI 训练；责任依照法律和实际行为确定。
        </p>
        <p>
          本确认按教师账号和提示版本记录，无需逐班提交纸质材料。学生信息不再需要时请及时删除；整个班级停止使用时，由管理员确认销毁；更换教师或设备前，请先完成数据交接。
        </p>
        <p className="privacy-notice-links">
          <a href={`${k_site}/privacy.html#student-data`} target="_blank" rel="noopener noreferrer">
            学生信息及儿童保护规则
          </a>
          <a href={`${k_site}/terms.html#teacher-responsibility`} target="_blank" rel="noopener noreferrer">
            学校与教师责任约定
          </a>
        </p>
      </div>
      {error !== '' ? (
        <p className="form-error" role="alert">
          {error}
        </p>
      ) : null}
    </Dialog>
  );
}
