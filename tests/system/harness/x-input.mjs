// Input as the X server delivers it to a computer's display: keys and buttons by xdotool, texts
// offered as the clipboard or the primary selection by xclip. The page sees these the way it
// sees a teacher's hands, through WebKitGTK's own event handling, not synthetic DOM events.
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { track, untrack } from './leftovers.mjs';

const run = promisify(execFile);
const k_x_timeout_ms = 30000;

export async function xdotool(computer, args) {
  await run('xdotool', args, { env: { ...process.env, DISPLAY: computer.display }, timeout: k_x_timeout_ms });
}

// No window manager runs on the test displays, so nothing gives the main window the input
// focus when it is clicked: it is given here, as a window manager would.
export async function focusMainWindow(computer) {
  const env = { ...process.env, DISPLAY: computer.display };
  const window = await computer.windowState();
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', ''], { env, timeout: k_x_timeout_ms });
  for (const id of stdout.split(/\s+/).filter(Boolean)) {
    const { stdout: shape } = await run('xdotool', ['getwindowgeometry', '--shell', id], { env, timeout: k_x_timeout_ms });
    if (shape.includes(`WIDTH=${window.width}\n`) && shape.includes(`HEIGHT=${window.height}\n`)) {
      await run('xdotool', ['windowfocus', '--sync', id], { env, timeout: k_x_timeout_ms });
    }
  }
  const state = await computer.windowState();
  if (!state.focused) throw new Error(`${computer.name}: the main window does not hold the input focus: ${JSON.stringify(state)}`);
  return state;
}

// Offers the text in `file` as `selection` ("primary" or "clipboard") of the computer's display
// until the returned function is called, and waits until the display answers for it.
export async function offerSelection(computer, selection, file) {
  const env = { ...process.env, DISPLAY: computer.display };
  const owner = spawn('xclip', ['-quiet', '-selection', selection, '-i', file], { env, stdio: 'ignore' });
  track(owner.pid);
  const release = () => {
    untrack(owner.pid);
    owner.kill();
  };
  for (let attempt = 0; attempt < 200; attempt += 1) {
    try {
      const { stdout } = await run('xclip', ['-o', '-selection', selection, '-t', 'TARGETS'], { env, timeout: 5000 });
      if (stdout.includes('UTF8_STRING')) return release;
    } catch {
      // not offered yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  release();
  throw new Error(`${computer.name}: xclip did not take the ${selection} selection`);
}

// What the display's `selection` holds now, as text.
export async function selectionText(computer, selection) {
  const { stdout } = await run('xclip', ['-o', '-selection', selection], { env: { ...process.env, DISPLAY: computer.display }, timeout: 5000 });
  return stdout;
}
