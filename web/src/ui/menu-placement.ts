// Where a pop-up menu goes: below its anchor when it fits there (or there is more room below
// than above), else above; right-aligned with the anchor; never under the top bar or closer
// than 8 px to the viewport's edges; its height limited to the room available.

export interface AnchorRect {
  readonly top: number;
  readonly bottom: number;
  readonly right: number;
}

export interface MenuPlacementInput {
  readonly anchor: AnchorRect;
  readonly menuWidth: number;
  readonly menuHeight: number;
  readonly viewportWidth: number;
  readonly viewportHeight: number;
  readonly topBarBottom: number;
}

export interface MenuPlacement {
  readonly left: number;
  readonly top: number;
  readonly maxHeight: number;
}

const k_edge = 8;
const k_gap = 6;

export function placeMenu(input: MenuPlacementInput): MenuPlacement {
  const { anchor, menuWidth, viewportWidth, viewportHeight } = input;
  const topLimit = Math.max(k_edge, input.topBarBottom + k_edge);
  const available = Math.max(0, viewportHeight - k_edge - topLimit);
  const height = Math.min(input.menuHeight, available);
  const roomBelow = viewportHeight - k_edge - anchor.bottom - k_gap;
  const roomAbove = anchor.top - k_gap - topLimit;
  const below = roomBelow >= height || roomBelow >= roomAbove;
  const wantedTop = below ? anchor.bottom + k_gap : anchor.top - k_gap - height;
  const left = Math.max(k_edge, Math.min(anchor.right - menuWidth, viewportWidth - k_edge - menuWidth));
  const top = Math.max(topLimit, Math.min(wantedTop, viewportHeight - k_edge - height));
  return { left, top, maxHeight: available };
}
