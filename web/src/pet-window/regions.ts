// The solid parts of the pet window, as the native side needs them to make everything else
// click-through: the drag handle grown by 16 px (a finger is wider than the pet's outline), the
// controls by 2 px, all clipped to the page, at most 16.
import type { PetRect, PetRegions } from '../native/bridge';

export const k_handle_margin = 16;
export const k_control_margin = 2;
export const k_max_regions = 16;

export interface SolidBox {
  readonly rect: PetRect;
  readonly handle: boolean;
}

export function regionReport(boxes: readonly SolidBox[], width: number, height: number): PetRegions {
  const rects: PetRect[] = [];
  for (const { rect, handle } of boxes) {
    const values = [rect.x, rect.y, rect.width, rect.height];
    if (!values.every(Number.isFinite) || rect.width <= 0 || rect.height <= 0) continue;
    const grow = handle ? k_handle_margin : k_control_margin;
    const left = Math.max(0, rect.x - grow);
    const top = Math.max(0, rect.y - grow);
    const right = Math.min(width, rect.x + rect.width + grow);
    const bottom = Math.min(height, rect.y + rect.height + grow);
    if (right <= left || bottom <= top) continue;
    rects.push({ x: left, y: top, width: right - left, height: bottom - top });
  }
  return { width, height, rects: rects.slice(0, k_max_regions) };
}

// Sends a report only when it differs from the last one the native side took, one send at a
// time; a failed send is tried again at the next check.
export class RegionReporter {
  private lastSent: string | null = null;
  private inFlight = false;

  constructor(
    private readonly send: (regions: PetRegions) => Promise<unknown>,
    private readonly onError: (error: unknown) => void,
  ) {}

  // Forgets the last report, so the next check sends whatever it finds.
  reset(): void {
    this.lastSent = null;
  }

  check(report: PetRegions): void {
    const text = JSON.stringify(report);
    if (this.inFlight || text === this.lastSent) return;
    this.inFlight = true;
    this.send(report).then(
      () => {
        this.inFlight = false;
        this.lastSent = text;
      },
      (error: unknown) => {
        this.inFlight = false;
        this.onError(error);
      },
    );
  }
}
