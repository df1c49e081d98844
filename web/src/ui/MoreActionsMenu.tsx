// A "more actions" disclosure: closes on a press outside, when focus leaves it, on Escape
// (focus back to its summary) and after an enabled button inside was pressed.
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
    if (refocus) summary.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!details.current?.contains(event.target as Node)) close(false);
    };
    document.addEventListener('pointerdown', onPointerDown);
    return () => document.removeEventListener('pointerdown', onPointerDown);
  }, [open]);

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
      onToggle={(event) => setOpen(event.currentTarget.open)}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open) {
          event.stopPropagation();
          close(true);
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
        style={placement == null ? undefined : { left: placement.left, top: placement.top, maxHeight: placement.maxHeight }}
      >
        {children}
      </div>
    </details>
  );
}
