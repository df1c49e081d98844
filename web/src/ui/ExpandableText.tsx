// Long text that collapses to its box; the toggle shows only when the text overflows by more
// than one pixel, measured again whenever the box changes size.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Icon } from './Icon';

export interface ExpandableTextProps {
  readonly text: string;
  readonly boldPrefix?: ReactNode;
}

export function ExpandableText({ text, boldPrefix }: ExpandableTextProps) {
  const box = useRef<HTMLParagraphElement>(null);
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);

  useLayoutEffect(() => {
    const element = box.current;
    if (element == null) return;
    const measure = () => setOverflows(element.scrollHeight - element.clientHeight > 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [text, expanded]);

  return (
    <div className="expandable">
      <p ref={box} className={expanded ? 'expandable-text expanded' : 'expandable-text'}>
        {boldPrefix != null ? <strong>{boldPrefix}</strong> : null}
        {text}
      </p>
      {overflows || expanded ? (
        <button type="button" className="expandable-toggle" onClick={() => setExpanded((open) => !open)}>
          {expanded ? '收起' : '展开'}
          <Icon name={expanded ? 'chevron-up' : 'chevron-down'} size={14} />
        </button>
      ) : null}
    </div>
  );
}
