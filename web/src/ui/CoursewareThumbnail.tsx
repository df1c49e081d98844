// A drawn textbook-style cover for a courseware file, coloured and illustrated by its subject.
import type { ReactNode } from 'react';
import { shownText, type SentText } from './shown-text';

// Texts as the record keeps them: the cover shows a field that is not text as empty.
export interface ThumbnailFile {
  readonly title: SentText;
  readonly subject: SentText;
  readonly teacher?: SentText;
  readonly subtitle?: SentText;
  readonly theme?: string | null;
  readonly version?: number;
}

const k_subject_themes: Readonly<Record<string, string>> = {
  数学: 'math',
  语文: 'chinese',
  英语: 'english',
  外语: 'english',
  物理: 'physics',
};

export function thumbnailTheme(file: ThumbnailFile): string {
  if (file.theme != null && file.theme !== '') return file.theme;
  const subject = shownText(file.subject);
  return (Object.hasOwn(k_subject_themes, subject) ? k_subject_themes[subject] : undefined) ?? 'biology';
}

export function thumbnailTopLine(subject: string): string {
  return subject === '英语' ? 'ENGLISH · BOOK 1' : `普通高中教科书 · ${subject}`;
}

export function thumbnailCorner(version: number | undefined): string {
  return version != null && version > 1 ? `PPT · V${version}` : 'PPT';
}

// One light line drawing per theme, in the cover's accent colour.
const k_drawings: Readonly<Record<string, ReactNode>> = {
  math: (
    <>
      <path d="M8 52h64M14 58V8" />
      <path d="M16 48c10-2 16-30 28-30s14 18 26 14" />
      <circle cx="44" cy="18" r="2.5" />
    </>
  ),
  chinese: (
    <>
      <path d="M6 50l16-20 10 12 14-24 20 32" />
      <path d="M50 12c4 0 6 3 6 6" />
      <path d="M10 58h60" />
    </>
  ),
  english: (
    <>
      <path d="M12 52l12-36 12 36M16 40h16" />
      <path d="M46 30c8-4 16 0 16 8v14M62 42c-8-2-16 0-16 5s8 7 16 1" />
    </>
  ),
  physics: (
    <>
      <ellipse cx="40" cy="32" rx="28" ry="10" />
      <ellipse cx="40" cy="32" rx="28" ry="10" transform="rotate(60 40 32)" />
      <ellipse cx="40" cy="32" rx="28" ry="10" transform="rotate(-60 40 32)" />
      <circle cx="40" cy="32" r="3" />
    </>
  ),
  chemistry: (
    <>
      <path d="M32 8v18L16 54c-2 4 0 6 4 6h40c4 0 6-2 4-6L48 26V8M28 8h24" />
      <path d="M22 44h36" />
    </>
  ),
  geography: (
    <>
      <circle cx="40" cy="32" r="24" />
      <path d="M16 32h48M40 8c-10 12-10 36 0 48M40 8c10 12 10 36 0 48" />
    </>
  ),
  history: (
    <>
      <path d="M12 22l28-14 28 14M16 22h48M20 26v26M32 26v26M48 26v26M60 26v26M12 56h56" />
    </>
  ),
  biology: (
    <>
      <path d="M16 54C16 26 36 10 64 10c0 28-16 44-48 44z" />
      <path d="M16 54L52 22" />
    </>
  ),
  default: (
    <>
      <path d="M12 14h22c4 0 6 2 6 6v36c0-3-2-5-6-5H12zM68 14H46c-4 0-6 2-6 6v36c0-3 2-5 6-5h22z" />
    </>
  ),
};

export interface CoursewareThumbnailProps {
  readonly file: ThumbnailFile;
  readonly large?: boolean;
}

export function CoursewareThumbnail({ file, large = false }: CoursewareThumbnailProps) {
  const theme = thumbnailTheme(file);
  const drawing = k_drawings[theme] ?? k_drawings.default;
  const subject = shownText(file.subject);
  return (
    <div className={`thumb thumb-${theme}${large ? ' thumb-large' : ''}`} aria-hidden="true">
      <span className="thumb-top">{thumbnailTopLine(subject)}</span>
      <span className="thumb-title">{shownText(file.title)}</span>
      <span className="thumb-subtitle">{shownText(file.subtitle) || '教学课件'}</span>
      <svg className="thumb-art" viewBox="0 0 80 64" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
        {drawing}
      </svg>
      <span className="thumb-bottom">
        {subject} · {shownText(file.teacher)}
      </span>
      <span className="thumb-corner">{thumbnailCorner(file.version)}</span>
    </div>
  );
}
