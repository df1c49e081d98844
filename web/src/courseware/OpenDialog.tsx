// The open dialog: hands the item's cached file to the local office program and closes when it
// started; a failure stays in the dialog, where a damaged file leads straight into a new
// download of the same item.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { DialogProps as RegisteredDialogProps } from '../app/registry';
import type { CoursewareFile } from '../data/service-records';
import { failureText } from '../api/errors';
import { openCourseware } from '../native/bridge';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { StatusBadge } from '../ui/StatusBadge';
import { failureDetail, failureState, k_state_texts, openBadgeStatus, openTitle, versionText, type OpenState } from './library-rules';
import { shownText } from '../ui/shown-text';
import { shownFailure } from '../ui/redact';

function isItem(value: unknown): value is CoursewareFile {
  return value != null && typeof value === 'object' && typeof (value as { localPath?: unknown }).localPath === 'string';
}

export function OpenDialog({ app, payload, onClose }: RegisteredDialogProps) {
  if (!isItem(payload)) return null;
  return <OpenItemDialog app={app} item={payload} onClose={onClose} />;
}

function OpenItemDialog({ app, item, onClose }: { readonly app: RegisteredDialogProps['app']; readonly item: CoursewareFile; readonly onClose: () => void }) {
  const [state, setState] = useState<OpenState>('opening');
  const [text, setText] = useState('');
  const mounted = useRef(true);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const revision = app.runtime.identityRevision;
  const runtime = app.runtime;

  const open = useCallback(() => {
    setState('opening');
    setText('');
    openCourseware(item.localPath).then(
      () => {
        if (mounted.current && runtime.identityRevision === revision) closeRef.current();
      },
      (failure: unknown) => {
        if (!mounted.current || runtime.identityRevision !== revision) return;
        // The state follows the native text; the screen shows it redacted.
        const message = failureText(failure) || String(failure);
        setText(failureDetail(message) === '' ? '' : shownFailure(failure, ''));
        setState(failureState(message));
      },
    );
  }, [item.localPath, runtime, revision]);

  useEffect(() => {
    mounted.current = true;
    open();
    return () => {
      mounted.current = false;
    };
  }, [open]);

  const opening = state === 'opening';
  const older = item.openingPreviousVersion;
  const stateText = state === 'missing' || state === 'corrupt' || state === 'retry' ? k_state_texts[state] : null;
  const latest = useRef(app);
  latest.current = app;
  const redownload = () => {
    setState('retry');
    setText('');
    const find = () => latest.current.files.find((file) => file.id === item.id && file.versionId === item.versionId);
    // The queue never rejects: how the download ended is read from the item afterwards, so the
    // dialog leaves "等待重新下载" either way.
    void app.downloadFile(find() ?? item).then(() => {
      if (!mounted.current || runtime.identityRevision !== revision) return;
      const after = find();
      if (after?.status === 'ready') {
        setState('ready');
        return;
      }
      setText(shownFailure(after?.downloadErrorMessage ?? '', ''));
      setState('corrupt');
    });
  };

  return (
    <Dialog
      title={openTitle(state)}
      subtitle="教室端 · 本地课件"
      {...(opening ? {} : { onClose })}
      footer={
        <>
          {stateText != null ? (
            <Button
              onClick={() => {
                setState('ready');
                setText('');
              }}
            >
              返回课件
            </Button>
          ) : null}
          <Button disabled={opening} onClick={onClose}>
            关闭
          </Button>
        </>
      }
    >
      <div className="open-summary">
        <div className="open-summary-text">
          <div className="open-summary-title">{shownText(item.title)}</div>
          <div className="open-summary-sub">
            {shownText(item.subject)} · {shownText(item.teacher)} · {item.size} · {older ? '本机已下载版本' : versionText(item)}
          </div>
        </div>
        <StatusBadge status={openBadgeStatus(state)} />
      </div>
      {opening ? <p className="open-text">正在调用本机默认程序，请稍候。</p> : null}
      {state === 'ready' ? (
        <div className="open-ready">
          <p className="open-text">{older ? '新版仍在下载，当前打开上一个已校验版本。' : '可以重新尝试调用本机默认程序打开。'}</p>
          <Button variant="primary" icon="folder-open" onClick={open}>
            重新打开
          </Button>
        </div>
      ) : null}
      {stateText != null ? (
        <div className="open-problem" role="alert">
          <p className="open-problem-title">{stateText.title}</p>
          <p className="open-text">{text !== '' ? text : stateText.text}</p>
          {state === 'corrupt' ? (
            <Button variant="primary" icon="download" onClick={redownload}>
              重新下载
            </Button>
          ) : null}
        </div>
      ) : null}
    </Dialog>
  );
}
