// Processes the suite starts that must not outlive it: the displays and the computers' inits
// (whose end ends every process of their computer). When the test process is ended from
// outside (the runner's time limit), they are ended with it.
const k_live = new Set();

function endAll() {
  for (const pid of k_live) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  k_live.clear();
}

let hooked = false;

export function track(pid) {
  if (!hooked) {
    hooked = true;
    process.on('exit', endAll);
    for (const signal of ['SIGTERM', 'SIGINT']) {
      process.once(signal, () => {
        endAll();
        process.exit(128 + (signal === 'SIGTERM' ? 15 : 2));
      });
    }
  }
  k_live.add(pid);
}

export function untrack(pid) {
  k_live.delete(pid);
}
