// The cache-limit change on a fake clock: each way it ends, and what it leaves behind.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BoundClassroomRecord } from '../../data/service-records';
import {
  CacheLimitChanger,
  k_confirm_timeout_ms,
  k_msg_below_usage,
  k_msg_downloads_active,
  k_msg_limit_changed,
  k_msg_limit_range,
  k_msg_limit_saved,
  k_msg_limit_write_failed,
  k_msg_lower_retry,
  k_msg_not_confirmed,
  k_msg_usage_timeout,
  k_usage_timeout_ms,
} from './cache-limit';

const GB = 1024 ** 3;
const classroom: BoundClassroomRecord = { id: 'c1', name: '一班', number: '100', subject: '', joinedAt: null, teacherCount: 0, cacheLimit: 20 };

function fixture(options: { usedBytes?: number; downloading?: () => boolean; usage?: () => Promise<unknown>; applyRecord?: boolean; writeFails?: boolean } = {}) {
  let record: BoundClassroomRecord | null = classroom;
  const notices: string[] = [];
  const stored: number[] = [];
  const busy: boolean[] = [];
  let usageReads = 0;
  let active = true;
  const changer = new CacheLimitChanger({
    hasActiveDownloads: options.downloading ?? (() => false),
    readUsage: () => {
      usageReads += 1;
      return options.usage?.() ?? Promise.resolve({ usedBytes: options.usedBytes ?? 0, partialBytes: 0, quarantineBytes: 0, parts: [] });
    },
    record: () => record,
    // The page applies the record on its next render, unless told to hold it.
    setRecord: (next) => {
      if (options.applyRecord !== false) record = next;
    },
    writeStoredLimit: (limit) => {
      if (options.writeFails) throw new DOMException('full', 'QuotaExceededError');
      stored.push(limit);
    },
    notify: (message) => void notices.push(message),
    onBusy: (value) => void busy.push(value),
  });
  return {
    changer,
    notices,
    stored,
    busy,
    usageReads: () => usageReads,
    record: () => record,
    setRecord: (next: BoundClassroomRecord | null) => {
      record = next;
    },
    deactivate: () => {
      active = false;
    },
    change: (value: unknown) => changer.change(value, () => active),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('changing the cache limit', () => {
  it.each(['abc', 0, 201, '', Number.NaN])('refuses %s without starting', async (value) => {
    const run = fixture();
    await run.change(value);
    expect(run.notices).toEqual([k_msg_limit_range]);
    expect(run.busy).toEqual([]);
  });

  it('raising needs no usage read and is written once the record shows it', async () => {
    const run = fixture();
    await run.change('50');
    expect(run.usageReads()).toBe(0);
    expect(run.record()?.cacheLimit).toBe(50);
    expect(run.stored).toEqual([50]);
    expect(run.notices).toEqual([k_msg_limit_saved]);
    expect(run.busy).toEqual([true, false]);
  });

  it('lowering during a download is refused before anything is read', async () => {
    const run = fixture({ downloading: () => true });
    await run.change(10);
    expect(run.usageReads()).toBe(0);
    expect(run.notices).toEqual([`${k_msg_downloads_active} ${k_msg_lower_retry}`]);
    expect(run.record()?.cacheLimit).toBe(20);
    expect(run.stored).toEqual([]);
  });

  it('lowering below the verified usage is refused', async () => {
    const run = fixture({ usedBytes: 10 * GB + 1 });
    await run.change(10);
    expect(run.notices).toEqual([`${k_msg_below_usage} ${k_msg_lower_retry}`]);
    expect(run.record()?.cacheLimit).toBe(20);
    const exact = fixture({ usedBytes: 10 * GB });
    await exact.change(10);
    expect(exact.notices).toEqual([k_msg_limit_saved]);
    expect(exact.stored).toEqual([10]);
  });

  it('a download that starts during the usage read refuses the lowering', async () => {
    let downloading = false;
    const run = fixture({
      downloading: () => downloading,
      usage: async () => {
        downloading = true;
        return { usedBytes: 0, partialBytes: 0, quarantineBytes: 0, parts: [] };
      },
    });
    await run.change(5);
    expect(run.notices).toEqual([`${k_msg_downloads_active} ${k_msg_lower_retry}`]);
    expect(run.record()?.cacheLimit).toBe(20);
  });

  it('an invalid usage record ends a lowering with its text', async () => {
    const run = fixture({ usage: async () => ({ usedBytes: 1, partialBytes: 5, parts: [] }) });
    await run.change(5);
    expect(run.notices).toEqual([`本机缓存空间核验失败，请重试。 ${k_msg_lower_retry}`]);
  });

  it('a usage read that never answers ends after 30 s', async () => {
    const run = fixture({ usage: () => new Promise(() => {}) });
    void run.change(5);
    await vi.advanceTimersByTimeAsync(k_usage_timeout_ms - 1);
    expect(run.changer.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(run.notices).toEqual([k_msg_usage_timeout]);
    expect(run.changer.busy).toBe(false);
  });

  it('a record that does not show the new limit within 5 s ends unconfirmed, writing nothing', async () => {
    const run = fixture({ applyRecord: false });
    await run.change(30);
    expect(run.changer.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(k_confirm_timeout_ms);
    expect(run.notices).toEqual([k_msg_not_confirmed]);
    expect(run.stored).toEqual([]);
  });

  it('a record that moved to another limit meanwhile ends with the change text', async () => {
    const run = fixture({ applyRecord: false });
    await run.change(30);
    run.setRecord({ ...classroom, cacheLimit: 40 });
    run.changer.confirm();
    expect(run.notices).toEqual([k_msg_limit_changed]);
    expect(run.stored).toEqual([]);
  });

  it('a refused write keeps the record and says so', async () => {
    const run = fixture({ writeFails: true });
    await run.change(30);
    expect(run.record()?.cacheLimit).toBe(30);
    expect(run.notices).toEqual([k_msg_limit_write_failed]);
  });

  it('ignores a second change while one runs, and ends silently when the page moves on', async () => {
    const run = fixture({ applyRecord: false });
    await run.change(30);
    await run.change(40);
    run.deactivate();
    run.changer.confirm();
    expect(run.notices).toEqual([]);
    expect(run.changer.busy).toBe(false);
    await vi.advanceTimersByTimeAsync(k_confirm_timeout_ms);
    expect(run.notices).toEqual([]);
  });
});
