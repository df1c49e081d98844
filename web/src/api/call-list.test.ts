import { describe, expect, it } from 'vitest';
import { ApiClient } from './client';
import type { ApiTransports } from './native-transport';
import { FakeFetch, settle } from './testing/fake-fetch';

function setup() {
  const fake = new FakeFetch();
  const client = new ApiClient({ baseUrl: 'https://svc.example/v1', transports: {} as ApiTransports, fetch: fake.fetch });
  client.setCredentialKind('teacher');
  return { fake, client };
}

const paths = (fake: FakeFetch) => fake.requests.map((r) => r.url.replace('https://svc.example/v1', ''));

describe('call list paging', () => {
  it('merges pages along the scheduled cursor and ends on the page without one', async () => {
    const { fake, client } = setup();
    fake.reply(
      {
        json: {
          calls: [
            { id: 'a', content: 'first' },
            { id: 's1', scheduleState: 'pending', content: 'page 1' },
          ],
          scheduledNextCursor: 'n/1',
          classId: 'c1',
        },
      },
      {
        json: {
          calls: [
            { id: 'a', content: 'repeat' },
            { id: 's1', scheduleState: 'sent', content: 'page 2' },
            { id: 's2', scheduleState: 'pending' },
          ],
          scheduledNextCursor: 'n2',
        },
      },
      { json: { calls: [{ id: 'b' }, 'junk'], scheduledNextCursor: null, serverTime: '2026-01-01T00:00:00Z' } },
    );
    const list = await client.listCalls('c1', 20);
    expect(paths(fake)).toEqual([
      '/teacher/classes/c1/calls?limit=20',
      '/teacher/classes/c1/calls?limit=20&scheduledCursor=n%2F1',
      '/teacher/classes/c1/calls?limit=20&scheduledCursor=n2',
    ]);
    expect(list).toEqual({
      calls: [
        { id: 'a', content: 'first' },
        { id: 's1', scheduleState: 'sent', content: 'page 2' },
        { id: 's2', scheduleState: 'pending' },
        { id: 'b' },
      ],
      scheduledNextCursor: null,
      serverTime: '2026-01-01T00:00:00Z',
    });
  });

  it('asks for 100 a page by default', async () => {
    const { fake, client } = setup();
    fake.reply({ json: { calls: [] } });
    await client.listCalls('c1');
    expect(paths(fake)).toEqual(['/teacher/classes/c1/calls?limit=100']);
  });

  it('refuses a cursor the service repeats', async () => {
    const { fake, client } = setup();
    fake.reply(
      { json: { calls: [], scheduledNextCursor: 'x' } },
      { json: { calls: [], scheduledNextCursor: 'y' } },
      { json: { calls: [], scheduledNextCursor: 'x' } },
    );
    await expect(client.listCalls('c1')).rejects.toMatchObject({
      code: 'SCHEDULE_PAGINATION_INCOMPLETE',
      message: '预约分页未完整读取，请刷新重试；已有记录暂时保留。',
    });
    expect(fake.requests).toHaveLength(3);
  });

  it('gives up after 100 pages without an end', async () => {
    const { fake, client } = setup();
    for (let page = 0; page < 101; page += 1) fake.reply({ json: { calls: [], scheduledNextCursor: `p${page}` } });
    await expect(client.listCalls('c1')).rejects.toMatchObject({ code: 'SCHEDULE_PAGINATION_INCOMPLETE' });
    expect(fake.requests).toHaveLength(100);
  });

  it('an identity change between pages cancels the list', async () => {
    const { fake, client } = setup();
    fake.reply({ json: { calls: [{ id: 'a' }], scheduledNextCursor: 'x' } }).hold();
    const outcome = client.listCalls('c1').catch((e: unknown) => e);
    await settle();
    await settle();
    client.invalidateIdentity();
    fake.release({ json: { calls: [] } });
    expect(await outcome).toMatchObject({ code: 'REQUEST_CANCELLED', message: '身份已变化，已取消旧请求。' });
  });

  it('a failed page fails the list', async () => {
    const { fake, client } = setup();
    fake.reply({ json: { calls: [], scheduledNextCursor: 'x' } }, { status: 503, json: { error: { code: 'BUSY', message: '忙。' } } });
    await expect(client.listCalls('c1')).rejects.toMatchObject({ code: 'BUSY', status: 503 });
  });
});
