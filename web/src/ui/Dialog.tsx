// The modal dialog every screen uses: focus moves in and comes back, Tab stays inside, Escape
// and a press on the overlay close, and a guard stops a close that would throw away edits.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { Button } from './Button';
import { Icon } from './Icon';
import { snapshotForms } from './form-snapshot';

export interface DialogProps {
  readonly title: string;
  readonly subtitle?: ReactNode;
  // Absent while the dialog cannot be closed (a confirmation running, for example).
  readonly onClose?: () => void;
  readonly wide?: boolean;
  readonly footer?: ReactNode;
  readonly hideTitle?: boolean;
  readonly children?: ReactNode;
}

export const k_unsaved_prompt = '还有未保存的内容，确定放弃修改？';
const k_guarded_button_texts = new Set(['取消', '返回']);
const k_focusable = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'a[href]',
  '[tabindex="0"]',
].join(',');

function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(k_focusable)].filter((element) => !element.closest('[hidden]'));
}

export function Dialog({ title, subtitle, onClose, wide = false, footer, hideTitle = false, children }: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const snapshot = useRef<string>('[]');
  const changed = useRef(false);
  const [prompting, setPrompting] = useState(false);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const takeSnapshot = useCallback(() => {
    if (panel.current != null) snapshot.current = snapshotForms(panel.current);
  }, []);

  const differs = useCallback(
    () => panel.current != null && snapshotForms(panel.current) !== snapshot.current,
    [],
  );

  // Every close but "放弃修改" goes through here; answers whether the dialog closed.
  const requestClose = useCallback((): boolean => {
    const close = closeRef.current;
    if (close == null) return false;
    if (changed.current && differs()) {
      setPrompting(true);
      return false;
    }
    close();
    return true;
  }, [differs]);

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    takeSnapshot();
    panel.current?.focus();
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, [takeSnapshot]);

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      event.preventDefault();
      requestClose();
      return;
    }
    if (event.key !== 'Tab' || panel.current == null) return;
    const items = focusableIn(panel.current);
    event.preventDefault();
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
    items[next]!.focus();
  };

  const onEdit = () => {
    changed.current = true;
    if (prompting && !differs()) setPrompting(false);
  };

  const onFocusIn = () => {
    if (!changed.current) takeSnapshot();
  };

  // "取消" and "返回" buttons close the dialog through their own handlers; stop them first
  // when edits would be lost.
  const onClickCapture = (event: React.MouseEvent<HTMLDivElement>) => {
    const button = (event.target as Element).closest('button');
    if (button == null || !panel.current?.contains(button)) return;
    if (!k_guarded_button_texts.has(button.textContent?.trim() ?? '')) return;
    if (changed.current && differs()) {
      event.stopPropagation();
      event.preventDefault();
      setPrompting(true);
    }
  };

  const onInvalidCapture = (event: SyntheticEvent) => {
    if (event.target instanceof HTMLElement) event.target.focus();
  };

  return createPortal(
    <div
      className="dialog-overlay"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <div
        ref={panel}
        className={wide ? 'dialog dialog-wide' : 'dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onInput={onEdit}
        onChange={onEdit}
        onFocus={onFocusIn}
        onClickCapture={onClickCapture}
        onInvalidCapture={onInvalidCapture}
      >
        <header className={hideTitle ? 'dialog-header visually-hidden' : 'dialog-header'}>
          <div>
            <h2 id={titleId} className="dialog-title">
              {title}
            </h2>
            {subtitle != null ? <p className="dialog-subtitle">{subtitle}</p> : null}
          </div>
          {onClose != null ? (
            <button type="button" className="dialog-close" aria-label="关闭" onClick={() => requestClose()}>
              <Icon name="x" size={18} />
            </button>
          ) : null}
        </header>
        <div className="dialog-body">{children}</div>
        {prompting ? (
          <div className="dialog-unsaved" role="alertdialog" aria-label={k_unsaved_prompt}>
            <span>{k_unsaved_prompt}</span>
            <div className="dialog-unsaved-actions">
              <Button
                onClick={() => {
                  setPrompting(false);
                  panel.current?.focus();
                }}
              >
                继续编辑
              </Button>
              <Button
                variant="danger"
                onClick={() => {
                  setPrompting(false);
                  closeRef.current?.();
                }}
              >
                放弃修改
              </Button>
            </div>
          </div>
        ) : null}
        {footer != null ? <footer className="dialog-footer">{footer}</footer> : null}
      </div>
    </div>,
    document.body,
  );
}
