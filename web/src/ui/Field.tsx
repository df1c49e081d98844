// A labelled form field with its error line. The input inside is marked invalid and described
// by the error while it shows, and the first error of a form takes the focus.
import { cloneElement, isValidElement, useEffect, useId, useRef, type ReactElement, type ReactNode } from 'react';
import { Icon } from './Icon';

export interface FieldProps {
  readonly label: ReactNode;
  readonly error?: string | null;
  readonly required?: boolean;
  readonly hint?: ReactNode;
  readonly children: ReactElement<Record<string, unknown>>;
}

export function Field({ label, error, required = false, hint, children }: FieldProps) {
  const inputId = useId();
  const errorId = useId();
  const box = useRef<HTMLDivElement>(null);
  const showsError = error != null && error !== '';
  const ownId = isValidElement(children) && typeof children.props.id === 'string' ? children.props.id : inputId;

  useEffect(() => {
    if (!showsError || box.current == null) return;
    const input = box.current.querySelector<HTMLElement>('[aria-invalid="true"]');
    const form = box.current.closest('form') ?? box.current.ownerDocument;
    const first = form.querySelector<HTMLElement>('[aria-invalid="true"]');
    if (input != null && first === input) input.focus();
  }, [showsError, error]);

  const input = cloneElement(children, {
    id: ownId,
    'aria-invalid': showsError ? true : undefined,
    'aria-describedby': showsError ? errorId : undefined,
    required: required || undefined,
  });
  return (
    <div ref={box} className={showsError ? 'field field-invalid' : 'field'}>
      <label className="field-label" htmlFor={ownId}>
        {label}
        {required ? ' *' : null}
      </label>
      {input}
      {hint != null && !showsError ? <p className="field-hint">{hint}</p> : null}
      {showsError ? (
        <p id={errorId} className="field-error" role="alert">
          <Icon name="circle-alert" size={15} />
          {error}
        </p>
      ) : null}
    </div>
  );
}
