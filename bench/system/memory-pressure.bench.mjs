#!/usr/bin/env node
// What a crossing of WebKit's memory-pressure thresholds costs the main window's web process of
// the real program (the system build): a classroom computer shows its library, then its page
// holds a given amount of written memory (as a large upload or a week of calls leaves it),
// idles through several of WebKit's memory checks (one each 30 s), lets the memory go and
// idles again; all along, the page draws a new line of text every three seconds, as calls
// shown one after another do. At each point: the web process's resident size, its private dirty memory and
// how many times the CJK font files are mapped into it. Floor, in the same run: the same
// process before the page held anything.
// Usage: node bench/system/memory-pressure.bench.mjs [--hold MiB] [--idle SECONDS]
// with ORVANE_SYSTEM_BUILD naming a system build (scripts/test.d/40-system --build-only).
import { readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { startSystem } from '../../tests/system/harness/system.mjs';
import { mib, processTree, setUpClassroom, statusKib, stopOnSignal } from './fixture.mjs';
import { benchOptions } from './options.mjs';

const options = benchOptions('memory-pressure.bench.mjs [--hold MiB] [--idle SECONDS]', {
  hold: { type: 'number' },
  idle: { type: 'number' },
});
const holdMib = options.values.hold ?? 400;
const idleSeconds = options.values.idle ?? 100;

const k_cjk_font = /NotoS(ans|erif)CJK|wqy|DroidSansFallback|SourceHan/i;

function privateDirtyKib(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Private_Dirty:\s+(\d+)/m.exec(text)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function cjkMappings(pid) {
  try {
    return readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').filter((line) => k_cjk_font.test(line)).length;
  } catch {
    return 0;
  }
}

function webProcesses(root) {
  return processTree(root).filter((each) => each.comm.startsWith('WebKitWebProces')).map((each) => each.pid);
}

function sample(pid) {
  return { rss: statusKib(pid, 'VmRSS'), dirty: privateDirtyKib(pid), fonts: cjkMappings(pid) };
}

function line(label, at) {
  console.log(`${label}: resident ${mib(at.rss)} MiB, private dirty ${mib(at.dirty)} MiB, CJK font mappings ${at.fonts}`);
}

const system = await startSystem({ name: 'bench-memory-pressure' });
stopOnSignal(system);
try {
  const classroom = await system.computer('classroom');
  await setUpClassroom(system, classroom);
  // New text drawn every few seconds all along, as calls shown one after another draw it: a
  // release that dropped the font data makes the next drawing load the fonts again.
  await classroom.evaluate(`(() => {
    const board = document.createElement('div');
    board.style.cssText = 'position:fixed;left:0;bottom:0;font-size:18px;background:#fff';
    document.body.append(board);
    const names = '赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜';
    let turn = 0;
    setInterval(() => {
      turn += 1;
      const name = names[turn % names.length] + names[(turn * 7) % names.length];
      board.innerHTML = '<b>请 ' + name + ' 同学到讲台</b> 第' + turn + '次点名';
    }, 3000);
    return true;
  })()`);
  await delay(10000);
  const root = await classroom.hostPid();
  // The main window's web process: the one that grows when the main page holds memory.
  const before = new Map(webProcesses(root).map((pid) => [pid, sample(pid)]));
  await classroom.evaluate(`(() => {
    window.__benchHeld = [];
    for (let i = 0; i < ${holdMib}; i += 16) {
      const block = new Uint8Array(16 << 20);
      for (let at = 0; at < block.length; at += 4096) block[at] = 1 + (i & 0x7f);
      window.__benchHeld.push(block);
    }
    return window.__benchHeld.length;
  })()`);
  await delay(2000);
  const grown = [...before.keys()].map((pid) => ({ pid, by: sample(pid).rss - before.get(pid).rss }));
  const main = grown.sort((a, b) => b.by - a.by)[0].pid;
  const floor = before.get(main);
  line('before', floor);
  line(`holding ${holdMib} MiB`, sample(main));
  await delay(idleSeconds * 1000);
  const held = sample(main);
  line(`holding ${holdMib} MiB after ${idleSeconds} s`, held);
  await classroom.evaluate(`(() => {
    window.__benchHeld = null;
    // Garbage enough for the collector to run on its own.
    let junk = [];
    for (let i = 0; i < 200; i += 1) junk.push(new Array(100000).fill(i));
    junk = null;
    return true;
  })()`);
  await delay(idleSeconds * 1000);
  const after = sample(main);
  line(`released, after ${idleSeconds} s`, after);
  console.log(`memory-pressure-resident-after ratio ${(after.rss / floor.rss).toFixed(2)}`);
  console.log(`memory-pressure-cjk-mappings-after ratio ${(after.fonts / Math.max(1, floor.fonts)).toFixed(2)}`);
} finally {
  await system.stop();
}
