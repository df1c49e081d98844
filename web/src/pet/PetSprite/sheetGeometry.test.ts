import { describe, expect, it } from 'vitest';
import { frameGeometry, type PetSheet } from './sheetGeometry';

const grid: PetSheet = { width: 400, height: 800, columns: 4, rows: 8, url: 'u' };

describe('sheet frames', () => {
  it.each<[string, PetSheet, number, string, string]>([
    ['grid cell 0', grid, 0, '0 0 100 100', '0,0 100,0 100,100 0,100'],
    ['grid cell 5', grid, 5, '100 100 100 100', '100,100 200,100 200,200 100,200'],
    [
      'given rectangle, no view box',
      { ...grid, frameRects: [[10, 20, 30, 40]] },
      0,
      '10 20 30 40',
      '10,20 40,20 40,60 10,60',
    ],
    [
      'given view box and polygon',
      { ...grid, frameRects: [[10, 20, 30, 40]], viewBoxes: [[0, 0, 60, 60]], clipPolygons: ['1,2 3,4 5,6'] },
      0,
      '0 0 60 60',
      '1,2 3,4 5,6',
    ],
    ['a frame beyond the data uses its cell', { ...grid, frameRects: [[1, 1, 1, 1]] }, 31, '300 700 100 100', '300,700 400,700 400,800 300,800'],
  ])('%s', (_, sheet, frame, viewBox, clip) => {
    expect(frameGeometry(sheet, frame)).toEqual({ viewBox, clip });
  });
});
