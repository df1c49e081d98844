// A "more actions" disclosure: closes on a press outside, on a scroll outside it, on a window
// resize, when focus leaves it, on Escape and Tab (focus back to its summary) and after an
// enabled button inside was pressed. Once placed, its first enabled button takes the focus;
// the arrow keys move through the buttons cyclically, Home and End go to the first and last.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Icon } from './Icon';
import { placeMenu, type MenuPlacement } from './menu-placement';

export interface MoreActionsMenuProps {
  readonly label?: string;
  readonly children: ReactNode;
}

function topBarBottom(): number {
  return document.querySelector('.topbar')?.getBoundingClientRect().bottom ?? 0;
}

export function MoreActionsMenu({ label = '更多操作', children }: MoreActionsMenuProps) {
  const details = useRef<HTMLDetailsElement>(null);
  const summary = useRef<HTMLElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);

  const close = (refocus: boolean) => {
    if (details.current != null) details.current.open = false;
    setOpen(false);
    setPlacement(null);
    if (refocus) summary.current?.focus();
  };

  const items = () => [...(panel.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? [])];

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!details.current?.contains(event.target as Node)) close(false);
    };
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node) || !panel.current?.contains(event.target)) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener('pointerdown', onPointerDown);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open]);

  useEffect(() => {
    if (open && placement != null) items()[0]?.focus();
  }, [open, placement]);

  const move = (key: string): boolean => {
    const list = items();
    if (list.length === 0) return false;
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    let next: number;
    if (key === 'ArrowDown') next = at < 0 || at === list.length - 1 ? 0 : at + 1;
    else if (key === 'ArrowUp') next = at <= 0 ? list.length - 1 : at - 1;
    else if (key === 'Home') next = 0;
    else if (key === 'End') next = list.length - 1;
    else return false;
    list[next]!.focus();
    return true;
  };

  useLayoutEffect(() => {
    if (!open || summary.current == null || panel.current == null) return;
    const anchor = summary.current.getBoundingClientRect();
    const size = panel.current.getBoundingClientRect();
    setPlacement(
      placeMenu({
        anchor,
        menuWidth: size.width,
        menuHeight: panel.current.scrollHeight,
        viewportWidth: window.innerWidth,
        viewportHeight: window.innerHeight,
        topBarBottom: topBarBottom(),
      }),
    );
  }, [open]);

  return (
    <details
      ref={details}
      className="more-actions"
      onToggle={(event) => {
        const isOpen = event.currentTarget.open;
        setOpen(isOpen);
        if (!isOpen) setPlacement(null);
      }}
      onKeyDown={(event) => {
        if (!open) return;
        if (event.key === 'Escape' || event.key === 'Tab') {
          event.preventDefault();
          event.stopPropagation();
          close(true);
        } else if (move(event.key)) {
          event.preventDefault();
          event.stopPropagation();
        }
      }}
      onBlur={(event) => {
        if (open && !details.current?.contains(event.relatedTarget as Node | null)) close(false);
      }}
      onClick={(event) => {
        const button = (event.target as Element).closest('button');
        if (button != null && panel.current?.contains(button) && !button.disabled) close(false);
      }}
    >
      <summary ref={summary} className="more-actions-summary" aria-label={label} title={label}>
        <Icon name="ellipsis" size={18} />
      </summary>
      <div
        ref={panel}
        className="more-actions-panel"
        role="menu"
        style={
          placement == null
            ? { visibility: 'hidden' }
            : { left: placement.left, top: placement.top, maxHeight: placement.maxHeight }
        }
      >
        {children}
      </div>
    </details>
  );
}
