// The class is created or recovered: what to keep and hand out before entering the library.
import { useState } from 'react';
import type { ViewProps } from '../app/registry';
import { copyClassInfo } from '../classes/class-info';
import { Button } from '../ui/Button';
import { saveTextFile } from '../ui/text-file';
import type { CreatedClassroom } from './flows';
import { classRecoveryFileName, classRecoveryText, joinText, k_msg_print_blocked, k_msg_recovery_saved, printJoinText } from './papers';
import { shownText } from '../ui/shown-text';

export function SuccessStep({ app }: ViewProps) {
  const classroom = app.classroom as CreatedClassroom | null;
  const [joinShown, setJoinShown] = useState(false);
  const [codeShown, setCodeShown] = useState(false);
  if (classroom == null) return null;
  const created = classroom.recoveryCode != null && classroom.recoveryCode !== '';
  const paper = { name: shownText(classroom.name), number: shownText(classroom.number) };
  const joinPassword = classroom.joinPassword ?? '';
  const join = joinText(paper, joinPassword);
  const code = classroom.recoveryCode ?? '';
  return (
    <section className="setup-card" data-setup="success">
      <h1>
        {paper.name}，{created ? '创建成功' : '恢复完成'}
      </h1>
      <p>{created ? '本机已绑定为主设备。请保存以下信息，再邀请任课教师。' : '本机已成为当前班级的主设备，可以开始同步课件。'}</p>
      {created ? (
        <>
          <div>
            班级号 <strong data-class-number>{paper.number}</strong> <small>创建后不可修改</small>
          </div>
          <div className="setup-row">
            教师加入密码 <span className="setup-secret">{joinShown ? classroom.joinPassword : '••••••••'}</span>
            <Button variant="ghost" onClick={() => setJoinShown((shown) => !shown)}>
              {joinShown ? '隐藏教师加入密码' : '显示教师加入密码'}
            </Button>
          </div>
          <div className="setup-row">
            <Button onClick={() => void copyClassInfo(paper, (details) => joinText(details, joinPassword), app.notify)}>复制班级信息</Button>
            <Button
              onClick={() => {
                if (!printJoinText(join)) app.notify(k_msg_print_blocked);
              }}
            >
              打印班级信息
            </Button>
          </div>
          <div className="setup-warning">
            <h2>班级恢复码 · 请单独保管</h2>
            <div className="setup-row">
              <span className="setup-secret">{codeShown ? code : '•••• •••••• •••• ••••'}</span>
              <Button variant="ghost" onClick={() => setCodeShown((shown) => !shown)}>
                {codeShown ? '隐藏恢复码' : '显示恢复码'}
              </Button>
            </div>
            <p>更换或重装教室电脑时需要恢复码。</p>
            <p>请勿发送给普通教师或学生。</p>
            <Button
              onClick={() =>
                void saveTextFile(classRecoveryFileName(paper.name), classRecoveryText(paper, code)).then(() => app.notify(k_msg_recovery_saved, 'success'))
              }
            >
              保存恢复码
            </Button>
          </div>
        </>
      ) : null}
      <Button variant="primary" onClick={() => app.finishSetup('classroom')}>
        进入课件库
      </Button>
    </section>
  );
}
