// Pasting into the import dialog: a text past what the text area holds is kept aside and shown
// as its size, read whole by "选择导入列" exactly as the text area's own text is read; smaller
// pastes go to the text area as before, and typing stays there at any length; the paste limit
// still refuses, and a refused text that has already landed leaves the text area as it was.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { ClassRecord } from '../data/service-records';
import { k_msg_text_empty, k_msg_text_too_long, k_text_limit } from './delimited';
import { ImportDialog } from './ImportDialog';
import { broughtIn, k_paste_shown_limit, k_paste_shown_lines, lineCount, pasteInto, withLineFeeds, type HeldText } from './pasted-text';
import type { Student } from './rules';

describe('a paste kept aside', () => {
  it.each<[string, string, string]>([
    ['no carriage return', 'a\nb\tc\n', 'a\nb\tc\n'],
    ['CR LF pairs', 'a\r\nb\r\n', 'a\nb\n'],
    ['carriage returns alone', 'a\rb\r\rc', 'a\nb\n\nc'],
    ['CR CR LF', 'a\r\r\nb', 'a\n\nb'],
    ['a quoted cell across lines', '"李\r\n雷"\t01\r\n', '"李\n雷"\t01\n'],
    ['characters outside the basic plane', '𠀀\r𠀁', '𠀀\n𠀁'],
  ])('keeps line breaks as a text area does: %s', (_, text, expected) => {
    expect(withLineFeeds(text)).toBe(expected);
  });

  it.each<[string, string, number]>([
    ['nothing', '', 0],
    ['one line without a break', 'a', 1],
    ['one line with its break', 'a\n', 1],
    ['blank lines', '\n\n\n', 3],
    ['a last line without a break', 'a\nb', 2],
  ])('counts the lines of %s', (_, text, lines) => {
    expect(lineCount(text)).toBe(lines);
  });

  it.each<[string, string, number, number, string, HeldText | null]>([
    ['the character bound', '', 0, 0, 'x'.repeat(k_paste_shown_limit), null],
    ['the character bound, the selection replaced', 'abc', 0, 3, 'x'.repeat(k_paste_shown_limit), null],
    ['the line bound', '', 0, 0, '\n'.repeat(k_paste_shown_lines), null],
    ['the line bound in Windows line breaks', '', 0, 0, '\r\n'.repeat(k_paste_shown_lines), null],
    ['one character more', '', 0, 0, `${'x'.repeat(k_paste_shown_limit)}y`, { text: `${'x'.repeat(k_paste_shown_limit)}y`, lines: 1 }],
    ['one line more', '', 0, 0, '\r'.repeat(k_paste_shown_lines + 1), { text: '\n'.repeat(k_paste_shown_lines + 1), lines: k_paste_shown_lines + 1 }],
    ['one character more inside the text', 'ab', 1, 1, `${'x'.repeat(k_paste_shown_limit)}\r\n`, { text: `a${'x'.repeat(k_paste_shown_limit)}\nb`, lines: 2 }],
  ])('leaves the text area what it holds up to %s, and keeps more aside', (_, current, start, end, added, held) => {
    expect(pasteInto(current, start, end, added)).toEqual({ ok: true, value: held });
  });

  it.each<[string | undefined, boolean]>([
    ['insertFromPaste', true],
    ['insertFromDrop', true],
    ['insertFromYank', true],
    ['insertFromPasteAsQuotation', true],
    ['insertText', false],
    ['insertCompositionText', false],
    ['insertLineBreak', false],
    ['insertReplacementText', false],
    ['deleteContentBackward', false],
    ['historyUndo', false],
    [undefined, false],
  ])('an edit named %s brought text in from outside: %s', (inputType, brought) => {
    expect(broughtIn(inputType)).toBe(brought);
  });

  it('refuses what is longer than the paste limit as the text area reads it', () => {
    // At the limit once carriage returns are line feeds: taken.
    const crlf = '\r\n'.repeat(k_text_limit / 2 + 1);
    const atLimit = pasteInto('', 0, 0, `${'x'.repeat(k_text_limit - (k_text_limit / 2 + 1))}${crlf}`);
    expect(atLimit.ok && atLimit.value?.text.length).toBe(k_text_limit);
    expect(pasteInto('', 0, 0, 'x'.repeat(k_text_limit + 1))).toEqual({ ok: false, error: k_msg_text_too_long });
    expect(pasteInto('y', 1, 1, 'x'.repeat(k_text_limit))).toEqual({ ok: false, error: k_msg_text_too_long });
    expect(pasteInto('', 0, 0, '\r\n'.repeat(k_text_limit + 1))).toEqual({ ok: false, error: k_msg_text_too_long });
  });
});

const classInfo = { id: 'c1', name: '高一（1）班', number: '100234', subject: '数学', joinedAt: null } as ClassRecord;

function openDialog() {
  const saves: Student[][] = [];
  let next = 0;
  render(
    <ImportDialog
      classInfo={classInfo}
      students={[]}
      revision={1}
      newId={() => `id-${(next += 1)}`}
      onSave={async (change) => {
        saves.push([...change([])]);
      }}
      onClose={() => {}}
    />,
  );
  return saves;
}

const box = () => screen.getByRole('textbox', { name: '粘贴学生名单' }) as HTMLTextAreaElement;
// A paste as the page receives it; answers whether the text area is left to take it.
const paste = (target: HTMLElement, text: string) => fireEvent.paste(target, { clipboardData: { getData: (type: string) => (type === 'text/plain' ? text : '') } });
// Text that has landed in the text area with no paste event the page could read, as the browser
// reports it: the whole new value and how it came.
const land = (target: HTMLElement, value: string, inputType: string) => fireEvent.input(target, { target: { value }, inputType });

// Columns chosen and the import saved: the students the save would write.
async function importAll(saves: Student[][]) {
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: '选择导入列' }));
  await user.selectOptions(await screen.findByLabelText(/^姓名所在列/), '第 1 列（姓名）');
  await user.selectOptions(screen.getByLabelText('班内编号所在列（选填）'), '第 2 列（班内编号）');
  await user.click(screen.getByRole('button', { name: '预览导入' }));
  await user.click(await screen.findByRole('button', { name: /^确认新增/ }));
  await waitFor(() => expect(saves).toHaveLength(1));
  const [saved] = saves;
  if (saved == null) throw new Error('nothing was saved');
  return saved;
}

// 1,000 students with a note column, ten quoted names across two lines, Windows and old Mac line
// ends: past the shown limit.
const k_roster = [
  '姓名\t班内编号\t备注\r\n',
  ...Array.from({ length: 1000 }, (_, at) => {
    const name = at % 100 === 7 ? `"学生\r\n${at}"` : `学生${at}`;
    return `${name}\t${String(at + 1).padStart(4, '0')}\t${'备注'.repeat(12)}${at % 2 === 0 ? '\r\n' : '\r'}`;
  }),
].join('');

describe('the import dialog with a large paste', () => {
  it('shows a summary in place of the text and imports the same students as the text area holding it', async () => {
    expect(k_roster.length).toBeGreaterThan(k_paste_shown_limit);
    const saves = openDialog();
    expect(paste(box(), k_roster)).toBe(false);
    expect(screen.queryByRole('textbox', { name: '粘贴学生名单' })).toBeNull();
    const summary = screen.getByRole('group', { name: '粘贴学生名单' });
    expect(summary.textContent).toContain(`已粘贴 1,011 行、${withLineFeeds(k_roster).length.toLocaleString('zh-CN')} 个字符。`);
    const fromSummary = await importAll(saves);
    expect(fromSummary).toHaveLength(1000);
    expect(fromSummary[7]).toMatchObject({ name: '学生\n7', number: '0008' });

    // The same text as the text area holds it (line feeds), typed in: imports the same.
    cleanup();
    const again = openDialog();
    fireEvent.change(box(), { target: { value: withLineFeeds(k_roster) } });
    expect(await importAll(again)).toEqual(fromSummary);
  });

  it('clears a kept text: the text area comes back empty with the focus, and nothing is left to read', async () => {
    openDialog();
    const user = userEvent.setup();
    paste(box(), '\n'.repeat(1_048_576));
    expect(screen.getByRole('group', { name: '粘贴学生名单' }).textContent).toContain('已粘贴 1,048,576 行、1,048,576 个字符。');
    await user.click(screen.getByRole('button', { name: '清除粘贴内容' }));
    expect(box().value).toBe('');
    expect(document.activeElement).toBe(box());
    await user.click(screen.getByRole('button', { name: '选择导入列' }));
    expect(await screen.findByText(k_msg_text_empty)).toBeTruthy();
  });

  it('takes a text at the paste limit and refuses one past it, keeping what the text area had', async () => {
    openDialog();
    const user = userEvent.setup();
    await user.type(box(), '李雷');
    expect(paste(box(), 'x'.repeat(k_text_limit))).toBe(false);
    expect(await screen.findByText(k_msg_text_too_long)).toBeTruthy();
    expect(box().value).toBe('李雷');
    await user.clear(box());
    expect(paste(box(), '\t'.repeat(k_text_limit))).toBe(false);
    expect(screen.getByRole('group', { name: '粘贴学生名单' }).textContent).toContain('已粘贴 1 行、5,242,880 个字符。');
    expect(screen.queryByText(k_msg_text_too_long)).toBeNull();
  });

  it('leaves a middle-button paste to the text area, and keeps a large text that lands there aside', async () => {
    openDialog();
    // WebKitGTK hands the paste after a middle-button release the clipboard's text, not the
    // primary selection it inserts.
    fireEvent.mouseUp(box(), { button: 1 });
    expect(paste(box(), 'C'.repeat(k_paste_shown_limit + 1))).toBe(true);
    expect(screen.queryByRole('group', { name: '粘贴学生名单' })).toBeNull();
    fireEvent.change(box(), { target: { value: 'P\n'.repeat(3000) } });
    expect(screen.getByRole('group', { name: '粘贴学生名单' }).textContent).toContain('已粘贴 3,000 行、6,000 个字符。');
    // The next task's paste is read from the event again.
    await new Promise((resolve) => setTimeout(resolve, 0));
    fireEvent.click(screen.getByRole('button', { name: '清除粘贴内容' }));
    fireEvent.mouseUp(box(), { button: 0 });
    expect(paste(box(), 'C'.repeat(k_paste_shown_limit + 1))).toBe(false);
  });

  it('leaves smaller pastes and typing to the text area', async () => {
    const saves = openDialog();
    const user = userEvent.setup();
    const text = `姓名\t班内编号\n${'李雷\t01\n'.repeat(10)}`;
    expect(paste(box(), 'x'.repeat(k_paste_shown_limit))).toBe(true);
    expect(paste(box(), text)).toBe(true);
    expect(screen.queryByRole('group', { name: '粘贴学生名单' })).toBeNull();
    await user.type(box(), '李');
    expect(box().value).toBe('李');
    fireEvent.change(box(), { target: { value: '姓名\t班内编号\n李雷\t01\n韩梅梅\t02' } });
    expect((await importAll(saves)).map(({ name, number }) => [name, number])).toEqual([
      ['李雷', '01'],
      ['韩梅梅', '02'],
    ]);
  });

  it.each<[string, string, number]>([
    ['characters', 'x'.repeat(k_paste_shown_limit - 4), 0],
    ['lines', '\n'.repeat(k_paste_shown_lines - 4), 1],
  ])('keeps every key typed past what the text area is asked to hold (%s)', async (_, start, everyOther) => {
    openDialog();
    const user = userEvent.setup();
    fireEvent.change(box(), { target: { value: start } });
    // Twelve keys, the fifth of which crosses the bound; every other one a line break for lines.
    const keys = Array.from({ length: 12 }, (__, at) => (everyOther === 1 && at % 2 === 0 ? '{Enter}' : String.fromCharCode(0x61 + at)));
    await user.type(box(), keys.join(''), { initialSelectionStart: start.length, initialSelectionEnd: start.length });
    const typed = keys.map((key) => (key === '{Enter}' ? '\n' : key)).join('');
    expect(box().value).toBe(start + typed);
    expect(document.activeElement).toBe(box());
    expect(screen.queryByRole('group', { name: '粘贴学生名单' })).toBeNull();
  });

  it.each<[string, string, boolean]>([
    ['a drop', 'insertFromDrop', false],
    ['a middle-button paste', 'insertFromPaste', true],
  ])('%s past the paste limit gives the text area back what was typed; a smaller one keeps it in the summary', async (_, inputType, middle) => {
    openDialog();
    const user = userEvent.setup();
    await user.type(box(), '姓名 班内编号{Enter}李雷 01{Enter}');
    const typed = box().value;
    const release = () => {
      if (middle) fireEvent.mouseUp(box(), { button: 1 });
    };
    release();
    land(box(), typed + '韩'.repeat(k_text_limit), inputType);
    expect(screen.getByRole('alert').textContent).toBe(k_msg_text_too_long);
    expect(box().value).toBe(typed);

    await new Promise((resolve) => setTimeout(resolve, 0));
    release();
    const more = '韩梅梅 02\n'.repeat(k_paste_shown_lines);
    land(box(), typed + more, inputType);
    const summary = screen.getByRole('group', { name: '粘贴学生名单' });
    expect(summary.textContent).toContain(`已粘贴 ${(k_paste_shown_lines + 2).toLocaleString('zh-CN')} 行、${(typed + more).length.toLocaleString('zh-CN')} 个字符。`);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
