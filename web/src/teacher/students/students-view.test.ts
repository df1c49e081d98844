import { describe, expect, it } from 'vitest';
import type { Student } from '../../roster/rules';
import { k_msg_notice_cancelled, k_msg_notice_outdated, PrivacyGate, gateFailureText, k_msg_notice_unsupported } from './privacy-gate';
import { avatarText, filterStudents, groupOf, headerSelection, k_msg_group, keepActive, toggleAll } from './students-view';

const student = (id: string, name: string, number: string, group: string, active = true): Student => ({ id, name, number, group, active });
const roster = [student('s1', '王芳', '01', '2'), student('s2', 'Li Lei', '', '', false), student('s3', '韩梅梅', '12', '10')];

describe('group rule', () => {
  it.each<[string, string | null, { group: string } | { error: string }]>([
    ['００７', null, { group: '7' }],
    [' 12 ', null, { group: '12' }],
    ['', null, { group: '' }],
    ['1.5', null, { error: k_msg_group }],
    ['-3', null, { error: k_msg_group }],
    ['9007199254740992', null, { error: k_msg_group }],
    ['9007199254740991', null, { group: '9007199254740991' }],
    ['A组', null, { error: k_msg_group }],
    // An unchanged group is kept as it was, even where the rule would refuse it now.
    ['A组', 'A组', { group: 'A组' }],
    ['007', '7', { group: '7' }],
  ])('%s (was %s)', (input, previous, expected) => {
    expect(groupOf(input, previous)).toEqual(expected);
  });
});

describe('list and selection', () => {
  it.each<[string, 'active' | 'inactive' | 'all', string[]]>([
    ['', 'active', ['s1', 's3']],
    ['', 'inactive', ['s2']],
    ['', 'all', ['s1', 's2', 's3']],
    ['li', 'all', ['s2']],
    ['12', 'active', ['s3']],
    // The group is searched too: "10" is only 韩梅梅's group.
    ['10', 'all', ['s3']],
    ['王芳 01', 'active', ['s1']],
  ])('search %j in %s', (search, status, expected) => {
    expect(filterStudents(roster, search, status).map((entry) => entry.id)).toEqual(expected);
  });

  it('selects all active students of the filtered list, across pages, and only those', () => {
    const many = Array.from({ length: 120 }, (_, index) => student(`m${index}`, `学生${index}`, '', '', index % 10 !== 0));
    const all = toggleAll(many, new Set());
    expect(all.size).toBe(108);
    expect(headerSelection(many, all)).toEqual({ checked: true, disabled: false });
    expect(toggleAll(many, all).size).toBe(0);
    expect(keepActive(new Set(['s1', 's2', 'gone']), roster)).toEqual(new Set(['s1']));
    expect(headerSelection([roster[1]!], new Set())).toEqual({ checked: false, disabled: true });
  });

  it('shows the last two characters of a name', () => {
    expect(avatarText('欧阳娜娜')).toBe('娜娜');
    expect(avatarText('𠀀𠀁𠀂')).toBe('𠀁𠀂');
  });
});

describe('privacy acknowledgement', () => {
  function service(reply: unknown) {
    const calls: string[] = [];
    return {
      calls,
      studentPrivacyNotice: async () => {
        calls.push('GET');
        if (reply instanceof Error) throw reply;
        return reply;
      },
      acceptStudentPrivacyNotice: async (version: string) => {
        calls.push(`POST ${version}`);
        return {};
      },
    };
  }

  it('asks the service once per teacher and version once confirmed', async () => {
    const api = service({ version: '2026-10-17', accepted: true });
    const gate = new PrivacyGate(api);
    let asked = 0;
    await gate.ensure('t1', async () => void (asked += 1));
    await gate.ensure('t1', async () => void (asked += 1));
    await gate.ensure('t2', async () => void (asked += 1));
    expect(api.calls).toEqual(['GET', 'GET']);
    expect(asked).toBe(0);
  });

  it('shows the notice when not accepted, and a cancelled notice is asked again next time', async () => {
    const api = service({ version: '2026-10-17', accepted: false });
    const gate = new PrivacyGate(api);
    await expect(gate.ensure('t1', () => Promise.reject(new Error(k_msg_notice_cancelled)))).rejects.toThrow(k_msg_notice_cancelled);
    await gate.ensure('t1', () => gate.accept().then(() => undefined));
    await gate.ensure('t1', () => Promise.reject(new Error('not asked')));
    expect(api.calls).toEqual(['GET', 'GET', 'POST 2026-10-17']);
  });

  it.each([
    ['another version', { version: '2027-01-01', accepted: true }, k_msg_notice_outdated],
    ['a service without the notice', Object.assign(new Error('接口不存在。'), { status: 404 }), k_msg_notice_unsupported],
  ])('%s stops the dialog with its text', async (_name, reply, text) => {
    const gate = new PrivacyGate(service(reply));
    const failure = await gate.ensure('t1', async () => {}).catch((error: unknown) => error);
    expect(gateFailureText(failure)).toBe(text);
  });
});
