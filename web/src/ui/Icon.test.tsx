import { act, render } from '@testing-library/react';
import { icons } from 'lucide-react';
import { describe, expect, it } from 'vitest';
import { Icon } from './Icon';
import { allDrawings } from './icon-catalog';
import { k_named_drawings } from './icon-drawings';
import { createIconLookup } from './icon-lookup';

function loadedOnce() {
  let loads = 0;
  let finish: (ok: boolean) => void = () => {};
  const lookup = createIconLookup(k_named_drawings, () => {
    loads += 1;
    return new Promise((resolve, reject) => {
      finish = (ok) => (ok ? resolve(allDrawings) : reject(new Error('chunk missing')));
    });
  });
  return { lookup, loads: () => loads, finish: (ok: boolean) => act(async () => finish(ok)) };
}

describe('icon lookup', () => {
  // The interface's own names draw at once; every other one waits for the whole set.
  it.each([
    ['ArrowDownToLine', icons.ArrowDownToLine, true],
    ['arrow-down-to-line', icons.ArrowDownToLine, true],
    ['clock-3', icons.Clock3, true],
    ['loader_circle', icons.LoaderCircle, true],
    ['circle check', icons.CircleCheck, true],
    ['circle-alert', icons.CircleExclamationPoint, true],
    ['trash-2', icons.Trash, true],
    ['rocket', icons.Rocket, false],
    ['LucideRocket', icons.Rocket, false],
    ['Icon', icons.Circle, false],
    ['create-lucide-icon', icons.Circle, false],
    ['no-such-icon', icons.Circle, false],
    ['constructor', icons.Circle, false],
    ['', icons.Circle, false],
  ])('%s', async (name, expected, own) => {
    const { lookup, loads, finish } = loadedOnce();
    expect(lookup.iconFor(name)).toBe(own ? expected : null);
    expect(loads()).toBe(own ? 0 : 1);
    await finish(true);
    expect(lookup.iconFor(name)).toBe(expected);
  });

  it('loads the whole set once, tells its subscribers, and draws circles when it cannot load', async () => {
    const { lookup, loads, finish } = loadedOnce();
    let heard = 0;
    lookup.subscribe(() => (heard += 1));
    expect(lookup.iconFor('rocket')).toBeNull();
    expect(lookup.iconFor('anchor')).toBeNull();
    expect(loads()).toBe(1);
    const before = lookup.getSnapshot();
    await finish(false);
    expect(heard).toBe(1);
    expect(lookup.getSnapshot()).not.toBe(before);
    expect(lookup.iconFor('rocket')).toBe(icons.Circle);
    expect(lookup.iconFor('bell')).toBe(icons.Bell);
    expect(loads()).toBe(1);
  });
});

describe('Icon', () => {
  it('draws with stroke 1.7, the size asked for, hidden from assistive technology', () => {
    const { container } = render(<Icon name="bell" size={17} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('stroke-width')).toBe('1.7');
    expect(svg.getAttribute('width')).toBe('17');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it('keeps the place of a name from the whole set empty until the set is there', async () => {
    const { container, findByTestId } = render(
      <span data-testid="holder">
        <Icon name="anchor" size={15} />
      </span>,
    );
    const placeholder = container.querySelector('svg')!;
    expect(placeholder.getAttribute('width')).toBe('15');
    expect(placeholder.childElementCount).toBe(0);
    const holder = await findByTestId('holder');
    await act(() => import('./icon-catalog'));
    await expect.poll(() => holder.querySelector('svg')!.childElementCount).toBeGreaterThan(0);
    expect(holder.querySelector('svg')!.getAttribute('class')).toContain('lucide-anchor');
  });
});
