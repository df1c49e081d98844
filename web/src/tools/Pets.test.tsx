// The pet wall page over a fixed pet state: the classroom's activity ribbon and activity tabs,
// the teacher's activity actions by phase and ownership, the food records, and the page without
// a class.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { AppObject } from '../app/app-object';
import { k_default_options } from '../pets/desktop';
import { k_empty_pet_state, type PetActivity, type PetState } from '../pets/records';
import type { PetFeature } from '../pets/usePetsFeature';
import Pets from './Pets';

const hour = 3_600_000;
const now = Date.now();

function activity(id: string, extra: Partial<PetActivity> = {}): PetActivity {
  return {
    id,
    name: `活动${id}`,
    rule: '背完课文',
    each: 2,
    count: 3,
    required: 6,
    funded: 6,
    startAt: now - hour,
    endAt: now + hour,
    owner: 't1',
    ownerName: '张老师',
    contributions: [
      { name: '张老师', amount: 4 },
      { name: '李老师', amount: 2, refunded: true },
    ],
    revision: 1,
    ...extra,
  };
}

function host(mode: 'teacher' | 'classroom', patch: Partial<PetState>) {
  const state: PetState = { ...k_empty_pet_state, classId: 'c1', loaded: true, status: 'synced', ...patch };
  const store = { refresh: () => Promise.resolve(state), page: () => Promise.resolve(state), mutate: () => Promise.resolve({}) };
  const feature = {
    enabled: true,
    mode,
    classId: 'c1',
    scope: '',
    store,
    state,
    desktop: { options: k_default_options, error: '', update: () => {}, show: () => {}, hide: () => Promise.resolve() },
    prefetch: { status: 'idle', group: null, done: 0, total: 0, error: '' },
  } as unknown as PetFeature;
  const app = { pets: feature, online: true, profile: { id: 't1' }, notify: () => {} } as unknown as AppObject;
  return { app, close: () => {} };
}

describe('class pets page', () => {
  it('shows the classroom ribbon for the first running activity and splits its activity tabs', () => {
    const state = {
      activities: [activity('a', { funded: 2 }), activity('b'), activity('c', { state: 'completed' })],
    };
    render(<Pets host={host('classroom', state)} />);
    expect(screen.getByText('进行中 · 达成后每人获得2 份粮食')).toBeTruthy();
    expect(screen.getByText('活动b')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '查看活动' }));
    expect(screen.getByText('活动a')).toBeTruthy();
    expect(screen.queryByText('活动c')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: '已完成班级活动' }));
    const card = screen.getByText('活动c').closest('li')!;
    expect(within(card).getByText('6 / 6 份粮食已发放')).toBeTruthy();
    expect(within(card).getByText('张老师 4 · 李老师 2（已结算）')).toBeTruthy();
    expect(screen.getByText('历史第 1 页')).toBeTruthy();
  });

  it("offers teachers the actions of each phase, the owner's only to the owner", () => {
    const state = {
      activities: [
        activity('funding', { funded: 1 }),
        activity('pending', { startAt: now - 2 * hour, endAt: now - hour, needsCareCount: 2 }),
        activity('other', { startAt: now - 2 * hour, endAt: now - hour, owner: 't2' }),
      ],
    };
    render(<Pets host={host('teacher', state)} />);
    fireEvent.click(screen.getByRole('tab', { name: /班级活动/ }));
    const card = (id: string) => within(screen.getByText(`活动${id}`).closest('li')!);
    expect(card('funding').getByText('筹备中')).toBeTruthy();
    expect(card('funding').getByRole('button', { name: '参与出粮' })).toBeTruthy();
    expect(card('pending').getByText('待确认')).toBeTruthy();
    expect(card('pending').getByText('2 只宠物需先复活或重新领养，活动粮食继续预留。')).toBeTruthy();
    expect(card('pending').getByRole('button', { name: '确认达标并奖励' })).toBeTruthy();
    expect(card('other').queryByRole('button', { name: '确认达标并奖励' })).toBeNull();
    expect(card('other').queryByRole('button', { name: '取消活动' })).toBeNull();
    expect(screen.getByText('历史第 1 页 · 未结束活动始终显示')).toBeTruthy();
  });

  it('lists the food records with their kinds, splits and amounts', () => {
    const at = Date.UTC(2026, 8, 1, 2);
    const records = [
      { id: 'r1', kind: 'feed', reason: '', at, free: 1, paid: 2, total: 3 },
      { id: 'r2', kind: 'goal', activityName: '背诵比赛', reason: '达标', at, total: 6 },
    ];
    render(<Pets host={host('teacher', { records })} />);
    fireEvent.click(screen.getByRole('tab', { name: '粮食记录' }));
    expect(screen.getByText('课堂投喂')).toBeTruthy();
    expect(screen.getByText('班级鼓励 · 2026/09/01 · 免费 1 · 长期 2')).toBeTruthy();
    expect(screen.getByText('−3份')).toBeTruthy();
    expect(screen.getByText('活动奖励发放')).toBeTruthy();
    expect(screen.getByText('已发放 6份')).toBeTruthy();
  });

  it('asks to sign in without a class', () => {
    const app = { pets: null } as unknown as AppObject;
    render(<Pets host={{ app, close: () => {} }} />);
    expect(screen.getByText('登录后使用班级宠物')).toBeTruthy();
    expect(screen.getByText('请先登录教师账号并加入班级，或在教室端完成班级绑定。')).toBeTruthy();
  });
});
