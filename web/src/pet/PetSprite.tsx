// The pet drawing shared by the pet window and the class pets tool page: one pet, its sheet
// frame chosen on the page's shared 80 ms clock while it is on screen (the clock sleeps until
// the frame or the action can next change), its actions from a priority queue, its images
// through the petasset scheme with retries.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { isDead, petStage, speciesName, stageLabel, type PetLike, type PetStage } from './rules/catalog';
import { initialActionQueue, requestAction, tickActionQueue, type ActionQueueState } from './PetSprite/actionQueue';
import { usePetAssets } from './PetSprite/assets';
import { RetryImage, useImageRetry, useRetryState } from './PetSprite/RetryImage';
import { frameGeometry, type PetSheet } from './PetSprite/sheetGeometry';
import { spriteClock } from './PetSprite/sharedClock';
import {
  frameFor,
  frameHoldsFor,
  hasTimeline,
  isPetAction,
  timelineFor,
  timelineLength,
  type Direction,
  type PetAction,
  type SheetKind,
} from './PetSprite/timelines';
import './PetSprite.css';

export { PetAssetProvider } from './PetSprite/assets';

export const k_drag_ms = 86_400_000;
export const k_idle_life_ms = 11_000;
export const k_hover_look_ms = 4_000;
export const k_drag_threshold_px = 8;
export const k_visibility_margin = '60px';

export interface PetActionRequest {
  readonly action: string;
  readonly direction?: Direction | null;
  readonly id?: string;
}

// A class event (feeding, levels, hatching) as the class pets store keeps it; `at` is local time.
export interface PetClassEvent {
  readonly id: string;
  readonly kind: string;
  readonly ids?: readonly string[];
  readonly levels?: readonly string[];
  readonly hatches?: readonly string[];
  readonly at: number;
}

export const k_event_fresh_ms = 6_500;
export const k_hatch_fresh_ms = 2_800;
export const k_stage_delay_ms = 1_400;

export interface PetSpriteProps {
  readonly pet: PetLike | null;
  readonly classEvent?: PetClassEvent | null;
  readonly className?: string;
  readonly interactive?: boolean;
  readonly pointerInteractions?: boolean;
  readonly actionRequest?: PetActionRequest | null;
  readonly stageOverride?: PetStage | null;
  readonly fixedPose?: { readonly frame: number; readonly version: 1 | 2 } | null;
  // Set while a dialog covers the page: the sprite keeps its frame until it is uncovered.
  readonly frozen?: boolean;
  readonly onAction?: (action: PetAction) => void;
}

// The page's one reduced-motion query, whose answer follows the setting live. Asked anew on
// every sprite tick, each answer would be a native object the script collector does not weigh:
// an hour of ticks held tens of MiB until a collection came.
let motionQuery: { readonly source: Window['matchMedia']; readonly list: MediaQueryList } | null = null;

function prefersReducedMotion(): boolean {
  if (document.documentElement.dataset.petReduced === 'true') return true;
  if (typeof window.matchMedia !== 'function') return false;
  if (motionQuery?.source !== window.matchMedia) {
    motionQuery = { source: window.matchMedia, list: window.matchMedia('(prefers-reduced-motion: reduce)') };
  }
  return motionQuery.list.matches;
}

interface SheetChoice {
  readonly sheet: PetSheet | undefined;
  readonly kind: SheetKind;
}

function chooseSheet(
  stage: PetStage,
  key: string,
  action: PetAction,
  motions: Readonly<Record<string, PetSheet>>,
  enhanced: Readonly<Record<string, PetSheet>>,
  fixedVersion: 1 | 2 | undefined,
): SheetChoice {
  if (stage === 'egg') return { sheet: motions.egg, kind: 'egg' };
  const rich = enhanced[key];
  if (rich != null && (fixedVersion === 2 || (fixedVersion == null && hasTimeline('enhanced', action)))) {
    return { sheet: rich, kind: 'enhanced' };
  }
  return { sheet: motions[key], kind: 'creature' };
}

// How long a requested action lasts on this pet's sheets.
function durationOf(action: PetAction, stage: PetStage, hasEnhanced: boolean): number {
  if (action === 'drag') return k_drag_ms;
  if (stage === 'egg') return timelineLength(timelineFor('egg', action));
  if (hasEnhanced && hasTimeline('enhanced', action)) return timelineLength(timelineFor('enhanced', action));
  if (hasTimeline('creature', action)) return timelineLength(timelineFor('creature', action));
  return timelineLength(timelineFor('creature', 'idle'));
}

// An egg only wobbles: the grown-up moves become a pat.
function eggAction(action: PetAction): PetAction {
  return action === 'level' || action === 'walk' || action === 'look' || action === 'rest' ? 'pet' : action;
}

function accessibleLabel(pet: PetLike | null, stage: PetStage): string {
  const owner = pet?.name != null && pet.name !== '' ? `${pet.name}的` : '';
  if (stage === 'egg') return `${owner}宠物蛋，累计 10 份粮食孵化`;
  return `${owner}${speciesName(pet?.species)}，${stageLabel(stage)}`;
}

function Decoration({ action, rewardOnly }: { readonly action: PetAction; readonly rewardOnly: boolean }) {
  if (action === 'feed') {
    return (
      <span className="pet-decor pet-decor-feed" aria-hidden="true">
        <i className="pet-bowl" />
        <i className="pet-kibble" />
        <i className="pet-kibble" />
        <i className="pet-kibble" />
      </span>
    );
  }
  if (action === 'pet' || action === 'wave') {
    return (
      <span className={`pet-decor pet-decor-${action}`} aria-hidden="true">
        <i className="pet-heart" />
        <i className="pet-heart" />
        <i className="pet-heart" />
        {action === 'pet' ? <i className="pet-hand" /> : null}
      </span>
    );
  }
  if (action === 'happy') return <span className="pet-decor pet-decor-happy pet-star" aria-hidden="true" />;
  if (action === 'level' || action === 'hatch') {
    return (
      <span className="pet-decor pet-decor-halo" aria-hidden="true">
        {Array.from({ length: 9 }, (_, i) => (
          <i key={i} className="pet-sparkle" style={{ transform: `rotate(${i * 40}deg)` }} />
        ))}
        <b className="pet-decor-label">{action === 'hatch' ? '要破壳啦！' : rewardOnly ? '奖励已收到' : '升级啦'}</b>
      </span>
    );
  }
  return null;
}

function SheetDrawing({ sheet, frame, onLoad }: { readonly sheet: PetSheet; readonly frame: number; readonly onLoad: () => void }) {
  const retry = useImageRetry(sheet.url);
  const state = useRetryState(retry);
  const geometry = useMemo(() => frameGeometry(sheet, frame), [sheet, frame]);
  const clipId = useMemo(() => `pet-clip-${Math.random().toString(36).slice(2)}`, []);
  if (retry == null || state.failed) return null;
  return (
    <svg className="pet-sheet" viewBox={geometry.viewBox} aria-hidden="true" preserveAspectRatio="xMidYMid meet">
      <clipPath id={clipId}>
        <polygon points={geometry.clip} />
      </clipPath>
      <image
        href={retry.address()}
        width={sheet.width}
        height={sheet.height}
        clipPath={`url(#${clipId})`}
        onLoad={onLoad}
        onError={() => retry.failed()}
      />
    </svg>
  );
}

export function PetSprite({
  pet,
  classEvent,
  className,
  interactive = false,
  pointerInteractions = true,
  actionRequest,
  stageOverride,
  fixedPose,
  frozen = false,
  onAction,
}: PetSpriteProps) {
  const { assets, motions, enhanced } = usePetAssets();
  const petId = pet?.id ?? '';
  // A pet that hatched a moment ago stays an egg until its hatching has played.
  const hatchAge = classEvent?.hatches?.includes(petId) === true ? Date.now() - classEvent.at : Infinity;
  const [hatching, setHatching] = useState(false);
  useEffect(() => {
    if (hatchAge >= k_hatch_fresh_ms || stageOverride != null) return undefined;
    setHatching(true);
    const timer = window.setTimeout(() => setHatching(false), k_hatch_fresh_ms - hatchAge);
    return () => window.clearTimeout(timer);
  }, [hatchAge, stageOverride]);
  const targetStage: PetStage = stageOverride ?? (pet == null || hatching ? 'egg' : petStage(pet));
  const [stage, setStage] = useState<PetStage>(targetStage);
  const dead = pet != null && stageOverride == null && isDead(pet);
  const key = `${pet?.species ?? ''}-${stage}`;
  const hasEnhanced = enhanced[key] != null;

  const element = useRef<HTMLDivElement>(null);
  const shownPetId = useRef(pet?.id);
  const queue = useRef<ActionQueueState>(initialActionQueue(performance.now()));
  const [action, setAction] = useState<PetAction>('idle');
  const [direction, setDirection] = useState<Direction | null>(null);
  const [frame, setFrame] = useState(0);
  const [visible, setVisible] = useState(false);
  const [sheetReady, setSheetReady] = useState(false);
  const pressed = useRef<{ x: number; y: number; dragged: boolean } | null>(null);
  const lastHoverLook = useRef(0);
  const idleLives = useRef(0);

  const choice = chooseSheet(stage, key, action, motions, enhanced, fixedPose?.version);

  // A level-up shows its new stage after the hatching ends, or 1400 ms into a fresh level
  // event so the celebration starts on the old look; never in the middle of a drag or landing.
  useEffect(() => {
    if (targetStage === stage) return undefined;
    if (stageOverride != null || prefersReducedMotion() || pet?.id !== shownPetId.current) {
      shownPetId.current = pet?.id;
      setStage(targetStage);
      return undefined;
    }
    if (action === 'drag' || action === 'land' || action === 'hatch') return undefined;
    const levelAge = classEvent?.levels?.includes(petId) === true ? Date.now() - classEvent.at : Infinity;
    if (levelAge >= k_event_fresh_ms) {
      setStage(targetStage);
      return undefined;
    }
    const timer = window.setTimeout(() => setStage(targetStage), k_stage_delay_ms);
    return () => window.clearTimeout(timer);
  }, [targetStage, stage, stageOverride, pet?.id, action, classEvent, petId]);

  const play = useCallback(
    (requested: PetActionRequest) => {
      if (dead || !isPetAction(requested.action)) return;
      const wanted = stage === 'egg' ? eggAction(requested.action) : requested.action;
      queue.current = requestAction(
        queue.current,
        {
          action: wanted,
          duration: durationOf(wanted, stage, hasEnhanced),
          ...(requested.id != null ? { id: requested.id } : {}),
          direction: requested.direction ?? null,
        },
        performance.now(),
      );
      spriteClock().wake();
    },
    [dead, stage, hasEnhanced],
  );

  // Each tick: the queue moves on, and the drawing changes only when the frame does. The answer
  // is when the next tick is needed: the end of the action or of the frame's step.
  const tick = useCallback(
    (now: number): number => {
      queue.current = tickActionQueue(queue.current, now);
      const current = queue.current;
      setAction((before) => {
        if (before !== current.action) onAction?.(current.action);
        return current.action;
      });
      setDirection(current.direction);
      const actionEnds = current.started + current.duration;
      if (fixedPose != null) {
        setFrame(fixedPose.frame);
        return actionEnds;
      }
      const query = {
        kind: chooseSheet(stage, key, current.action, motions, enhanced, undefined).kind,
        action: current.action,
        elapsed: now - current.started,
        petId,
        direction: current.direction,
        reduced: prefersReducedMotion(),
      };
      setFrame(frameFor(query));
      return Math.min(actionEnds, now + frameHoldsFor(query));
    },
    [fixedPose, stage, key, motions, enhanced, petId, onAction],
  );

  useEffect(() => {
    const node = element.current;
    if (node == null || typeof IntersectionObserver !== 'function') {
      setVisible(true);
      return undefined;
    }
    const observer = new IntersectionObserver(
      (entries) => setVisible(entries.some((entry) => entry.isIntersecting)),
      { rootMargin: k_visibility_margin },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!visible || dead || frozen) return undefined;
    return spriteClock().register(tick);
  }, [visible, dead, frozen, tick]);

  useEffect(() => {
    if (actionRequest != null) play(actionRequest);
  }, [actionRequest, play]);

  // Class events that name this pet play once each (their ids are remembered by the queue).
  useEffect(() => {
    if (classEvent == null || stageOverride != null || prefersReducedMotion()) return;
    const age = Date.now() - classEvent.at;
    if (age >= k_event_fresh_ms || classEvent.ids?.includes(petId) !== true) return;
    if (classEvent.hatches?.includes(petId) === true && age < k_hatch_fresh_ms) {
      queue.current = requestAction(
        queue.current,
        { action: 'hatch', id: `${classEvent.id}:hatch`, duration: timelineLength(timelineFor('egg', 'hatch')) },
        performance.now() - age,
      );
      spriteClock().wake();
      return;
    }
    play({ action: 'feed', id: `${classEvent.id}:feed` });
    if (classEvent.levels?.includes(petId) === true || classEvent.kind === 'goal') {
      play({ action: 'level', id: `${classEvent.id}:level` });
    }
  }, [classEvent, stageOverride, petId, play]);

  useEffect(() => setSheetReady(false), [choice.sheet?.url]);

  // Idle life: now and then the pet looks around, every third time it rests.
  useEffect(() => {
    if (!interactive || dead) return undefined;
    const timer = window.setInterval(() => {
      if (!visible || prefersReducedMotion() || pressed.current != null || queue.current.action !== 'idle') return;
      idleLives.current += 1;
      play({ action: idleLives.current % 3 === 0 ? 'rest' : 'look' });
    }, k_idle_life_ms);
    return () => window.clearInterval(timer);
  }, [interactive, dead, visible, play]);

  const pointersOn = interactive && pointerInteractions && !dead;
  const busy = () => ['hatch', 'level', 'feed'].includes(queue.current.action);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (!pointersOn || event.button !== 0 || busy()) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    pressed.current = { x: event.clientX, y: event.clientY, dragged: false };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!pointersOn) return;
    const press = pressed.current;
    if (press != null) {
      if (!press.dragged && Math.hypot(event.clientX - press.x, event.clientY - press.y) > k_drag_threshold_px) {
        press.dragged = true;
        play({ action: 'drag' });
      }
      return;
    }
    const now = performance.now();
    if (queue.current.action === 'idle' && now - lastHoverLook.current >= k_hover_look_ms) {
      lastHoverLook.current = now;
      const box = event.currentTarget.getBoundingClientRect();
      play({ action: 'look', direction: event.clientX < box.left + box.width / 2 ? 'left' : 'right' });
    }
  };
  const onPointerUp = () => {
    const press = pressed.current;
    pressed.current = null;
    if (!pointersOn || press == null) return;
    play({ action: press.dragged ? 'land' : 'pet' });
  };
  const onPointerCancel = () => {
    const press = pressed.current;
    pressed.current = null;
    if (press?.dragged === true) play({ action: 'land' });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!pointersOn) return;
    if (event.key === 'Enter' || event.key === ' ') play({ action: 'pet' });
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      play({ action: hasEnhanced ? 'walk' : 'wave', direction: event.key === 'ArrowLeft' ? 'left' : 'right' });
    }
  };

  const still = assets[key];
  const classes = ['pet-sprite', dead ? 'pet-model-dead' : '', className ?? ''].filter(Boolean).join(' ');
  const shownFrame = dead ? 0 : frame;
  return (
    <div
      ref={element}
      className={classes}
      role="img"
      aria-label={accessibleLabel(pet, stage)}
      tabIndex={pointersOn ? 0 : undefined}
      data-species={pet?.species ?? ''}
      data-stage={stage}
      data-action={dead ? 'still' : action}
      data-direction={direction ?? ''}
      data-frame={shownFrame}
      data-visible={visible ? 'true' : 'false'}
      data-ready={still != null || choice.sheet != null ? 'true' : 'false'}
      data-motion-ready={sheetReady ? 'true' : 'false'}
      data-frozen={frozen ? 'true' : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onKeyDown={onKeyDown}
    >
      {!sheetReady ? (
        stage === 'egg' ? (
          <span className="pet-paw" aria-hidden="true" />
        ) : (
          <RetryImage address={still} alt="" />
        )
      ) : null}
      {choice.sheet != null && !dead ? (
        <SheetDrawing sheet={choice.sheet} frame={shownFrame} onLoad={() => setSheetReady(true)} />
      ) : null}
      {!dead ? (
        <Decoration
          action={action}
          rewardOnly={classEvent?.kind === 'goal' && classEvent.levels?.includes(petId) !== true}
        />
      ) : null}
    </div>
  );
}
