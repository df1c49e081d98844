// The memo and plan operations: "save" (add or replace) and "delete", at most 500 items, the
// most recently added first.
import { isPlainObject } from '../framework/document';
import { k_msg_unknown_teaching_operation, type PersonalDocument, type TeachingRules } from '../framework/operations';
import { dayNumber, isValidDate } from './dates';
import { textField } from './text-rule';

export const k_msg_item_deleted = '这条资料已被删除。';
export const k_msg_item_gone_readd = '这条资料已被删除，请重新添加。';
export const k_msg_item_limit = '本工具最多保存 500 条资料，请先整理旧资料。';
export const k_msg_done_state = '完成状态不正确。';
export const k_msg_joined_class = '请选择已加入的任教班级。';
export const k_msg_join_first = '请先加入班级，再添加教学安排。';
export const k_msg_plan_status = '计划状态不正确。';
export const k_msg_end_before_start = '结束日期不能早于开始日期。';

export const k_max_items = 500;
export const k_plan_statuses = ['draft', 'active', 'done'] as const;

type Item = Readonly<Record<string, unknown>>;

function dateField(value: unknown, name: string, required: boolean): string {
  if (!required && (value === undefined || value === '')) return '';
  if (!isValidDate(value)) throw new Error(`请选择有效的${name}。`);
  return value;
}

function memoFields(payload: Item): Item {
  if (typeof payload.done !== 'boolean') throw new Error(k_msg_done_state);
  return {
    title: textField(payload.title, '事项标题', 80, true),
    content: textField(payload.content, '备注', 3000, false),
    dueDate: dateField(payload.dueDate, '待办日期', false),
    done: payload.done,
  };
}

function planFields(payload: Item, existing: Item | undefined, classes: readonly unknown[]): Item {
  const classId = payload.classId;
  const found = classes.find((entry) => isPlainObject(entry) && entry.id === classId) as { id: string; name: string } | undefined;
  let className: unknown;
  if (found != null) className = found.name;
  else if (existing != null && typeof classId === 'string' && classId !== '' && existing.classId === classId) className = existing.className;
  else if (existing == null && (classId === undefined || classId === '')) throw new Error(k_msg_join_first);
  else throw new Error(k_msg_joined_class);
  const subject = textField(payload.subject, '学科', 30, true);
  if (!(k_plan_statuses as readonly unknown[]).includes(payload.status)) throw new Error(k_msg_plan_status);
  const startDate = dateField(payload.startDate, '开始日期', true);
  const endDate = dateField(payload.endDate, '结束日期', true);
  if (dayNumber(endDate)! < dayNumber(startDate)!) throw new Error(k_msg_end_before_start);
  return {
    classId,
    className,
    subject,
    title: textField(payload.title, '计划名称', 80, true),
    objective: textField(payload.objective, '教学目标', 1500, true),
    content: textField(payload.content, '教学安排', 5000, false),
    startDate,
    endDate,
    status: payload.status,
  };
}

export function notesRules(kind: 'memo' | 'plan', newId: () => string = () => crypto.randomUUID()): TeachingRules {
  return {
    apply(document: PersonalDocument, operation, payload, classes, now): PersonalDocument {
      const items = document.items.filter(isPlainObject) as Item[];
      const request: Item = isPlainObject(payload) ? payload : {};
      if (operation === 'delete') {
        if (!items.some((item) => item.id === request.id)) throw new Error(k_msg_item_deleted);
        return { ...document, items: items.filter((item) => item.id !== request.id) };
      }
      if (operation !== 'save') throw new Error(k_msg_unknown_teaching_operation);
      const editing = request.id !== undefined;
      const existing = editing ? items.find((item) => item.id === request.id) : undefined;
      if (editing && existing == null) throw new Error(k_msg_item_gone_readd);
      if (!editing && items.length >= k_max_items) throw new Error(k_msg_item_limit);
      const fields = kind === 'memo' ? memoFields(request) : planFields(request, existing, classes);
      const saved = { id: existing?.id ?? newId(), createdAt: existing?.createdAt ?? now, updatedAt: now, ...fields };
      return {
        ...document,
        items: existing != null ? items.map((item) => (item === existing ? saved : item)) : [saved, ...items],
      };
    },
  };
}
