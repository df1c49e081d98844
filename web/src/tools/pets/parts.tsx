// Small pieces of the class pets page shared by the wall and the dialogs: the progress line,
// the operation runner of a dialog and the pet picker used for adoption and the catalog.
import { useMemo, useRef, useState } from 'react';
import { PetSprite, type PetActionRequest } from '../../pet/PetSprite';
import { usePetAssets } from '../../pet/PetSprite/assets';
import { findSpecies, isEgg, k_growth_stages, k_pet_catalog, type PetStage } from '../../pet/rules/catalog';
import { petProgress } from '../../pet/rules/level';
import type { PetFeature } from '../../pets/usePetsFeature';
import type { PetStudent } from '../../pets/records';
import { Button } from '../../ui/Button';
import { shownFailure } from '../../ui/redact';
import { k_msg_save_failed, k_nickname_max, OperationKey } from './wall';

export function ProgressLine({ student }: { readonly student: PetStudent }) {
  const progress = petProgress(student.xp);
  const egg = isEgg(student);
  const percent = progress.required > 0 ? Math.min(100, (progress.current / progress.required) * 100) : 0;
  return (
    <div className="pets-progress">
      <span className="pets-level">Lv.{progress.level}</span>
      <span className="pets-bar" role="progressbar" aria-label={egg ? '孵化进度' : '饱食度'} aria-valuenow={progress.current} aria-valuemax={progress.required}>
        <span style={{ width: `${percent}%` }} />
      </span>
      <span className="pets-count">
        {progress.current}/{progress.required}
      </span>
    </div>
  );
}

// Runs one change at a time for a dialog: the same key for a retry of the same change, a new
// one for any other, forgotten once it went through.
export function useOperation(feature: PetFeature, onDone: () => void) {
  const keys = useRef(new OperationKey());
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: string, body: unknown) => {
    if (running) return;
    const key = keys.current.keyFor(action, body);
    setRunning(true);
    setError('');
    try {
      await feature.store.mutate(action, body, key);
      keys.current.clear();
      setRunning(false);
      onDone();
    } catch (failure) {
      setError(shownFailure(failure, k_msg_save_failed));
      setRunning(false);
    }
  };
  return { run, running, error };
}

const k_sea_species = new Set(['dolphin', 'whale', 'sea-turtle', 'seal', 'sea-lion']);

const k_stage_tabs: readonly { readonly stage: PetStage; readonly label: string }[] = [
  { stage: 'egg', label: '宠物蛋' },
  ...k_growth_stages.map((entry) => ({ stage: entry.stage as PetStage, label: entry.label })),
];

export function PlayButtons({
  species,
  stage,
  rewards,
  onPlay,
}: {
  readonly species: string;
  readonly stage: PetStage;
  readonly rewards: boolean;
  readonly onPlay: (request: PetActionRequest) => void;
}) {
  const { enhanced } = usePetAssets();
  const egg = stage === 'egg';
  const counter = useRef(0);
  const play = (action: string) => onPlay({ action, id: `play-${++counter.current}` });
  return (
    <div className="pets-play">
      <Button onClick={() => play('wave')}>{egg ? '打个招呼' : '打招呼'}</Button>
      <Button onClick={() => play('pet')}>{egg ? '摸摸蛋' : '摸摸头'}</Button>
      {rewards ? <Button onClick={() => play('feed')}>投喂</Button> : null}
      {!egg && enhanced[`${species}-${stage}`] != null ? (
        <Button onClick={() => play('walk')}>{k_sea_species.has(species) ? '游一游' : '走一走'}</Button>
      ) : null}
      {!egg ? <Button onClick={() => play('happy')}>开心庆祝</Button> : null}
      {rewards && !egg ? <Button onClick={() => play('level')}>升级</Button> : null}
    </div>
  );
}

export interface PickerForm {
  // A dead pet's new start, which needs the confirmation box.
  readonly newStart: boolean;
  readonly adopted: boolean;
  readonly locked: boolean;
  readonly running: boolean;
  readonly error: string;
  readonly initialSpecies: string;
  readonly initialNickname: string;
  readonly onSubmit: (species: string, nickname: string, confirmed: boolean) => void;
}

function stagesWithPicture(assets: Readonly<Record<string, string>>, species: string): number {
  return k_growth_stages.filter((entry) => assets[`${species}-${entry.stage}`] != null).length;
}

// The pet picker: a large preview at the chosen stage with its play buttons, the description
// (with the adoption form unless read-only) and the searchable library of species.
export function PetPicker({ form, initialStage }: { readonly form: PickerForm | null; readonly initialStage: PetStage }) {
  const { assets, count, error: retrying } = usePetAssets();
  const [stage, setStage] = useState<PetStage>(initialStage);
  const [species, setSpecies] = useState(form?.initialSpecies || k_pet_catalog[0]!.id);
  const [nickname, setNickname] = useState(form?.initialNickname ?? '');
  const [confirmed, setConfirmed] = useState(false);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('全部');
  const [request, setRequest] = useState<PetActionRequest | null>(null);
  const categories = useMemo(() => ['全部', ...new Set(k_pet_catalog.map((item) => item.category))], []);
  const query = search.trim();
  const shown = k_pet_catalog.filter(
    (item) => (category === '全部' || item.category === category) && (query === '' || item.name.includes(query) || item.nickname.includes(query)),
  );
  const chosen = findSpecies(species);
  const gridStage = stage === 'egg' ? 'baby' : stage;
  const preview = { id: `preview-${species}`, species, xp: 0, peakXp: 0, hatched: stage !== 'egg' };
  const trimmed = nickname.trim();
  const nicknameError = trimmed.length > k_nickname_max ? `宠物名字最多 ${k_nickname_max} 个字。` : '';
  const lockText = form == null ? '' : form.newStart ? '请先确认重新领养，并保持网络连接。' : '当前不能修改，请检查连接；已孵化宠物不能更换。';
  const locked = form != null && (form.locked || (form.newStart && !confirmed));
  const submitText = form == null ? '' : form.running ? '正在保存…' : form.newStart ? '确认重新领养' : !form.adopted ? '确认领养' : '保存宠物与名字';
  return (
    <div className="pets-picker">
      <div className="pets-picker-stage" role="tablist" aria-label="成长阶段">
        {k_stage_tabs.map((tab) => (
          <button key={tab.stage} type="button" role="tab" aria-selected={stage === tab.stage} onClick={() => setStage(tab.stage)}>
            {tab.label}
          </button>
        ))}
      </div>
      <div className="pets-picker-preview">
        <PetSprite pet={preview} stageOverride={stage} interactive actionRequest={request} className="pets-picker-sprite" />
        <PlayButtons species={species} stage={stage} rewards={false} onPlay={setRequest} />
        <p className="pets-note">成长形态预览 · 互动不改变饱食度</p>
      </div>
      <div className="pets-picker-text">
        <h3>{chosen?.name ?? species}</h3>
        {form == null ? (
          <p>由学生在教室端领养并起名；这里仅查看形态和动作。</p>
        ) : (
          <form
            onSubmit={(event) => {
              event.preventDefault();
              if (!locked && trimmed !== '' && nicknameError === '') form.onSubmit(species, trimmed, confirmed);
            }}
          >
            <p>{form.newStart ? '重新从 1 级宠物蛋开始，10 点饱食度后孵化。' : '从宠物蛋开始，累计 10 份粮食孵化；更换时保留当前孵化进度。'}</p>
            {form.newStart ? (
              <label className="pets-check">
                <input type="checkbox" checked={confirmed} onChange={(event) => setConfirmed(event.target.checked)} />
                确认放弃原宠物的等级与成长，新宠物从 1 级蛋、0/10 饱食度开始。已用粮食不返还，历史记录保留。
              </label>
            ) : null}
            <label className="field-label" htmlFor="pets-nickname">
              宠物名字 *
            </label>
            <input
              className="kit-control"
              id="pets-nickname"
              value={nickname}
              required
              placeholder="给伙伴起个名字（1～12个字）"
              onChange={(event) => setNickname(event.target.value)}
            />
            {form.error !== '' || nicknameError !== '' ? <p role="alert">{form.error || nicknameError}</p> : locked ? <p className="pets-note">{lockText}</p> : null}
            <Button type="submit" variant="primary" disabled={locked || trimmed === '' || nicknameError !== '' || form.running}>
              {submitText}
            </Button>
            <p className="pets-note">孵化前可换宠物和名字，孵化后宠物固定。</p>
          </form>
        )}
      </div>
      <div className="pets-library">
        <input className="kit-control" aria-label="搜索宠物" placeholder="搜索宠物名称…" value={search} onChange={(event) => setSearch(event.target.value)} />
        <span className="pets-note">
          {count}/180 张{retrying ? ' · 列表重试中' : ''}
        </span>
        <div className="pets-tabs" role="tablist" aria-label="宠物分类">
          {categories.map((name) => (
            <button key={name} type="button" role="tab" aria-selected={category === name} onClick={() => setCategory(name)}>
              {name}
            </button>
          ))}
        </div>
        {shown.length === 0 ? (
          <p>没有找到匹配的宠物</p>
        ) : (
          <ul className="pets-library-grid">
            {shown.map((item) => {
              const stages = stagesWithPicture(assets, item.id);
              return (
                <li key={item.id}>
                  <button type="button" aria-pressed={species === item.id} onClick={() => setSpecies(item.id)}>
                    <PetSprite pet={{ id: `library-${item.id}`, species: item.id, hatched: true }} stageOverride={gridStage} />
                    <strong>{item.name}</strong>
                    <small>{stages === 3 ? '三个阶段齐全' : `${stages}/3 阶段`}</small>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
