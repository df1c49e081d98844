// Where one frame of an animation sheet sits: the SVG's viewing window and the polygon that
// cuts the figure out of the whole sheet. Frames without their own data fall back to the grid
// cell of that number.

export interface PetSheet {
  readonly key?: string;
  readonly width: number;
  readonly height: number;
  readonly columns: number;
  readonly rows: number;
  readonly frameRects?: readonly (readonly number[])[];
  readonly viewBoxes?: readonly (readonly number[])[];
  readonly clipPolygons?: readonly string[];
  readonly url: string;
  readonly version?: number;
}

export interface FrameGeometry {
  readonly viewBox: string;
  readonly clip: string;
}

function isRect(value: readonly number[] | undefined): value is readonly [number, number, number, number] {
  return value != null && value.length === 4 && value.every((n) => Number.isFinite(n));
}

export function cellSize(sheet: PetSheet): { width: number; height: number } {
  return { width: sheet.width / sheet.columns, height: sheet.height / sheet.rows };
}

export function frameGeometry(sheet: PetSheet, frame: number): FrameGeometry {
  const cell = cellSize(sheet);
  const column = frame % sheet.columns;
  const row = Math.floor(frame / sheet.columns);
  const given = sheet.frameRects?.[frame];
  const rect = isRect(given) ? given : [column * cell.width, row * cell.height, cell.width, cell.height];
  const box = sheet.viewBoxes?.[frame];
  const view = isRect(box) ? box : rect;
  const polygon = sheet.clipPolygons?.[frame];
  const [x, y, w, h] = rect;
  const corners = `${x},${y} ${x + w},${y} ${x + w},${y + h} ${x},${y + h}`;
  return {
    viewBox: view.join(' '),
    clip: typeof polygon === 'string' && polygon.trim() !== '' ? polygon : corners,
  };
}
