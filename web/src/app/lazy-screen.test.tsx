import { act, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { lazyScreen } from './lazy-screen';
import { createRegistry, type ViewProps } from './registry';

function loader(text: string) {
  return vi.fn(() => Promise.resolve({ Shown: (_props: ViewProps) => <p>{text}</p>, Other: () => <p>other</p> }));
}

describe('lazy screens', () => {
  it('suspend until the module is in, then render its named export', async () => {
    let arrive: () => void = () => {};
    const load = vi.fn(async () => {
      await new Promise<void>((resolve) => (arrive = resolve));
      return { Shown: () => <p>图书馆</p>, Other: () => <p>other</p> };
    });
    const Shown = lazyScreen(load, 'Shown');
    await act(async () => {
      render(
        <Suspense fallback={<p>loading</p>}>
          <Shown />
        </Suspense>,
      );
    });
    expect(screen.getByText('loading')).toBeTruthy();
    await act(async () => {
      arrive();
      await Shown.preload();
    });
    expect(await screen.findByText('图书馆')).toBeTruthy();
    expect(screen.queryByText('other')).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('render at once once preloaded, without passing through the fallback', async () => {
    const load = loader('图书馆');
    const Shown = lazyScreen(load, 'Shown');
    await Shown.preload();
    render(
      <Suspense fallback={<p>loading</p>}>
        <Shown app={{} as never} />
      </Suspense>,
    );
    expect(screen.getByText('图书馆')).toBeTruthy();
    expect(screen.queryByText('loading')).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('are preloaded by the registry, every kind they are registered as; eager screens are not touched', async () => {
    const registry = createRegistry();
    const loads = { view: loader('v'), dialog: loader('d'), overlay: loader('o') };
    registry.view('library', ['classroom'], lazyScreen(loads.view, 'Shown'));
    registry.dialog('open', lazyScreen(loads.dialog, 'Shown'));
    registry.overlay(lazyScreen(loads.overlay, 'Shown'));
    registry.setup(() => <p>set-up</p>);
    for (const load of Object.values(loads)) expect(load).not.toHaveBeenCalled();
    await registry.preloadScreens();
    for (const load of Object.values(loads)) expect(load).toHaveBeenCalledTimes(1);
  });

  it('a failed load rejects the preload', async () => {
    const registry = createRegistry();
    registry.view('library', ['classroom'], lazyScreen(() => Promise.reject(new Error('gone')), 'Shown' as never));
    await expect(registry.preloadScreens()).rejects.toThrow('gone');
  });
});
