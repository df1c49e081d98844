// The emergency courseware screen: draws the controller's state; it creates the controller when
// shown, refreshes once at once and disposes it when it closes.
import { useEffect, useState } from 'react';
import type { EmergencyProps } from '../app/registry';
import { formatBeijingDateTime } from '../lib/beijing-time';
import { Button } from '../ui/Button';
import { EmergencyController, type CommandCaller, type EmergencyState } from './controller';
import './emergency.css';

const k_texts = {
  heading: '应急课件',
  intro: '先上课：这里只打开本班已下载、通过授权和完整性校验的课件。异常缓存保持原样，名单、呼叫、宠物和工具编辑暂不开放。',
  back: '返回诊断',
  refresh: '刷新课件',
  loading: '正在确认班级授权和本机课件…',
  offline: '当前使用离线应急目录。',
  online: '已联网确认本班课件。',
  checkedAt: '最近确认：',
  validity: '。离线授权最长保留 7 天，打开时仍会核对本机班级身份。',
  empty: '暂无已下载且通过校验的本班课件。不会扫描或打开其他班级的文件。',
  open: '打开课件',
} as const;

export interface EmergencyScreenProps extends EmergencyProps {
  readonly call?: CommandCaller;
  readonly timeoutMs?: number;
}

export function EmergencyScreen({ onBack, call, timeoutMs }: EmergencyScreenProps) {
  const [controller, setController] = useState<EmergencyController | null>(null);
  const [state, setState] = useState<EmergencyState | null>(null);

  useEffect(() => {
    const created = new EmergencyController({ call, timeoutMs, onChange: setState });
    setController(created);
    setState(created.state());
    void created.refresh();
    return () => created.dispose();
  }, [call, timeoutMs]);

  if (controller == null || state == null) return null;
  const { loading, opening, files, error, checkedAt, offline } = state;
  return (
    <main className="emergency-screen">
      <div className="emergency-panel">
        <h1>{k_texts.heading}</h1>
        <p>{k_texts.intro}</p>
        <div className="emergency-actions">
          <Button disabled={opening} onClick={onBack}>
            {k_texts.back}
          </Button>
          <Button variant="primary" disabled={loading || opening} onClick={() => void controller.refresh()}>
            {k_texts.refresh}
          </Button>
        </div>
        {loading ? <p role="status">{k_texts.loading}</p> : null}
        {!loading && checkedAt != null ? (
          <p className="emergency-checked">
            {offline ? k_texts.offline : k_texts.online}
            {k_texts.checkedAt}
            {formatBeijingDateTime(checkedAt * 1000)}
            {k_texts.validity}
          </p>
        ) : null}
        {error !== '' ? (
          <p className="emergency-error" role="alert">
            {error}
          </p>
        ) : null}
        {!loading && error === '' && files.length === 0 ? <p>{k_texts.empty}</p> : null}
        {files.length > 0 ? (
          <ul className="emergency-files">
            {files.map((file) => (
              <li key={`${file.publicationId}/${file.versionId}`}>
                <span>{file.name}</span>
                <Button disabled={opening || loading} onClick={() => void controller.open(file)}>
                  {k_texts.open}
                </Button>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </main>
  );
}
