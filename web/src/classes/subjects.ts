// The subjects a teacher chooses from: three built-in ones and the teacher's own, kept on this
// computer per teacher. Creation runs under a named Web Lock per storage key and re-reads the
// stored list inside it, so two windows cannot both append the same subject.

export const k_builtin_subjects = ['语文', '数学', '外语'] as const;
export const k_subjects_prefix = 'qv-subjects-v1:';
export const k_subjects_changed_event = 'quorvel-subjects-changed';
export const k_subject_max_length = 30;

export const k_msg_subject_empty = '请输入学科名称。';
export const k_msg_subject_too_long = '学科名称不能超过 30 个字。';
export const k_msg_subject_not_specific = '请填写具体学科名称。';
export const k_msg_subjects_unreadable = '自建学科无法读取，本次未保存。';
export const k_msg_subject_exists = '该学科已存在，请直接选择。';
export const k_msg_subject_not_saved = '本机存储不可用，学科未保存，请重试。';

export function subjectsKey(teacherId: string | null | undefined): string {
  return k_subjects_prefix + encodeURIComponent(teacherId || 'local');
}

export function normaliseSubject(name: string): string {
  return name.normalize('NFKC').trim().replace(/\s+/gu, ' ');
}

function comparable(name: string): string {
  return name.normalize('NFKC').trim().toLowerCase();
}

export interface OwnSubjects {
  readonly readable: boolean;
  readonly subjects: readonly string[];
}

// Repeats and built-in subjects are dropped; anything but an array of non-blank texts makes
// the list unreadable.
export function readOwnSubjects(storage: Pick<Storage, 'getItem'>, key: string): OwnSubjects {
  let value: unknown;
  try {
    const text = storage.getItem(key);
    if (text == null) return { readable: true, subjects: [] };
    value = JSON.parse(text);
  } catch {
    return { readable: false, subjects: [] };
  }
  if (!Array.isArray(value) || !value.every((item) => typeof item === 'string' && item.trim() !== '')) {
    return { readable: false, subjects: [] };
  }
  const builtIn = new Set<string>(k_builtin_subjects);
  const subjects: string[] = [];
  for (const item of value as string[]) {
    if (!builtIn.has(item) && !subjects.includes(item)) subjects.push(item);
  }
  return { readable: true, subjects };
}

export interface SubjectLocks {
  request<T>(name: string, work: () => Promise<T>): Promise<T>;
}

export const webLocks: SubjectLocks = {
  request: async <T,>(name: string, work: () => Promise<T>): Promise<T> => (await navigator.locks.request(name, { mode: 'exclusive' }, work)) as T,
};

export interface CreateSubjectDeps {
  readonly storage: Pick<Storage, 'getItem' | 'setItem'>;
  readonly locks?: SubjectLocks;
  readonly target?: EventTarget;
}

export async function createSubject(rawName: string, key: string, deps: CreateSubjectDeps): Promise<string> {
  const name = normaliseSubject(rawName);
  if (name === '') throw new Error(k_msg_subject_empty);
  if (name.length > k_subject_max_length) throw new Error(k_msg_subject_too_long);
  if (name === '全部学科') throw new Error(k_msg_subject_not_specific);
  const locks = deps.locks ?? webLocks;
  await locks.request(`quorvel-subjects:${key}`, async () => {
    const stored = readOwnSubjects(deps.storage, key);
    if (!stored.readable) throw new Error(k_msg_subjects_unreadable);
    const wanted = name.toLowerCase();
    if ([...k_builtin_subjects, ...stored.subjects].some((subject) => comparable(subject) === wanted)) {
      throw new Error(k_msg_subject_exists);
    }
    try {
      deps.storage.setItem(key, JSON.stringify([...stored.subjects, name]));
    } catch {
      throw new Error(k_msg_subject_not_saved);
    }
  });
  (deps.target ?? window).dispatchEvent(new CustomEvent(k_subjects_changed_event, { detail: key }));
  return name;
}

// The own subjects of one key, kept current on changes of this window and of other windows.
export function watchOwnSubjects(key: string, onChange: (subjects: OwnSubjects) => void, storage: Storage = window.localStorage): () => void {
  const reread = () => onChange(readOwnSubjects(storage, key));
  const onLocal = (event: Event) => {
    if ((event as CustomEvent).detail === key) reread();
  };
  const onStorage = (event: StorageEvent) => {
    if (event.key === key || event.key === null) reread();
  };
  window.addEventListener(k_subjects_changed_event, onLocal);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(k_subjects_changed_event, onLocal);
    window.removeEventListener('storage', onStorage);
  };
}
