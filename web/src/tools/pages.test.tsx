// The countdown and picker pages on fake clocks, with a host that runs the real rules over a
// record kept in the test: what each phase shows, the rolling draw and its kept revision, and
// the refusal of a draw that another window overtook.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Countdown from './Countdown';
import RandomPicker from './RandomPicker';
import { applyPickerOperation, k_msg_draw_revision, type PickerStudent } from './picker/draw';
import { defaultPickerRecord, type PickerRecord } from './picker/record';
import { defaultTimerRecord, type TimerRecord } from './timer/record';
import { transition } from './timer/transition';

const t0 = Date.UTC(2026, 8, 1, 1);

beforeEach(() => {
  vi.useFakeTimers({ now: t0 });
});
afterEach(() => {
  vi.useRealTimers();
});

function CountdownHarness({ onRecord, refusal }: { readonly onRecord: (record: TimerRecord) => void; readonly refusal?: unknown }) {
  const [record, setRecord] = useState<TimerRecord>({ ...defaultTimerRecord(), sound: false });
  const host = {
    classInfo: { id: 'c1', name: '一班' },
    countdown: record,
    change: async (revision: number, operation: string, payload?: unknown) => {
      if (refusal !== undefined) throw refusal;
      const next = transition(record, revision, operation, payload, Date.now());
      setRecord(next);
      onRecord(next);
      return next;
    },
    close: () => {},
  };
  return <Countdown host={host} />;
}

describe('countdown page', () => {
  it('starts from the fields, counts from the deadline and pauses', async () => {
    const records: TimerRecord[] = [];
    render(<CountdownHarness onRecord={(record) => records.push(record)} />);
    expect(screen.getByRole('timer').textContent).toBe('05:00');
    fireEvent.change(screen.getByLabelText('分钟'), { target: { value: '1' } });
    fireEvent.change(screen.getByLabelText('秒'), { target: { value: '30' } });
    expect(screen.getByRole('timer').textContent).toBe('01:30');
    await act(async () => fireEvent.click(screen.getByText('开始计时')));
    expect(records.at(-1)).toMatchObject({ phase: 'running', deadline: t0 + 90_000 });
    expect(screen.getByText('进行中')).toBeTruthy();
    expect(screen.getByText('重置后可以重新设置时长。')).toBeTruthy();
    // The clock jumps; the shown time follows the deadline on the next refresh.
    await act(async () => {
      vi.setSystemTime(t0 + 85_100);
      vi.advanceTimersByTime(200);
    });
    expect(screen.getByRole('timer').textContent).toBe('00:05');
    expect(screen.getByRole('timer').className).toContain('is-warning');
    await act(async () => fireEvent.click(screen.getByText('暂停计时')));
    expect(records.at(-1)).toMatchObject({ phase: 'paused', remainingMs: 4_700 });
    expect(screen.getByText('已暂停，点击继续后接着计时。')).toBeTruthy();
  });

  it('shows a bad duration instead of starting', async () => {
    const records: TimerRecord[] = [];
    render(<CountdownHarness onRecord={(record) => records.push(record)} />);
    fireEvent.change(screen.getByLabelText('小时'), { target: { value: '123' } });
    await act(async () => fireEvent.click(screen.getByText('开始计时')));
    expect(screen.getByRole('alert').textContent).toBe('请输入整数时长。');
    expect(records).toHaveLength(0);
  });

  it.each([
    [
      'a service message with secrets',
      Object.assign(new Error('保存失败 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3'), { status: 500 }),
      '保存失败 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏]',
    ],
    ['a proxy page', Object.assign(new Error('<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>'), { status: 502 }), '服务器暂时无法完成请求（HTTP 502）。'],
    ['an empty failure', new Error(''), '计时设置未保存，请重试。'],
  ])('shows a refused start from %s without secrets or markup', async (_name, refusal, shown) => {
    render(<CountdownHarness onRecord={() => {}} refusal={refusal} />);
    await act(async () => fireEvent.click(screen.getByText('开始计时')));
    expect(screen.getByRole('alert').textContent).toBe(shown);
  });
});

const roster: PickerStudent[] = [
  { id: 's1', name: '张三', number: '1', active: true },
  { id: 's2', name: '李四', number: '', active: true },
  { id: 's3', name: '王五', number: '3', active: false },
];

function PickerHarness({ start, calls }: { readonly start: PickerRecord; readonly calls: number[] }) {
  const [record, setStored] = useState<PickerRecord>(start);
  // Like the tool store, the host reads the record afresh when a change runs.
  const current = useRef(start);
  const setRecord = (next: PickerRecord) => {
    current.current = next;
    setStored(next);
  };
  const run = async (operation: string, revision: number, payload?: unknown) => {
    calls.push(revision);
    const next = applyPickerOperation(current.current, operation, revision, payload, roster, Date.now(), { random: (b) => void (b[0] = 1), newId: () => 'd1' });
    setRecord(next);
    return next;
  };
  const host = {
    classInfo: { id: 'c1', name: '一班', number: '100234' },
    roster,
    activity: record,
    close: () => {},
    update: (revision: number, patch: unknown) => run('settings', revision, patch),
    draw: (revision: number) => run('draw', revision),
    reset: (revision: number) => run('round', revision),
  };
  return (
    <>
      <RandomPicker host={host} />
      <button onClick={() => setRecord({ ...record, revision: record.revision + 1 })}>other window</button>
    </>
  );
}

describe('picker page', () => {
  it('rolls eligible names, then draws with the revision kept at the click', async () => {
    const calls: number[] = [];
    render(<PickerHarness start={{ ...defaultPickerRecord(), revision: 7 }} calls={calls} />);
    expect(screen.getByText('2 位在班学生')).toBeTruthy();
    fireEvent.click(screen.getByText('开始抽取'));
    await act(async () => vi.advanceTimersByTime(80));
    expect(screen.getByText('抽取中')).toBeTruthy();
    expect(screen.getByText('李四')).toBeTruthy();
    expect(calls).toEqual([]);
    await act(async () => vi.advanceTimersByTime(640));
    expect(calls).toEqual([7]);
    expect(screen.getByText('抽取结果')).toBeTruthy();
    expect(screen.getByText('本次抽中 1 位同学')).toBeTruthy();
    expect(screen.getByText('未填写学号')).toBeTruthy();
    expect(screen.getByText('本轮可抽 1 / 2 人')).toBeTruthy();
  });

  it('refuses a draw that another window overtook while the names rolled', async () => {
    const calls: number[] = [];
    render(<PickerHarness start={defaultPickerRecord()} calls={calls} />);
    fireEvent.click(screen.getByText('开始抽取'));
    fireEvent.click(screen.getByText('other window'));
    await act(async () => vi.advanceTimersByTime(720));
    expect(calls).toEqual([0]);
    expect(screen.getByRole('alert').textContent).toBe(k_msg_draw_revision);
  });

  it('shows an empty class without a draw button', () => {
    const host = { classInfo: { id: 'c1', name: '一班', number: '' }, roster: [roster[2]!], activity: undefined, close: () => {}, update: vi.fn(), draw: vi.fn(), reset: vi.fn() };
    render(<RandomPicker host={host} />);
    expect(screen.getByText('本班还没有可抽取的学生')).toBeTruthy();
    expect(screen.queryByText('开始抽取')).toBeNull();
  });
});
