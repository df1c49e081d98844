// What makes a computer a machine of its own for the programs on it: its own process table (a
// PID namespace, so the updater's scans for running programs see this computer's only), its own
// view of the system's certificate bundle (a mount namespace where the bundle with the test CA
// lies over the system's file: WebKit's TLS reads only that file, and nothing in the program is
// changed to trust anything else), and an ordinary user account (a user namespace nested in
// the one that set the others up), so installs and background tasks are per user, inside the
// computer's folders.
//
// A small init (pid 1 of the namespace) holds the namespaces for the computer's life and reaps
// the processes orphaned there (the updater's watcher, a relaunched program). Programs enter
// with nsenter.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { track, untrack } from './leftovers.mjs';
import { k_system_bundle } from './tls.mjs';

const k_user_id = 1000;
const k_reaper = 'while (1) { if (wait() == -1) { sleep 1 } }';

function children(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export async function startMachine(bundle) {
  const holder = spawn('unshare', ['--user', '--map-root-user', '--mount', '--pid', '--fork', '--mount-proc',
    '/bin/sh', '-c', `mount --bind "$0" ${k_system_bundle} && exec perl -e '${k_reaper}'`, bundle],
  { stdio: ['ignore', 'ignore', 'inherit'] });
  let init = null;
  for (let i = 0; i < 100 && init === null; i += 1) {
    const [child] = children(holder.pid);
    // Until the bind mount is made, pid 1 is still the shell.
    if (child && readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'perl') init = child;
    else await delay(20);
  }
  if (init === null) throw new Error('the computer\'s namespaces did not come up');
  const namespace = readlinkSync(`/proc/${init}/ns/pid`);
  track(init);

  return {
    // The command that runs `program args` on this computer as its user.
    command(program, args) {
      return ['nsenter', ['--target', String(init), '--user', '--mount', '--pid', '--',
        'unshare', '--user', `--map-user=${k_user_id}`, `--map-group=${k_user_id}`, program, ...args]];
    },
    // The host's id of the process this computer knows as `pid`.
    hostPid(pid) {
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          if (readlinkSync(`/proc/${entry}/ns/pid`) !== namespace) continue;
          const line = readFileSync(`/proc/${entry}/status`, 'utf8').split('\n').find((l) => l.startsWith('NSpid:'));
          if (Number(line.trim().split(/\s+/).at(-1)) === pid) return Number(entry);
        } catch {
          // gone meanwhile
        }
      }
      return null;
    },
    // Ends every process of the computer with its init.
    async stop() {
      if (holder.exitCode !== null || holder.signalCode !== null) return;
      const ended = new Promise((resolve) => holder.once('exit', resolve));
      try { process.kill(init, 'SIGKILL'); } catch { /* gone */ }
      await ended;
      untrack(init);
    },
  };
}
