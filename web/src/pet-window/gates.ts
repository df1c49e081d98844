// When a right-click, a click or a double click on the pet window counts: a touch screen fires
// mouse-like events after a tap and a drag ends with a release, and neither must open a menu.
export const k_touch_quiet_ms = 1200;
export const k_drag_quiet_ms = 350;
export const k_right_press_ms = 1500;

export interface PointerMarks {
  readonly lastTouch: number;
  readonly lastDragEnd: number;
  readonly lastRightPress: number;
  readonly sessionActive: boolean;
  readonly touchSession: boolean;
}

export const k_no_marks: PointerMarks = {
  lastTouch: -Infinity,
  lastDragEnd: -Infinity,
  lastRightPress: -Infinity,
  sessionActive: false,
  touchSession: false,
};

export function contextMenuOpens(marks: PointerMarks, now: number): boolean {
  return (
    !marks.sessionActive &&
    !marks.touchSession &&
    now - marks.lastTouch >= k_touch_quiet_ms &&
    now - marks.lastDragEnd >= k_drag_quiet_ms &&
    now - marks.lastRightPress <= k_right_press_ms
  );
}

export function clickCounts(marks: PointerMarks, dragActive: boolean, now: number): boolean {
  return !dragActive && now - marks.lastDragEnd > k_drag_quiet_ms;
}

export function doubleClickOpensWall(marks: PointerMarks, now: number): boolean {
  return !marks.sessionActive && now - marks.lastDragEnd > k_drag_quiet_ms && now - marks.lastTouch > k_touch_quiet_ms;
}

// A pointer has travelled once it is this far from where it was pressed.
export function travelled(kind: string, dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= (kind === 'touch' || kind === 'pen' ? 12 : 6);
}
