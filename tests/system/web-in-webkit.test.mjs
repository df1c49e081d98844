// What the page does under WebKitGTK's own input and the program's own native side, where a
// browser test can only imitate them: keys, a middle-button paste of the X primary selection and
// the clipboard as the X server carries them, and the autostart state as the program reads it
// for its own executable.
//   - 运行设置: a failed read of the autostart state is shown with its reason and "重新读取"
//     reads again (the program runs from a copy whose name is not Orvane, then the copy is
//     renamed so that the next read succeeds);
//   - 复制 / 复制班级信息 with a class number the page cannot read copy nothing and say so;
//   - typing across the roster text area's bound keeps every key, and WebKitGTK names each
//     key's edit as typing;
//   - a middle-button paste past the paste limit is refused and the text area gets back what
//     had been typed; WebKitGTK names the landing as a paste right after the middle button's
//     release.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { k_join_password, signInTeacher, teacherOf } from '../../bench/system/fixture.mjs';
import { startSystem } from './harness/system.mjs';
import { focusMainWindow, offerSelection, selectionText, xdotool } from './harness/x-input.mjs';
import { createClass } from './journeys/create-class.mjs';

const k_admin_password = 'admin2026';
// The page's own texts and bounds (web/src/roster/delimited.ts, pasted-text.ts,
// web/src/classes/class-info.ts, web/src/classroom/management/management-rules.ts).
const k_text_limit = 5_242_880;
const k_shown_limit = 32_768;
const k_shown_lines = 2_048;
const k_msg_text_too_long = '名单内容请控制在 5 MB 以内。';
const k_msg_number_unread = '无法读取班级号，未复制班级信息';
const k_msg_autostart_unreadable = '无法读取 Windows 开机启动状态。';
const k_wrong_executable = '只能为 Orvane主程序设置开机启动。';

let system;
let klass;
let classroom;
let classroomProgram;

before(async () => {
  system = await startSystem({ name: 'web-in-webkit' });
  // The classroom program runs from a copy of its own, so that its name can change under it.
  mkdirSync(join(system.root, 'bin'));
  classroomProgram = join(system.root, 'bin', 'orvane-classroom');
  copyFileSync(system.programs.current, classroomProgram);
  chmodSync(classroomProgram, 0o755);
  classroom = await system.computer('classroom');
  await classroom.start({ program: classroomProgram });
  await classroom.waitForText('选择使用身份', { timeoutMs: 60000 });
  await createClass(classroom, { name: '高一（5）班', joinPassword: k_join_password, adminPassword: k_admin_password });
  await classroom.waitForText('高一（5）班，创建成功', { timeoutMs: 60000 });
  klass = [...system.service.world.state.classes.values()].at(-1);
  await classroom.click('进入课件库');
  await classroom.click('教室管理');
  await classroom.fill('管理密码', k_admin_password);
  await classroom.click('验证并进入');
  await classroom.waitForText('锁定管理页面');
});

after(async () => {
  await system?.stop();
});

// The 运行设置 section: its buttons and its alert.
const settings = () =>
  classroom.evaluate(`JSON.stringify((() => {
    const section = document.querySelector('section[aria-label="运行设置"]');
    if (section == null) return null;
    return {
      buttons: [...section.querySelectorAll('button')].map((button) => ({ text: button.innerText.trim(), disabled: button.disabled })),
      alert: section.querySelector('[role="alert"]')?.innerText.trim() ?? null,
    };
  })())`).then(JSON.parse);

test('运行设置: a failed autostart read shows why and 重新读取 reads again', async () => {
  await classroom.click('运行设置');
  // Run as "orvane-classroom", the program refuses to read an autostart entry for itself.
  const failed = await classroom.waitFor(async () => {
    const now = await settings();
    return now?.alert != null ? now : null;
  }, { what: 'the failed read shown' });
  assert.equal(failed.alert, `${k_msg_autostart_unreadable}${k_wrong_executable}`);
  assert.deepEqual(failed.buttons, [{ text: '重新读取', disabled: false }]);

  // Renamed as it is installed, the next read succeeds and the switch works.
  renameSync(classroomProgram, join(system.root, 'bin', 'Orvane'));
  await classroom.click('重新读取');
  const read = await classroom.waitFor(async () => {
    const now = await settings();
    return now?.buttons.some((button) => button.text === '已关闭' && !button.disabled) ? now : null;
  }, { what: 'the switch showing 已关闭 after the second read' });
  assert.equal(read.alert, null);
  await classroom.click('已关闭');
  await classroom.waitFor(async () => (await settings())?.buttons.some((button) => button.text === '已开启'), { what: 'the switch showing 已开启' });
  const entry = readFileSync(join(classroom.folders.config, 'autostart', 'Orvane.desktop'), 'utf8');
  assert.ok(entry.includes(`\nExec="${join(system.root, 'bin', 'Orvane')}" --classroom-background\n`), entry);
});

test('an unreadable class number: 复制 and 复制班级信息 copy nothing and say so', async () => {
  const number = klass.number;
  const notice = () => classroom.evaluate(`document.querySelector('.notice')?.innerText.trim() ?? null`);
  const shownNumbers = () => classroom.evaluate(`[...document.querySelectorAll('code')].map((each) => each.innerText)`);
  await classroom.click('班级信息');
  await classroom.waitFor(async () => (await shownNumbers()).length > 0, { what: 'the class number row' });
  assert.ok((await shownNumbers()).includes(String(number)));
  klass.number = { value: Number(number) };
  try {
    system.service.world.emit(klass.id, 'class.updated', {}, { changes: ['class'] });
    await classroom.waitFor(async () => !(await shownNumbers()).includes(String(number)), { what: 'the class number no longer shown' });
    // What the clipboard held before: nothing the page does may replace it.
    const before = join(system.root, 'clipboard-before.txt');
    writeFileSync(before, '上一段复制的文字');
    const release = await offerSelection(classroom, 'clipboard', before);
    try {
      for (const [tab, button] of [['班级信息', '复制'], ['已加入教师', '复制班级信息']]) {
        await classroom.waitFor(async () => (await notice()) === null, { timeoutMs: 10000, what: 'no notice' });
        await classroom.click(tab);
        await classroom.click(button);
        const said = await classroom.waitFor(notice, { what: `the notice after ${button}` });
        const clipboard = await selectionText(classroom, 'clipboard');
        assert.deepEqual({ said, clipboard }, { said: k_msg_number_unread, clipboard: '上一段复制的文字' }, button);
      }
      await classroom.screenshot('web-in-webkit-number-unread');
    } finally {
      release();
    }
  } finally {
    klass.number = number;
    system.service.world.emit(klass.id, 'class.updated', {}, { changes: ['class'] });
  }
});

// --- the roster import's text area, on the teacher's computer ---

let teacher;

// The import dialog's text area (or the summary in its place), its message, where it is on the
// page, and the edits WebKit reported on it since `k_record`.
const k_state = `JSON.stringify((() => {
  const dialog = [...document.querySelectorAll('[role="dialog"]')].at(-1);
  const box = dialog?.querySelector('textarea[aria-label="粘贴学生名单"]') ?? null;
  const summary = dialog?.querySelector('[aria-label="粘贴学生名单"]:not(textarea)') ?? null;
  const rect = box?.getBoundingClientRect() ?? null;
  return {
    value: box?.value ?? null,
    focused: box != null && document.activeElement === box,
    summary: summary?.textContent ?? null,
    alert: dialog?.querySelector('[role="alert"]')?.textContent ?? null,
    at: rect == null ? null : { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 },
    seen: globalThis.orvaneSeen ?? [],
  };
})())`;
const state = async () => JSON.parse(await teacher.evaluate(k_state));

// From now on, each paste, middle-button release and edit on the text area is noted as WebKit
// names it.
const k_record = `(() => {
  globalThis.orvaneSeen = [];
  if (globalThis.orvaneRecording !== true) {
    globalThis.orvaneRecording = true;
    for (const type of ['input', 'paste', 'mousedown', 'mouseup']) {
      document.addEventListener(type, (event) => {
        if (event.target?.getAttribute?.('aria-label') !== '粘贴学生名单') return;
        globalThis.orvaneSeen.push(type === 'input' ? \`input \${event.inputType}\` : type === 'paste' ? \`paste \${event.clipboardData?.getData('text/plain').length}\` : \`\${type} \${event.button}\`);
      }, { capture: true });
    }
  }
  return true;
})()`;

// The teacher's computer signed in, on the roster import's first step, its window focused.
let opened = null;
function openImport() {
  opened ??= (async () => {
    teacher = await system.computer('teacher');
    await teacher.start();
    const account = await teacherOf(system.service.world, klass.number);
    await signInTeacher(teacher, account);
    await teacher.click('学生名单', { timeoutMs: 60000 });
    await teacher.click('导入名单', { timeoutMs: 60000 });
    await teacher.waitForText('或者，从 Excel 复制后粘贴到这里', { timeoutMs: 60000 });
    await focusMainWindow(teacher);
  })();
  return opened;
}

async function emptyTextArea() {
  const now = await state();
  if (now.summary != null) await teacher.click('清除粘贴内容');
  await teacher.fill('粘贴学生名单', '');
  // A change of mode clears the last message.
  await teacher.click('替换本班名单');
  await teacher.click('新增到现有名单');
  await teacher.waitFor(async () => {
    const after = await state();
    return after.value === '' && after.alert == null;
  }, { what: 'an empty text area without a message' });
}

test('typing across the text area bound keeps every key, each reported as typing', async (t) => {
  await openImport();

  const letters = 'abcdefghijkl'.split('');
  // Twelve keys from four short of the bound: the fifth crosses the characters' bound; for
  // lines every other key is Enter, and the eighth crosses the lines' bound.
  const cases = [
    ['characters', 'x'.repeat(k_shown_limit - 4), letters],
    ['lines', '\n'.repeat(k_shown_lines - 4), letters.map((letter, at) => (at % 2 === 0 ? 'Return' : letter))],
  ];
  for (const [name, start, keys] of cases) {
    await t.test(name, async () => {
      await emptyTextArea();
      await teacher.fill('粘贴学生名单', start);
      await teacher.evaluate(`(() => {
        const box = document.querySelector('textarea[aria-label="粘贴学生名单"]');
        box.focus();
        box.setSelectionRange(box.value.length, box.value.length);
        return true;
      })()`);
      await teacher.evaluate(k_record);
      await xdotool(teacher, ['key', '--delay', '60', ...keys]);
      const typed = keys.map((key) => (key === 'Return' ? '\n' : key)).join('');
      const now = await teacher.waitFor(async () => {
        const look = await state();
        return look.seen.length >= keys.length || look.summary != null ? look : null;
      }, { what: `twelve edits reported (${name})` });
      assert.equal(now.summary, null, `${name}: the text area was moved out mid-typing`);
      assert.equal(now.value.length, start.length + typed.length);
      assert.equal(now.value.slice(start.length), typed);
      assert.equal(now.focused, true);
      assert.deepEqual(now.seen, keys.map((key) => (key === 'Return' ? 'input insertLineBreak' : 'input insertText')));
    });
  }
});

// Two typed lines, in an otherwise empty text area.
const k_typed = 'name no\nLi Lei 01\n';
async function typeTwoLines() {
  await emptyTextArea();
  await teacher.evaluate(`(document.querySelector('textarea[aria-label="粘贴学生名单"]').focus(), true)`);
  await xdotool(teacher, ['type', '--delay', '40', 'name no']);
  await xdotool(teacher, ['key', 'Return']);
  await xdotool(teacher, ['type', '--delay', '40', 'Li Lei 01']);
  await xdotool(teacher, ['key', 'Return']);
  await teacher.waitFor(async () => (await state()).value === k_typed, { what: 'the typed lines' });
}

test('a middle-button paste past the paste limit is refused and gives back what was typed', async (t) => {
  await openImport();
  // The clipboard meanwhile holds another text, past what the text area holds: WebKitGTK hands
  // the middle-button paste's paste event the clipboard's text, and the page must not take it
  // for the primary selection's.
  const other = join(system.root, 'clipboard.txt');
  const clipboardLength = k_shown_limit + 100;
  writeFileSync(other, 'c'.repeat(clipboardLength));
  const releaseClipboard = await offerSelection(teacher, 'clipboard', other);
  t.after(releaseClipboard);
  // Lines of a hundred characters: WebKit lays out the landed text before the page can refuse
  // it, and a single line of the same size takes it half a minute.
  const line = `${'x'.repeat(99)}\n`;
  const more = 'Han Meimei 02\n';
  const cases = [
    // Over the limit: refused once it has landed, the typed lines given back.
    ['over the paste limit', line.repeat(Math.floor(k_text_limit / line.length) + 1), (now) => {
      assert.equal(now.alert, k_msg_text_too_long);
      assert.equal(now.summary, null);
      assert.equal(now.value, k_typed);
    }],
    // Past what the text area holds but within the limit: kept aside, typed lines included.
    ['past what the text area holds', more.repeat(k_shown_lines), (now) => {
      assert.equal(now.alert, null);
      assert.equal(now.value, null);
      const lines = (k_shown_lines + 2).toLocaleString('zh-CN');
      const characters = (k_typed.length + more.length * k_shown_lines).toLocaleString('zh-CN');
      assert.ok(now.summary?.startsWith(`已粘贴 ${lines} 行、${characters} 个字符。`), now.summary);
    }],
  ];
  for (const [name, text, check] of cases) {
    await t.test(name, async () => {
      await typeTwoLines();
      const file = join(system.root, 'primary.txt');
      writeFileSync(file, text);
      const release = await offerSelection(teacher, 'primary', file);
      try {
        await teacher.evaluate(k_record);
        const { at } = await state();
        const window = await teacher.windowState();
        await xdotool(teacher, ['mousemove', String(Math.round(window.x + at.x)), String(Math.round(window.y + at.y)), 'click', '2']);
        // The landing, or whatever the page made of the click without one.
        const now = await teacher.waitFor(async () => {
          const look = await state();
          return look.seen.some((seen) => seen.startsWith('input')) || look.summary != null || look.alert != null ? look : null;
        }, { timeoutMs: 45000, what: `the middle-button paste landing (${name})` });
        // WebKitGTK pastes on the button's release, after its mouseup, with a paste event that
        // carries the clipboard's text; the landing is named a paste.
        assert.deepEqual(now.seen, ['mousedown 1', 'mouseup 1', `paste ${clipboardLength}`, 'input insertFromPaste'], JSON.stringify({ ...now, value: now.value?.length }));
        check(now);
        await teacher.screenshot(`web-in-webkit-middle-paste-${now.alert == null ? 'kept' : 'refused'}`);
      } finally {
        release();
      }
    });
  }
});
