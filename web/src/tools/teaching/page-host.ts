// What the teaching pages receive from the tool host, and the two habits every page shares:
// one change at a time, and the application's editing flag while anything is open or running.
import { useEffect, useRef, useState } from 'react';
import type { PersonalDocument } from '../framework/operations';
import { shownFailure } from '../../ui/redact';

// The teacher's own subjects and their creation, as the subject picker takes them.
export interface SubjectsHost {
  readonly own?: readonly string[];
  readonly create?: (name: string) => Promise<string>;
}

export interface TeachingPageHost {
  readonly data: PersonalDocument;
  readonly classes: readonly { id: string; name: string }[];
  readonly teacherName?: string;
  readonly defaultSubject?: string;
  readonly subjects?: SubjectsHost | null;
  readonly change: (revision: number, operation: string, payload?: unknown) => Promise<unknown>;
  readonly setEditing: (editing: boolean) => void;
  readonly close?: () => void;
}

export const k_msg_change_failed = '操作未完成，请重试。';

// Runs one change at a time; a second is ignored while one runs.
export function useOneChange(host: TeachingPageHost) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // The state alone would let a second click in the same tick through.
  const running = useRef(false);
  const run = async (operation: string, payload: unknown): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await host.change(host.data.revision, operation, payload);
      return true;
    } catch (failure) {
      setError(shownFailure(failure, k_msg_change_failed));
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

// Holds the editing flag while `editing` is true, and drops it when the page goes away.
export function useEditingFlag(host: TeachingPageHost, editing: boolean): void {
  const set = host.setEditing;
  useEffect(() => {
    set(editing);
  }, [set, editing]);
  useEffect(() => () => set(false), [set]);
}
