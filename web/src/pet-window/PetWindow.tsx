// The pet window's page: the published pet on a transparent surface, its menu and card, the
// drags by mouse, touch and pen, walking along the screen, and the report of the solid areas
// that keeps the rest of the window click-through.
import { Menu, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import {
  petDrag,
  petHide,
  petOpenWall,
  petPointerBegin,
  petPointerEnd,
  petPointerMove,
  petRead,
  petRequestOptions,
  petSetRegions,
  petStep,
} from '../native/bridge';
import { listen } from '../native/events';
import { Lifetime } from '../native/lifetime';
import { PetSprite, type PetActionRequest, type PetClassEvent } from '../pet/PetSprite';
import { usePetAssets } from '../pet/PetSprite/assets';
import type { PetAction } from '../pet/PetSprite/timelines';
import { growthStage } from '../pet/rules/catalog';
import { petProgress } from '../pet/rules/level';
import { clickCounts, contextMenuOpens, doubleClickOpensWall, k_no_marks, travelled, type PointerMarks } from './gates';
import { acceptDelivery, k_class_egg, k_initial_intake, type Intake, type PagePet } from './intake';
import { RegionReporter, regionReport, type SolidBox } from './regions';
import { shownFailure } from '../ui/redact';

export const k_region_check_ms = 500;
export const k_walk_every_ms = 24_000;
export const k_step_every_ms = 100;
export const k_step_px = 3;
export const k_new_pet_delay_ms = 600;
export const k_tap_ms = 500;

const k_busy_actions: ReadonlySet<PetAction> = new Set<PetAction>(['drag', 'land', 'feed', 'hatch', 'level']);

function errorText(error: unknown): string {
  return shownFailure(error);
}

interface Session {
  readonly id: string;
  readonly pointerId: number;
  readonly kind: string;
  readonly scope: string;
  readonly startX: number;
  readonly startY: number;
  readonly startedAt: number;
  sequence: number;
  frame: number;
  inFlight: boolean;
  travelled: boolean;
  dragging: boolean;
  settledAt: number;
  mouseDrag: Promise<unknown> | null;
  element: Element;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function solidBoxes(root: HTMLElement): SolidBox[] {
  const boxes: SolidBox[] = [];
  for (const element of root.querySelectorAll('.desktop-drag-handle, [data-hit-box]')) {
    if (!(element instanceof HTMLElement) || element.getClientRects().length === 0) continue;
    const r = element.getBoundingClientRect();
    boxes.push({
      rect: { x: r.left, y: r.top, width: r.width, height: r.height },
      handle: element.classList.contains('desktop-drag-handle'),
    });
  }
  return boxes;
}

function badgeText(pet: PagePet | null, showNames: boolean): string {
  if (pet == null) return '等待第一份鼓励';
  const who = showNames && pet.name ? pet.name : pet.nickname || '班级伙伴';
  return `${who} · 成长之星`;
}

export function PetWindow() {
  const [intake, setIntake] = useState<Intake>(k_initial_intake);
  const snapshot = intake.snapshot;
  const [shown, setShown] = useState<PagePet | null>(null);
  const [action, setAction] = useState<PetAction>('idle');
  const [request, setRequest] = useState<PetActionRequest | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [cardOpen, setCardOpen] = useState(false);
  const [holding, setHolding] = useState(false);
  const [error, setError] = useState('');
  const direction = useRef<1 | -1>(1);
  const surface = useRef<HTMLDivElement>(null);
  const session = useRef<Session | null>(null);
  const ending = useRef<Promise<unknown> | null>(null);
  const marks = useRef<PointerMarks>(k_no_marks);
  const closing = useRef(false);
  const { enhanced } = usePetAssets();

  const show = useCallback((text: string) => setError(text), []);
  const play = useCallback((wanted: PetAction, dir?: 1 | -1) => {
    setRequest({
      action: wanted,
      id: `${wanted}:${performance.now()}`,
      direction: dir == null ? null : dir === 1 ? 'right' : 'left',
    });
  }, []);

  // Snapshot intake: the listener first, then one read.
  useEffect(() => {
    const owner = new Lifetime();
    const take = (delivery: unknown) => setIntake((before) => acceptDelivery(before, delivery as never));
    listen('pet-snapshot', take, owner)
      .then(() => petRead())
      .then(take)
      .catch((e: unknown) => show(errorText(e)));
    return () => {
      closing.current = true;
      owner.end();
    };
  }, [show]);

  const scope = snapshot?.scope ?? null;
  const options = snapshot?.options;
  const paused = options?.paused === true;

  useEffect(() => {
    document.documentElement.dataset.petReduced = paused ? 'true' : 'false';
  }, [paused]);

  // Which pet is drawn.
  const lastScope = useRef<string | null>(null);
  useEffect(() => {
    if (snapshot == null) {
      setShown(null);
      setMenuOpen(false);
      setCardOpen(false);
      lastScope.current = null;
      return undefined;
    }
    const next = snapshot.pet;
    if (snapshot.scope !== lastScope.current) {
      lastScope.current = snapshot.scope;
      setShown(next);
      setMenuOpen(false);
      setCardOpen(false);
      return undefined;
    }
    if (shown == null || next == null || next.id === shown.id) {
      setShown(next);
      return undefined;
    }
    if (holding || k_busy_actions.has(action)) return undefined;
    const timer = window.setTimeout(() => {
      setShown(next);
      play('happy');
      setCardOpen(false);
    }, k_new_pet_delay_ms);
    return () => window.clearTimeout(timer);
  }, [snapshot, shown, holding, action, play]);

  // Hit regions.
  const reporter = useRef<RegionReporter | null>(null);
  reporter.current ??= new RegionReporter(
    (regions) => petSetRegions(regions, lastScope.current ?? ''),
    (e) => show(errorText(e)),
  );
  const checkRegions = useCallback(() => {
    const root = surface.current;
    if (root == null || snapshot == null) return;
    reporter.current!.check(regionReport(solidBoxes(root), window.innerWidth, window.innerHeight));
  }, [snapshot]);
  useEffect(() => {
    if (snapshot == null) return undefined;
    reporter.current!.reset();
    checkRegions();
    const timer = window.setInterval(checkRegions, k_region_check_ms);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(checkRegions) : null;
    if (surface.current != null) observer?.observe(surface.current);
    return () => {
      window.clearInterval(timer);
      observer?.disconnect();
    };
  }, [snapshot?.scope, snapshot?.showToken, options?.size, menuOpen, cardOpen, error, snapshot == null, checkRegions]);

  // Walking.
  const canWalk =
    shown != null &&
    shown.hatched === true &&
    shown.species != null &&
    enhanced[`${shown.species}-${growthStage(shown)}`] != null;
  // The walk clock runs on its own: the sprite's idle life changes the action every few seconds,
  // and a clock restarted by each change would never reach its 24 s.
  const walkGate = useRef({ menuOpen, cardOpen, holding, paused, canWalk, action });
  walkGate.current = { menuOpen, cardOpen, holding, paused, canWalk, action };
  useEffect(() => {
    const timer = window.setInterval(() => {
      const gate = walkGate.current;
      if (gate.menuOpen || gate.cardOpen || gate.holding || gate.paused || document.visibilityState !== 'visible') return;
      if (!gate.canWalk || gate.action !== 'idle') return;
      play('walk', direction.current);
    }, k_walk_every_ms);
    return () => window.clearInterval(timer);
  }, [play]);
  useEffect(() => {
    if (action !== 'walk' || holding || paused) return undefined;
    const timer = window.setInterval(() => {
      petStep(k_step_px * direction.current).then(
        (moved) => {
          if (moved === false) {
            direction.current = direction.current === 1 ? -1 : 1;
            play('walk', direction.current);
          }
        },
        () => undefined,
      );
    }, k_step_every_ms);
    return () => window.clearInterval(timer);
  }, [action, holding, paused, play]);

  // Pointer sessions.
  const endSession = useCallback(
    (cancelled: boolean) => {
      const current = session.current;
      if (current == null) return;
      session.current = null;
      const now = performance.now();
      const touch = current.kind === 'touch' || current.kind === 'pen';
      marks.current = {
        ...marks.current,
        sessionActive: false,
        touchSession: false,
        lastTouch: touch ? now : marks.current.lastTouch,
        lastDragEnd: current.dragging ? now : marks.current.lastDragEnd,
      };
      try {
        if (current.element.hasPointerCapture?.(current.pointerId)) {
          current.element.releasePointerCapture(current.pointerId);
        }
      } catch {
        // The capture is already gone.
      }
      setHolding(false);
      const tap = !cancelled && !current.travelled && now - current.startedAt < k_tap_ms;
      if (current.dragging) play('land');
      else if (tap) play('pet');
      if (touch) {
        const last = async () => {
          while (current.inFlight) await nextFrame();
          current.sequence += 1;
          await petPointerEnd({ sessionId: current.id, scope: current.scope, sequence: current.sequence });
        };
        ending.current = last()
          .catch((e: unknown) => {
            if (!closing.current) show(errorText(e));
          })
          .finally(() => {
            ending.current = null;
          });
      }
    },
    [play, show],
  );

  useEffect(() => {
    endSession(true);
  }, [scope, snapshot?.showToken, options?.size, snapshot == null, endSession]);
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === 'hidden') endSession(true);
    };
    const blur = () => {
      if (session.current?.mouseDrag == null) endSession(true);
    };
    document.addEventListener('visibilitychange', hidden);
    window.addEventListener('blur', blur);
    return () => {
      document.removeEventListener('visibilitychange', hidden);
      window.removeEventListener('blur', blur);
      endSession(true);
    };
  }, [endSession]);

  const viewport = () => ({ viewportWidth: window.innerWidth, viewportHeight: window.innerHeight });

  const onSurfacePointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const now = performance.now();
    const touch = event.pointerType === 'touch' || event.pointerType === 'pen';
    if (touch) marks.current = { ...marks.current, lastTouch: now };
    else if (event.button === 2 && !marks.current.touchSession && now - marks.current.lastTouch >= 1200) {
      marks.current = { ...marks.current, lastRightPress: now };
    }
  };

  const onHandlePointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (session.current != null || ending.current != null || !event.isPrimary || event.button !== 0) return;
    if (scope == null || !Number.isFinite(event.clientX) || !Number.isFinite(event.clientY)) return;
    const touch = event.pointerType === 'touch' || event.pointerType === 'pen';
    if (touch) event.preventDefault();
    const created: Session = {
      id: crypto.randomUUID(),
      pointerId: event.pointerId,
      kind: event.pointerType,
      scope,
      startX: event.clientX,
      startY: event.clientY,
      startedAt: performance.now(),
      sequence: 0,
      frame: 0,
      inFlight: false,
      travelled: false,
      dragging: false,
      settledAt: 0,
      mouseDrag: null,
      element: event.currentTarget,
    };
    session.current = created;
    marks.current = { ...marks.current, sessionActive: true, touchSession: touch };
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch (e) {
      endSession(true);
      show(errorText(e));
      return;
    }
    setHolding(true);
    setMenuOpen(false);
    setCardOpen(false);
    if (!touch) return;
    created.inFlight = true;
    petPointerBegin({ sessionId: created.id, scope, clientX: event.clientX, clientY: event.clientY, ...viewport() })
      .then(async (answer) => {
        created.frame = answer.frame;
        await nextFrame();
        created.settledAt = performance.now();
        created.inFlight = false;
      })
      .catch((e: unknown) => {
        created.inFlight = false;
        if (session.current === created) endSession(true);
        show(errorText(e));
      });
  };

  const onHandlePointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = session.current;
    if (current == null || event.pointerId !== current.pointerId) return;
    if (current.scope !== scope) {
      endSession(true);
      return;
    }
    if (current.inFlight || !Number.isFinite(event.clientX) || !Number.isFinite(event.clientY)) return;
    if (event.timeStamp < current.settledAt) return;
    if (!current.travelled && !travelled(current.kind, event.clientX - current.startX, event.clientY - current.startY)) {
      return;
    }
    current.travelled = true;
    if (!current.dragging) {
      current.dragging = true;
      play('drag');
      if (current.kind !== 'touch' && current.kind !== 'pen') {
        current.mouseDrag = petDrag()
          .catch((e: unknown) => show(errorText(e)))
          .finally(() => {
            if (session.current === current) endSession(true);
          });
        return;
      }
    }
    if (current.kind !== 'touch' && current.kind !== 'pen') return;
    current.inFlight = true;
    current.sequence += 1;
    petPointerMove({
      sessionId: current.id,
      scope: current.scope,
      sequence: current.sequence,
      frame: current.frame,
      clientX: event.clientX,
      clientY: event.clientY,
      ...viewport(),
    })
      .then(async (answer) => {
        current.frame = answer.frame;
        await nextFrame();
        current.settledAt = performance.now();
        current.inFlight = false;
      })
      .catch((e: unknown) => {
        current.inFlight = false;
        if (session.current === current) endSession(true);
        show(errorText(e));
      });
  };

  const onHandlePointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const current = session.current;
    if (current == null || event.pointerId !== current.pointerId) return;
    const touch = current.kind === 'touch' || current.kind === 'pen';
    if (!touch && current.mouseDrag != null) return; // the native drag ends it
    if (touch && current.dragging && !current.inFlight) {
      current.inFlight = true;
      current.sequence += 1;
      petPointerMove({
        sessionId: current.id,
        scope: current.scope,
        sequence: current.sequence,
        frame: current.frame,
        clientX: event.clientX,
        clientY: event.clientY,
        ...viewport(),
      })
        .catch((e: unknown) => show(errorText(e)))
        .finally(() => {
          current.inFlight = false;
        });
    }
    endSession(false);
  };

  const onHandleCancel = (event: PointerEvent<HTMLDivElement>) => {
    if (session.current?.pointerId === event.pointerId && session.current.mouseDrag == null) endSession(true);
  };

  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    if (contextMenuOpens(marks.current, performance.now())) {
      setMenuOpen((open) => !open);
      setCardOpen(false);
    }
  };
  const clickAllowed = () => clickCounts(marks.current, session.current?.dragging === true, performance.now());

  const requestOptions = (patch: { readonly paused: boolean } | { readonly size: string }) => {
    petRequestOptions(patch).then(
      () => setMenuOpen(false),
      (e: unknown) => show(errorText(e)),
    );
  };
  const openWall = () => {
    petOpenWall().catch((e: unknown) => show(errorText(e)));
  };

  if (snapshot == null) return null;
  const pet = shown ?? k_class_egg;
  const egg = pet.hatched !== true || pet.species == null;
  const size = options?.size ?? 'medium';
  const showNames = options?.showNames === true;
  const event = eventFor(snapshot.event, pet.id);
  const cardTitle = `${showNames && pet.name ? `${pet.name}的` : ''}${pet.nickname || '宠物蛋'}`;
  return (
    <div
      ref={surface}
      className="desktop-surface"
      data-size={size}
      data-student={shown?.id ?? ''}
      data-action={action}
      onPointerDownCapture={onSurfacePointerDown}
      onContextMenu={onContextMenu}
    >
      <div className="desktop-companion" data-paused={paused ? 'true' : 'false'}>
        {shown != null ? <span className="desktop-crown" aria-hidden="true" /> : null}
        <div
          className="desktop-drag-handle"
          onPointerDown={onHandlePointerDown}
          onPointerMove={onHandlePointerMove}
          onPointerUp={onHandlePointerUp}
          onPointerCancel={onHandleCancel}
          onLostPointerCapture={onHandleCancel}
          onDoubleClick={() => {
            if (doubleClickOpensWall(marks.current, performance.now())) openWall();
          }}
        >
          <PetSprite
            pet={pet}
            className={`desktop-pet${direction.current === -1 ? ' desktop-pet-left' : ''}`}
            interactive
            pointerInteractions={false}
            actionRequest={request}
            onAction={setAction}
            classEvent={event}
          />
        </div>
        <div className="desktop-controls">
          <button
            type="button"
            className="desktop-badge"
            data-hit-box=""
            aria-label="查看成长之星"
            onClick={() => {
              if (!clickAllowed()) return;
              setCardOpen((open) => !open);
              setMenuOpen(false);
            }}
          >
            {badgeText(shown, showNames)}
          </button>
          <button
            type="button"
            className="desktop-menu-button"
            data-hit-box=""
            aria-label="打开宠物菜单"
            onClick={() => {
              if (!clickAllowed()) return;
              setMenuOpen((open) => !open);
              setCardOpen(false);
            }}
          >
            <Menu size={20} aria-hidden="true" />
          </button>
        </div>
      </div>
      {cardOpen ? (
        <div className="desktop-popover" data-hit-box="">
          <button type="button" className="desktop-close" aria-label="关闭宠物信息" onClick={() => setCardOpen(false)}>
            <X size={16} aria-hidden="true" />
          </button>
          <h2>{cardTitle}</h2>
          <p>{egg ? '孵化中' : progressLine(pet)}</p>
          <p className="desktop-note">并列时展示较晚成为第一名的同学</p>
          <button type="button" onClick={openWall}>
            打开宠物墙
          </button>
        </div>
      ) : null}
      {menuOpen ? (
        <div className="desktop-menu" role="menu" data-hit-box="">
          <h2>桌面荣誉宠物</h2>
          <button type="button" role="menuitem" onClick={() => play('pet')}>
            {egg ? '摸摸蛋' : '摸摸头'}
          </button>
          <button type="button" role="menuitem" onClick={() => requestOptions({ paused: !paused })}>
            {paused ? '恢复动作' : '暂停动作'}
          </button>
          <div className="desktop-sizes">
            {(
              [
                ['small', '小'],
                ['medium', '中'],
                ['large', '大'],
              ] as const
            ).map(([value, label]) => (
              <button
                key={value}
                type="button"
                role="menuitemradio"
                aria-pressed={size === value}
                aria-checked={size === value}
                onClick={() => requestOptions({ size: value })}
              >
                {label}
              </button>
            ))}
          </div>
          <button type="button" role="menuitem" onClick={openWall}>
            {' 打开宠物墙'}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              // The pet comes back from the settings later; it must not come back with its menu open.
              setMenuOpen(false);
              setCardOpen(false);
              petHide().catch((e: unknown) => show(errorText(e)));
            }}
          >
            {' 隐藏（设置中恢复）'}
          </button>
          <button type="button" role="menuitem" onClick={() => setMenuOpen(false)}>
            关闭菜单
          </button>
        </div>
      ) : null}
      {error !== '' ? (
        <div className="desktop-error" data-hit-box="" role="alert" onClick={() => setError('')}>
          {error}
        </div>
      ) : null}
    </div>
  );
}

// The snapshot's class event, only when it names the pet on show.
function eventFor(event: unknown, petId: string): PetClassEvent | null {
  if (typeof event !== 'object' || event == null) return null;
  const e = event as Record<string, unknown>;
  if (typeof e.id !== 'string' || typeof e.at !== 'number' || !Array.isArray(e.ids) || !e.ids.includes(petId)) {
    return null;
  }
  return event as PetClassEvent;
}

function progressLine(pet: PagePet): string {
  const progress = petProgress(pet.xp);
  return `Lv.${progress.level} · 饱食度 ${progress.current}/${progress.required}`;
}
