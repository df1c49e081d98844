// The tools' own rules, which the framework runs inside its locked updates: the random
// picker's draw, round and settings, the countdown's transitions and the teaching tools' data
// operations. Each tool's module adds its entry here; until it does, that tool's operations are
// refused with the tool's "unsupported operation" text and nothing is written.
import { windowBeeps } from '../../speech/beeps';
import { applyPickerOperation, cryptoRandom, type PickerStudent } from '../picker/draw';
import { notesRules } from '../teaching/memos-plans';
import { timetableRules } from '../teaching/operations';
import { normaliseTimerRecord } from '../timer/record';
import { transition } from '../timer/transition';
import { k_tool_memos, k_tool_plans, k_tool_timetable } from './catalog';
import type { ToolRules } from './operations';

export const k_tool_rules: ToolRules = {
  picker: {
    apply: (record, operation, revision, payload, roster, now) =>
      applyPickerOperation(record, operation, revision, payload, roster as readonly PickerStudent[], now, {
        random: cryptoRandom,
        newId: () => crypto.randomUUID(),
      }),
  },
  countdown: {
    transition: (record, revision, operation, payload, now) => transition(normaliseTimerRecord(record), revision, operation, payload, now),
    finished: () => {
      windowBeeps().play();
    },
  },
  teaching: {
    [k_tool_timetable]: timetableRules(),
    [k_tool_memos]: notesRules('memo'),
    [k_tool_plans]: notesRules('plan'),
  },
};
