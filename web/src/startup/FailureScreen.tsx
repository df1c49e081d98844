// The failure screen: a full-window alert that classifies what failed without exposing
// personal data, and offers reload, the diagnostics (copy or save), the emergency courseware of
// a classroom computer and the confirmed rebuild of a damaged protected store.
import { useEffect, useRef, useState, type ComponentType } from 'react';
import { rebuildStudentCache } from '../native/bridge';
import { Button } from '../ui/Button';
import { copyText, saveTextFile } from '../ui/text-file';
import type { EmergencyProps } from '../app/registry';
import { setBootReady } from './boot-marker';
import { classifyFailure, diagnosticText, k_failure_record_key, k_key_codes, k_rebuild_codes, type FailureRecord, type Stage } from './failure-record';
import { k_code_legacy_present, rebuildProtectedStore } from './rebuild';

export const k_diagnostics_file = 'Orvane-UI-Diagnostics.json';
const k_texts = {
  titleCache: '本机缓存暂时不可用',
  title: '页面暂时无法显示',
  explainCache: '本机受保护的缓存暂时无法读取或安全保存。请保留当前 Windows 用户和软件数据，复制诊断信息联系维护人员。不要删除缓存或重新绑定班级。',
  explainStorage: '本机存储暂时不可用。请复制诊断信息联系维护人员，不要清空账号、班级或课件数据。',
  explainProcess: '页面进程在一分钟内两次意外结束，已停止自动重新加载。请先重新加载；如果仍失败，请复制诊断信息联系维护人员，并保留现有资料。',
  explain: '请先重新加载；如果仍失败，请复制诊断信息联系维护人员。重复重装可能无法解决本机数据引起的错误，请保留现有资料。',
  copied: '诊断信息已复制，可发送给维护人员。',
  copyRefused: '无法自动复制，请选择下方诊断信息后复制。',
  saveFailed: '无法保存文件，请复制下方诊断信息。',
  emergencyText: '需要先上课时，可尝试只读应急课件。原缓存保持不变，打开文件前仍会核对本班授权和文件完整性。',
  rebuildConfirm:
    '此操作先加密备份异常原件，再重建缓存。账号、班级绑定和课件文件不会改变；联网后重新同步云端资料。未同步的本机工具记录可能暂时无法显示，备份会保留供后续恢复。',
  // A lost or refused key also takes every local sign-in it sealed: said before, not after.
  rebuildConfirmKey:
    '本机加密密钥已丢失或不再安全。此操作会换用新的加密密钥（不安全的旧密钥改名保留，不会删除），再加密备份无法读取的原件并重建缓存。用原密钥加密的本机登录信息将无法再读取：教师需要重新登录；教室电脑需要删除无法读取的本机凭据，再用恢复码和教室管理密码“恢复已有班级”。服务器上的账号、班级和课件不会改变，本机已下载的课件文件也不会改变；联网后重新同步云端资料。备份会保留供后续恢复。',
  rebuilt: '异常原件已加密备份，缓存已重建。请点击“重新加载”；联网后重新同步班级资料。',
  rebuiltKey: '已换用新的本机加密密钥，缓存已重建；原有文件均已保留，没有删除。请点击“重新加载”，再按提示重新登录或恢复班级。',
  rebuildLegacy: '仍有待迁移的本机资料，已停止重建并保留原件。请保存诊断文件联系维护人员。',
  rebuildFailed: '未能完成安全重建，原件仍保留。请保存诊断文件联系维护人员。',
  privacy: '诊断信息仅包含版本、故障分类和代码位置，不包含账号、学生资料或课件内容。',
} as const;

export interface FailureScreenProps {
  readonly error: unknown;
  readonly stage: Stage | null;
  readonly emergencyScreen?: ComponentType<EmergencyProps> | null;
  readonly version?: string;
  readonly now?: () => Date;
  readonly reload?: () => void;
  readonly storage?: Storage;
}

function storedMode(storage: Storage): unknown {
  try {
    const text = storage.getItem('qv-mode');
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function keep(storage: Storage, record: FailureRecord): void {
  try {
    storage.setItem(k_failure_record_key, JSON.stringify(record));
  } catch {
    // Full or refused storage: the screen still shows the record.
  }
}

type Phase = 'idle' | 'confirming' | 'rebuilding' | 'rebuilt' | 'emergency';

export function FailureScreen(props: FailureScreenProps) {
  const storage = props.storage ?? window.localStorage;
  const [record, setRecord] = useState<FailureRecord>(() =>
    classifyFailure(props.error, props.stage, props.version ?? __ORVANE_VERSION__, (props.now ?? (() => new Date()))()),
  );
  const [phase, setPhase] = useState<Phase>('idle');
  const [status, setStatus] = useState('');
  const [open, setOpen] = useState(false);
  const rebuilding = useRef(false);

  useEffect(() => {
    setBootReady(document.getElementById('root'), false);
    keep(storage, record);
  }, [storage, record]);

  const text = diagnosticText(record);
  const cacheStage = record.stage === 'private-cache';
  const busy = phase === 'rebuilding';
  const succeeded = phase === 'rebuilt';
  const Emergency = props.emergencyScreen ?? null;
  const offerEmergency = cacheStage && storedMode(storage) === 'classroom' && !succeeded && Emergency != null;
  const offerRebuild = cacheStage && record.nativeCode != null && k_rebuild_codes.has(record.nativeCode) && !succeeded;
  const keyRebuild = record.nativeCode != null && k_key_codes.has(record.nativeCode);

  if (phase === 'emergency' && Emergency != null) return <Emergency onBack={() => setPhase('idle')} />;

  const copy = async () => {
    try {
      await copyText(text);
      setStatus(k_texts.copied);
    } catch {
      setOpen(true);
      setStatus(k_texts.copyRefused);
    }
  };
  const save = async () => {
    try {
      await saveTextFile(k_diagnostics_file, text);
    } catch {
      setOpen(true);
      setStatus(k_texts.saveFailed);
    }
  };
  const rebuild = async () => {
    if (rebuilding.current || succeeded) return;
    rebuilding.current = true;
    setPhase('rebuilding');
    try {
      await rebuildProtectedStore(true, { legacy: storage, rebuild: (confirmed) => rebuildStudentCache(confirmed) });
      setPhase('rebuilt');
      setStatus(keyRebuild ? k_texts.rebuiltKey : k_texts.rebuilt);
    } catch (error) {
      const failed = classifyFailure(error, 'private-cache', props.version ?? __ORVANE_VERSION__, (props.now ?? (() => new Date()))());
      const withStage = { ...failed, stage: 'private-cache' as const, code: 'PRIVATE_CACHE_INIT_FAILED' };
      setRecord(withStage);
      setOpen(true);
      setStatus(withStage.nativeCode === k_code_legacy_present ? k_texts.rebuildLegacy : k_texts.rebuildFailed);
      setPhase('idle');
    } finally {
      rebuilding.current = false;
    }
  };

  let explanation: string = k_texts.explain;
  if (cacheStage) explanation = k_texts.explainCache;
  else if (record.stage === 'web-process') explanation = k_texts.explainProcess;
  else if (record.reason === 'storage-full' || record.reason === 'storage-access') explanation = k_texts.explainStorage;

  return (
    <div className="failure-screen" role="alert">
      <div className="failure-panel">
        <h1>{cacheStage ? k_texts.titleCache : k_texts.title}</h1>
        <p>{explanation}</p>
        <pre className="failure-code">错误编号：{record.code}</pre>
        <div className="failure-actions">
          <Button variant="primary" disabled={busy} onClick={() => (props.reload ?? (() => window.location.reload()))()}>
            重新加载
          </Button>
          <Button onClick={() => void copy()}>复制诊断信息</Button>
          <Button onClick={() => void save()}>保存诊断文件</Button>
        </div>
        {offerEmergency ? (
          <div className="failure-emergency">
            <p>{k_texts.emergencyText}</p>
            <Button variant="primary" disabled={busy} onClick={() => setPhase('emergency')}>
              先用应急课件上课
            </Button>
          </div>
        ) : null}
        {offerRebuild ? (
          <div className="failure-rebuild">
            {phase === 'confirming' || phase === 'rebuilding' ? (
              <>
                <p>{keyRebuild ? k_texts.rebuildConfirmKey : k_texts.rebuildConfirm}</p>
                <div className="failure-actions">
                  <Button variant="primary" disabled={busy} onClick={() => void rebuild()}>
                    {busy ? '正在保留原件并重建…' : '确认保留原件并重建'}
                  </Button>
                  <Button disabled={busy} onClick={() => setPhase('idle')}>
                    取消
                  </Button>
                </div>
              </>
            ) : (
              <Button onClick={() => setPhase('confirming')}>尝试保留原件并重建缓存</Button>
            )}
          </div>
        ) : null}
        <p className="failure-privacy">{k_texts.privacy}</p>
        {status !== '' ? (
          <p className="failure-status" role="status">
            {status}
          </p>
        ) : null}
        <details open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
          <summary>查看诊断信息</summary>
          <label>
            <span className="visually-hidden">诊断信息</span>
            <textarea aria-label="诊断信息" readOnly value={text} rows={14} onFocus={(event) => event.currentTarget.select()} />
          </label>
        </details>
      </div>
    </div>
  );
}
