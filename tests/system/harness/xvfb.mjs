// A private X display: Xvfb picks a free display number and reports it on a pipe.
import { spawn } from 'node:child_process';
import { track, untrack } from './leftovers.mjs';
import { programs } from './paths.mjs';

export async function startXvfb({ size = '1600x1000x24' } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', size], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  server.stderr.on('data', (chunk) => { errors = (errors + chunk).slice(-4000); });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
    server.once('error', reject);
  });
  track(server.pid);
  // The display's system tray, as on the desktops the program runs on: without one the program
  // keeps a classroom window shown that would otherwise wait in the tray.
  const tray = spawn(programs.trayHost, [`:${number}`], { stdio: ['ignore', 'pipe', 'pipe'] });
  track(tray.pid);
  await new Promise((resolve, reject) => {
    let text = '';
    tray.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('TRAY-READY')) resolve();
    });
    tray.once('exit', (code) => reject(new Error(`the tray host ended (${code})`)));
    tray.once('error', reject);
  });
  return {
    display: `:${number}`,
    async stop() {
      if (tray.exitCode === null && tray.signalCode === null) {
        const gone = new Promise((resolve) => tray.once('exit', resolve));
        tray.kill('SIGTERM');
        await gone;
      }
      untrack(tray.pid);
      if (server.exitCode !== null || server.signalCode !== null) return;
      const ended = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGTERM');
      await ended;
      untrack(server.pid);
    },
  };
}
