// The own subjects of a teacher on this computer, kept current, and their creation.
import { useCallback, useEffect, useState } from 'react';
import { createSubject, readOwnSubjects, subjectsKey, watchOwnSubjects, type OwnSubjects } from './subjects';

export interface SubjectsOfTeacher {
  readonly key: string;
  readonly own: readonly string[];
  readonly readable: boolean;
  readonly create: (name: string) => Promise<string>;
}

export function useSubjects(teacherId: string | null | undefined): SubjectsOfTeacher {
  const key = subjectsKey(teacherId);
  const [stored, setStored] = useState<OwnSubjects>(() => readOwnSubjects(window.localStorage, key));
  useEffect(() => {
    setStored(readOwnSubjects(window.localStorage, key));
    return watchOwnSubjects(key, setStored);
  }, [key]);
  const create = useCallback((name: string) => createSubject(name, key, { storage: window.localStorage }), [key]);
  return { key, own: stored.subjects, readable: stored.readable, create };
}
