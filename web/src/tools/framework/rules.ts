// The tools' own rules, which the framework runs inside its locked updates: the random
// picker's draw, round and settings, the countdown's transitions and the teaching tools' data
// operations. Each tool's module adds its entry here; until it does, that tool's operations are
// refused with the tool's "unsupported operation" text and nothing is written.
import type { ToolRules } from './operations';

export const k_tool_rules: ToolRules = {};
