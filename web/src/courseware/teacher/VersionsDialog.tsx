// The version history of a courseware: the current version and the three most recent earlier
// ones, each with whether this computer keeps a verified copy, and the owner's actions (open,
// keep here, restore as a new version). One action runs at a time; its result is applied only
// while the dialog, the teacher, the account, the courseware and the identity are those of its
// start.
import { useEffect, useRef, useState } from 'react';
import type { DialogProps } from '../../app/registry';
import { sizeText, type CoursewareFile } from '../../data/service-records';
import { Button } from '../../ui/Button';
import { Dialog } from '../../ui/Dialog';
import { StatusBadge } from '../../ui/StatusBadge';
import { shownFailure } from '../../ui/redact';
import {
  appStoreDeps,
  entryState,
  isCancelled,
  keepHere,
  k_msg_service_versions_unavailable,
  k_msg_version_action_failed,
  k_toast_version_kept,
  listLocal,
  mergeHistory,
  openWithCopy,
  readWithCopy,
  serviceVersions,
  type HistoryEntry,
  type LocalEntry,
  type ServiceVersion,
} from './local-copies';
import { uploadPayload } from './UploadDrawer';
import { coursewareIdOf, isOwnRecord, timeLabel, versionLabel } from './upload-rules';
import { shownText } from '../../ui/shown-text';
import './teacher.css';

export interface VersionsPayload {
  readonly recordId: string;
  // The record as it was when the dialog opened; the dialog follows the list by id.
  readonly record: CoursewareFile;
}

export function versionsPayload(record: CoursewareFile): VersionsPayload {
  return { recordId: record.id, record };
}

type ActionKind = 'open' | 'keep' | 'restore';

export function VersionsDialog({ app, payload, onClose }: DialogProps) {
  const given = payload as VersionsPayload;
  const record = app.files.find((file) => file.id === given.recordId) ?? given.record;
  const owner = isOwnRecord(record, { id: app.profile.id, name: shownText(app.profile.name) });
  const coursewareId = coursewareIdOf(record);
  const accountId = app.runtime.owner?.accountId ?? null;
  const revision = app.runtime.identityRevision;

  const [service, setService] = useState<readonly ServiceVersion[]>([]);
  const [local, setLocal] = useState<readonly LocalEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [busyId, setBusyId] = useState<string | null>(null);
  const mounted = useRef(true);
  const loadSeq = useRef(0);
  const action = useRef<AbortController | null>(null);
  const latest = useRef({ app, coursewareId, record });
  latest.current = { app, coursewareId, record };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      action.current?.abort();
      action.current = null;
    };
  }, []);

  const identity = () => {
    const now = latest.current.app;
    return `${now.profile.id}\n${now.runtime.owner?.accountId ?? ''}\n${latest.current.coursewareId}\n${now.runtime.identityRevision}`;
  };

  useEffect(() => {
    if (!owner) return;
    loadSeq.current += 1;
    const seq = loadSeq.current;
    const start = identity();
    const active = () => mounted.current && loadSeq.current === seq && identity() === start;
    const deps = appStoreDeps(app);
    setLoading(true);
    setError('');
    const serviceLoad = app.api.coursewareDetails(coursewareId).then(serviceVersions, (failure: unknown) => {
      if (active()) setError(shownFailure(failure, k_msg_service_versions_unavailable));
      return [] as ServiceVersion[];
    });
    const localLoad = listLocal(deps, record, { isActive: active }).then(
      (listed) => listed.versions,
      () => [] as LocalEntry[],
    );
    void Promise.all([serviceLoad, localLoad]).then(([services, locals]) => {
      if (!active()) return;
      setService(services);
      setLocal(locals);
      setLoading(false);
    });
    // The record's version stands for a refresh that brought a new version.
  }, [owner, coursewareId, record.version, accountId, revision]);

  const reloadLocal = async (isActive: () => boolean) => {
    try {
      const listed = await listLocal(appStoreDeps(latest.current.app), latest.current.record, { isActive });
      if (isActive()) setLocal(listed.versions);
    } catch {
      // The list stays as it was; the action itself succeeded.
    }
  };

  const run = async (entry: HistoryEntry, kind: ActionKind) => {
    if (action.current != null) return;
    const controller = new AbortController();
    action.current = controller;
    const start = identity();
    const active = () => mounted.current && action.current === controller && !controller.signal.aborted && identity() === start;
    const guard = { signal: controller.signal, isActive: active };
    const version = { id: entry.id, ...(entry.transferAvailable !== undefined ? { transferAvailable: entry.transferAvailable } : {}) };
    const deps = appStoreDeps(app);
    setBusyId(entry.id);
    setError('');
    try {
      if (kind === 'open') {
        await openWithCopy(deps, record, version, guard);
        if (active()) await reloadLocal(active);
      } else if (kind === 'keep') {
        await keepHere(deps, record, version, guard);
        if (active()) {
          app.notify(k_toast_version_kept, 'success');
          await reloadLocal(active);
        }
      } else {
        const file = await readWithCopy(deps, record, version, guard);
        if (active()) {
          action.current = null;
          app.showModal({ type: 'upload', payload: uploadPayload({ kind: 'restore', record, file }) });
          return;
        }
      }
    } catch (failure) {
      if (active() && !isCancelled(failure)) setError(shownFailure(failure, k_msg_version_action_failed));
    } finally {
      if (active()) setBusyId(null);
      if (action.current === controller) action.current = null;
    }
  };

  const close = () => {
    action.current?.abort();
    action.current = null;
    onClose();
  };

  const history = mergeHistory(local, service, record.version);
  const current = history.current;
  const running = busyId != null;

  const actions = (entry: HistoryEntry, restorable: boolean) => {
    if (!owner) return null;
    const state = entryState(entry, local.find((item) => item.id === entry.id));
    return (
      <div className="version-actions">
        <span className={state.usable ? 'version-state is-kept' : 'version-state'}>{state.stateText}</span>
        <Button disabled={running || !state.available} onClick={() => void run(entry, 'open')}>
          {busyId === entry.id ? '处理中…' : '打开'}
        </Button>
        {state.downloadLabel != null ? (
          <Button disabled={running} onClick={() => void run(entry, 'keep')}>
            {state.downloadLabel}
          </Button>
        ) : null}
        {restorable ? (
          <Button disabled={running || !state.available} onClick={() => void run(entry, 'restore')}>
            恢复为新版本
          </Button>
        ) : null}
      </div>
    );
  };

  return (
    <Dialog
      title="课件版本"
      subtitle={shownText(record.title)}
      wide
      onClose={close}
      footer={
        <>
          <Button onClick={close}>关闭</Button>
          {owner ? (
            <Button
              variant="primary"
              onClick={() => {
                action.current?.abort();
                action.current = null;
                app.showModal({ type: 'upload', payload: uploadPayload({ kind: 'update', record }) });
              }}
            >
              更新课件
            </Button>
          ) : null}
        </>
      }
    >
      <div className="versions">
        <section className="version-current" aria-label="当前版本">
          <div className="version-line">
            <strong className="version-label">{versionLabel(history.currentNumber)}</strong>
            <span className="version-tag">当前版本</span>
            <span className="version-meta">
              {timeLabel(current?.uploadedAt ?? record.uploadedAt)} · {shownText(record.teacher)} · {current != null ? sizeText(current.sizeBytes) : record.size}
            </span>
            <StatusBadge status={record.status} progress={record.progress} />
          </div>
          {current != null ? actions(current, false) : null}
        </section>

        <section className="version-history" aria-label="历史版本">
          <h3 className="version-history-title">
            历史版本<small>最多3个</small>
          </h3>
          {loading ? <p className="version-loading">正在读取版本记录…</p> : null}
          {!loading && history.history.length === 0 ? (
            <p className="version-empty">本机或中转期内暂无历史文件。更新成功后会留存当前文件及三个历史副本。</p>
          ) : null}
          {history.history.map((entry) => (
            <div className="version-entry" key={entry.id} data-version={entry.number}>
              <div className="version-line">
                <strong className="version-label">{versionLabel(entry.number)}</strong>
                <span className="version-meta">
                  {timeLabel(entry.uploadedAt)} · {sizeText(entry.sizeBytes)}
                </span>
              </div>
              {actions(entry, true)}
            </div>
          ))}
        </section>

        {error !== '' ? (
          <p className="form-error" role="alert">
            {error}
          </p>
        ) : null}
        <p className="version-notice">课件中转30天，请保留原文件。恢复历史版本会重新上传该版本，教室电脑完成下载后切换到该版本。</p>
      </div>
    </Dialog>
  );
}
