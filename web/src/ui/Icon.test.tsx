import { render } from '@testing-library/react';
import { icons } from 'lucide-react';
import { describe, expect, it } from 'vitest';
import { Icon, iconFor } from './Icon';

describe('icon lookup', () => {
  it.each([
    ['ArrowDownToLine', icons.ArrowDownToLine],
    ['arrow-down-to-line', icons.ArrowDownToLine],
    ['clock-3', icons.Clock3],
    ['loader_circle', icons.LoaderCircle],
    ['circle check', icons.CircleCheck],
    ['circle-alert', icons.CircleExclamationPoint],
    ['trash-2', icons.Trash],
    ['Icon', icons.Circle],
    ['create-lucide-icon', icons.Circle],
    ['no-such-icon', icons.Circle],
    ['constructor', icons.Circle],
    ['', icons.Circle],
  ])('%s', (name, expected) => {
    expect(iconFor(name)).toBe(expected);
  });

  it('draws with stroke 1.7, the size asked for, hidden from assistive technology', () => {
    const { container } = render(<Icon name="bell" size={17} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('stroke-width')).toBe('1.7');
    expect(svg.getAttribute('width')).toBe('17');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });
});
