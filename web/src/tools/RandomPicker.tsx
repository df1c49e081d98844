// Tool page "课堂抽人": draws students of the bound class, shows them large and can read the
// names aloud. The record lives in the tools store and is shared by every window; this page
// keeps only its transient flags.
import { useEffect, useMemo, useRef, useState } from 'react';
import { formatBeijing } from '../lib/beijing-time';
import { windowAnnouncer } from '../speech/announcer';
import { Button } from '../ui/Button';
import { Dialog } from '../ui/Dialog';
import { EmptyState } from '../ui/EmptyState';
import { announcementText, eligibleStudents, inClass, readPickerRecord, studentsText, type PickerStudent } from './picker/draw';
import type { PickerRecord } from './picker/record';
import { shownFailure } from '../ui/redact';
import './RandomPicker.css';

export const k_roll_names = 8;
export const k_roll_step_ms = 80;
export const k_roll_draw_ms = 720;
const k_msg_fullscreen_failed = '当前窗口不支持全屏，请使用浏览器最大化查看。';

interface PickerHost {
  readonly classInfo: { readonly id: string; readonly name: string; readonly number: string };
  readonly roster: readonly PickerStudent[];
  readonly activity: unknown;
  close(): void;
  update(revision: number, patch: unknown): Promise<unknown>;
  draw(revision: number): Promise<unknown>;
  reset(revision: number): Promise<unknown>;
}

function message(error: unknown): string {
  return shownFailure(error);
}

function numberText(number: string): string {
  return number !== '' ? `${number} 号` : '未填写学号';
}

function ExcludeDialog({ host, record, onClose }: { readonly host: PickerHost; readonly record: PickerRecord; readonly onClose: () => void }) {
  const students = inClass(host.roster);
  const [revision] = useState(record.revision);
  const [selected, setSelected] = useState(() => new Set(record.excluded));
  const [search, setSearch] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const shown = students.filter((student) => `${student.name}${student.number}`.includes(search.trim()));
  const count = students.filter((student) => selected.has(student.id)).length;
  const save = async () => {
    setSaving(true);
    try {
      await host.update(revision, { excluded: [...selected] });
      onClose();
    } catch (caught) {
      setError(message(caught));
      setSaving(false);
    }
  };
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  return (
    <Dialog
      title="临时排除学生"
      onClose={saving ? undefined : onClose}
      footer={
        <>
          <span className="picker-excluded-count">已排除 {count} 人</span>
          <Button onClick={onClose} disabled={saving}>
            取消
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            保存临时排除
          </Button>
        </>
      }
    >
      <div className="picker-exclude">
        <input className="kit-control" placeholder="搜索姓名或学号" aria-label="搜索姓名或学号" value={search} onChange={(event) => setSearch(event.target.value)} />
        <Button variant="ghost" onClick={() => setSelected(new Set())}>
          清除排除
        </Button>
        {shown.length === 0 ? (
          <p>没有找到这位同学。</p>
        ) : (
          <ul>
            {shown.map((student) => (
              <li key={student.id}>
                <label>
                  <input type="checkbox" checked={selected.has(student.id)} onChange={() => toggle(student.id)} />
                  <span>{student.name}</span> <small>{numberText(student.number)}</small>
                </label>
              </li>
            ))}
          </ul>
        )}
        {error !== '' && <p role="alert">{error}</p>}
      </div>
    </Dialog>
  );
}

function RoundDialog({ host, record, onClose, onDone }: { readonly host: PickerHost; readonly record: PickerRecord; readonly onClose: () => void; readonly onDone: () => void }) {
  const [revision] = useState(record.revision);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const confirm = async () => {
    setSaving(true);
    try {
      await host.reset(revision);
      onDone();
    } catch (caught) {
      setError(message(caught));
      setSaving(false);
    }
  };
  return (
    <Dialog
      title="开始新一轮抽取？"
      onClose={saving ? undefined : onClose}
      footer={
        <>
          <Button onClick={onClose} disabled={saving}>
            取消
          </Button>
          <Button variant="primary" loading={saving} onClick={() => void confirm()}>
            确认开始新一轮
          </Button>
        </>
      }
    >
      <p>所有在班同学重新参与，清除本轮临时排除和已抽中记录。历史抽取结果保留，每次抽取人数与声音设置保持不变。</p>
      {error !== '' && <p role="alert">{error}</p>}
    </Dialog>
  );
}

export default function RandomPicker({ host: untyped }: { readonly host: unknown }) {
  const host = untyped as PickerHost;
  const record = useMemo(() => readPickerRecord(host.activity), [host.activity]);
  const students = inClass(host.roster);
  const eligible = eligibleStudents(record, host.roster);
  const [rolling, setRolling] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);
  const [announcing, setAnnouncing] = useState(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const [dialog, setDialog] = useState<'exclude' | 'round' | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const pageRef = useRef<HTMLDivElement>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const busy = useRef(false);
  const speaking = useRef(false);

  useEffect(() => {
    const onChange = () => setFullscreen(document.fullscreenElement != null && document.fullscreenElement === pageRef.current);
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      document.removeEventListener('fullscreenchange', onChange);
      for (const timer of timers.current) clearTimeout(timer);
      if (speaking.current) windowAnnouncer().cancel();
      if (document.fullscreenElement != null && document.fullscreenElement === pageRef.current) void document.exitFullscreen().catch(() => {});
    };
  }, []);

  const announce = (drawn: PickerRecord['last']) => {
    if (drawn == null || drawn.students.length === 0) return;
    if (speaking.current) return;
    speaking.current = true;
    setAnnouncing(true);
    setStatus('正在准备播报…');
    windowAnnouncer()
      .speak(announcementText(drawn.students), () => setStatus('正在播报姓名…'))
      .then(
        () => setStatus('姓名播报完成'),
        (caught) => setStatus(message(caught)),
      )
      .finally(() => {
        speaking.current = false;
        setAnnouncing(false);
      });
  };

  const tooFew = eligible.length < record.count;
  const start = () => {
    if (busy.current || rolling != null || updating || announcing) return;
    if (tooFew) {
      setError(eligible.length === 0 ? '本轮已无可抽取学生，可检查临时排除或开始新一轮。' : `本轮还可抽取 ${eligible.length} 人，请调整人数。`);
      return;
    }
    busy.current = true;
    setError('');
    setStatus('');
    const revision = record.revision;
    const names = eligible.map((student) => student.name);
    for (let i = 0; i < k_roll_names; i += 1) {
      timers.current.push(setTimeout(() => setRolling(names[i % names.length]!), i * k_roll_step_ms));
    }
    timers.current.push(
      setTimeout(() => {
        host.draw(revision).then(
          (next) => {
            busy.current = false;
            setRolling(null);
            const drawn = readPickerRecord(next);
            if (drawn.voice) announce(drawn.last);
          },
          (caught) => {
            busy.current = false;
            setRolling(null);
            setError(message(caught));
          },
        );
      }, k_roll_draw_ms),
    );
  };

  const changeSetting = async (patch: Record<string, unknown>) => {
    if (updating) return;
    setUpdating(true);
    try {
      await host.update(record.revision, patch);
      setError('');
    } catch (caught) {
      setError(message(caught));
    } finally {
      setUpdating(false);
    }
  };

  const toggleFullscreen = async () => {
    try {
      if (fullscreen) await document.exitFullscreen();
      else await pageRef.current!.requestFullscreen();
    } catch {
      setError(k_msg_fullscreen_failed);
    }
  };

  const back = (
    <Button variant="ghost" icon="arrow-left" onClick={host.close}>
      返回课堂工具
    </Button>
  );
  if (students.length === 0) {
    return (
      <div className="picker-page">
        <EmptyState icon="users" title="本班还没有可抽取的学生" description="请任课教师在教师端添加或导入本班名单。" action={back} />
      </div>
    );
  }

  const settingsLocked = rolling != null || updating || announcing;
  const last = record.last;
  const excludedInClass = students.filter((student) => record.excluded.includes(student.id)).length;
  return (
    <div ref={pageRef} className={`picker-page${fullscreen ? ' is-fullscreen' : ''}`}>
      <div className="picker-toolbar">
        {back}
        {fullscreen && (
          <div className="picker-title">
            <strong>课堂抽人</strong> <span>{host.classInfo.number !== '' ? `${host.classInfo.name} · ${host.classInfo.number}` : host.classInfo.name}</span>
          </div>
        )}
        <span>{students.length} 位在班学生</span>
        <Button icon={fullscreen ? 'minimize' : 'maximize'} onClick={() => void toggleFullscreen()}>
          {fullscreen ? '退出全屏' : '全屏展示'}
        </Button>
      </div>
      <section className="picker-stage" aria-live="polite">
        <div className="picker-stage-head">
          <span>第 {record.round} 轮</span>
          <span>{record.noRepeat ? '本轮不重复' : '允许重复抽取'}</span>
        </div>
        <span className="picker-caption">{rolling != null ? '抽取中' : last != null ? '抽取结果' : '等待抽取'}</span>
        <div className="picker-result">
          {rolling != null ? (
            <strong className="picker-rolling">{rolling}</strong>
          ) : (
            last?.students.map((student) => (
              <div key={student.id} className="picker-student">
                <strong>{student.name}</strong>
                <small>{numberText(student.number)}</small>
              </div>
            ))
          )}
        </div>
        {rolling != null ? <p>正在随机抽取，请稍候…</p> : last != null && <p>本次抽中 {last.students.length} 位同学</p>}
        <div className="picker-actions">
          <Button variant="primary" disabled={rolling != null || updating || announcing || tooFew} onClick={start}>
            {rolling != null ? '正在抽取…' : last != null ? '再抽一次' : '开始抽取'}
          </Button>
          <span>每次 {record.count} 人</span>
          <span>
            本轮可抽 {eligible.length} / {students.length} 人
          </span>
        </div>
        {rolling == null && tooFew && (
          <p className="picker-hint">{eligible.length === 0 ? '本轮已无可抽学生，可检查排除设置或开始新一轮。' : `本轮剩余 ${eligible.length} 人，请减少抽取人数。`}</p>
        )}
        {error !== '' && (
          <p className="picker-error" role="alert">
            {error}
          </p>
        )}
        {last != null && rolling == null && (
          <div className="picker-status">
            <span>{status !== '' ? status : '结果已保存至本机抽取记录'}</span>
            {announcing ? (
              <Button onClick={() => windowAnnouncer().cancel()}>停止播报</Button>
            ) : (
              <Button onClick={() => announce(last)}>播报姓名</Button>
            )}
          </div>
        )}
      </section>
      {!fullscreen && (
        <>
          <section className="picker-settings panel-card">
            <h3>抽取设置</h3>
            <label>
              <span>每次抽取人数</span>
              <select className="kit-control" value={record.count} disabled={settingsLocked} onChange={(event) => void changeSetting({ count: Number(event.target.value) })}>
                {Array.from({ length: 10 }, (_, i) => (
                  <option key={i + 1} value={i + 1}>
                    {i + 1} 人
                  </option>
                ))}
              </select>
            </label>
            <label>
              <input type="checkbox" checked={record.noRepeat} disabled={settingsLocked} onChange={(event) => void changeSetting({ noRepeat: event.target.checked })} />
              <span>本轮不重复</span> <small>已抽中过的同学暂不再参与</small>
            </label>
            <label>
              <input type="checkbox" checked={record.voice} disabled={settingsLocked} onChange={(event) => void changeSetting({ voice: event.target.checked })} />
              <span>自动播报姓名</span> <small>抽取后播报一次，可随时关闭</small>
            </label>
            <div>
              <Button disabled={settingsLocked} onClick={() => setDialog('exclude')}>
                临时排除学生
              </Button>
              <small>仅影响本轮，不修改班级名单（{excludedInClass}）</small>
            </div>
            <Button disabled={settingsLocked} onClick={() => setDialog('round')}>
              开始新一轮
            </Button>
          </section>
          <details className="picker-history">
            <summary>
              抽取记录 <small>最近 {record.history.length} 次</small>
            </summary>
            {record.history.length === 0 ? (
              <p>暂无抽取记录。</p>
            ) : (
              <ul>
                {record.history.map((draw) => (
                  <li key={draw.id}>
                    <span>第 {draw.round} 轮</span> <span>{studentsText(draw.students)}</span>{' '}
                    <time>{formatBeijing(draw.at, { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false })}</time>
                  </li>
                ))}
              </ul>
            )}
          </details>
        </>
      )}
      {dialog === 'exclude' && <ExcludeDialog host={host} record={record} onClose={() => setDialog(null)} />}
      {dialog === 'round' && (
        <RoundDialog
          host={host}
          record={record}
          onClose={() => setDialog(null)}
          onDone={() => {
            setStatus('');
            setDialog(null);
          }}
        />
      )}
    </div>
  );
}
