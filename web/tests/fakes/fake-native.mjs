// A fake of the native side for the web interface's tests: the commands over in-memory state
// with the native side's own checks, answers that can be held until the test releases them,
// and scripted failure texts. Plain JavaScript so both vitest (through FakeIpc) and the page
// tests (in Node, behind the page's bridge) can use it.

export const k_plain_limit_bytes = 32 * 1024 * 1024;

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The checks the native store applies to a document before it seals it.
export function checkStudentCacheDocument(data, limitBytes = k_plain_limit_bytes) {
  if (typeof data !== 'string') return 'CACHE_ENVELOPE_INVALID';
  if (Buffer.byteLength(data, 'utf8') > limitBytes) return 'CACHE_PLAIN_TOO_LARGE';
  let document;
  try {
    document = JSON.parse(data);
  } catch {
    return 'CACHE_JSON_INVALID';
  }
  if (!isObject(document)) return 'CACHE_ENVELOPE_INVALID';
  if (document.schema !== 1) return 'CACHE_SCHEMA_UNSUPPORTED';
  if (!isObject(document.entries)) return 'CACHE_ENTRIES_INVALID';
  return null;
}

export function createFakeNative(options = {}) {
  const state = {
    // The stored document text, or null when none was ever written.
    document: options.document ?? null,
    plainLimitBytes: options.plainLimitBytes ?? k_plain_limit_bytes,
    writes: [],
  };
  const calls = [];
  const failures = new Map();
  const holds = new Map();

  const commands = {
    read_student_cache: () => state.document,
    write_student_cache: (args) => {
      const refusal = checkStudentCacheDocument(args?.data, state.plainLimitBytes);
      if (refusal != null) throw refusal;
      state.document = args.data;
      state.writes.push(args.data);
      return null;
    },
    rebuild_student_cache: (args) => {
      if (args?.confirmed !== true) throw 'CACHE_RECOVERY_CONFIRM_REQUIRED';
      state.document = '{"schema":1,"entries":{}}';
      return null;
    },
  };

  async function invoke(command, args = {}) {
    calls.push({ command, args });
    const hold = holds.get(command);
    if (hold != null) {
      hold.waiting += 1;
      await hold.gate;
    }
    const scripted = failures.get(command);
    if (scripted != null && scripted.length > 0) throw scripted.shift();
    const body = commands[command];
    if (body == null) return null;
    return body(args);
  }

  return {
    state,
    calls,
    commands,
    invoke,
    // The next `times` calls of `command` reject with `text`.
    fail(command, text, times = 1) {
      const list = failures.get(command) ?? [];
      for (let i = 0; i < times; i += 1) list.push(text);
      failures.set(command, list);
    },
    // Calls of `command` wait until the returned release is called.
    hold(command) {
      let open;
      const gate = new Promise((resolve) => {
        open = resolve;
      });
      const hold = { gate, waiting: 0 };
      holds.set(command, hold);
      return {
        get waiting() {
          return hold.waiting;
        },
        release() {
          if (holds.get(command) === hold) holds.delete(command);
          open();
        },
      };
    },
    // Answers or replaces a command; later issues add theirs the same way.
    define(command, body) {
      commands[command] = body;
    },
    // Routes every command of this fake through a FakeIpc-like object.
    installInto(ipc) {
      const route = (command) => ipc.answer(command, (args) => invoke(command, args));
      for (const command of Object.keys(commands)) route(command);
      return ipc;
    },
    count(command) {
      return calls.filter((call) => call.command === command).length;
    },
  };
}
