// The driver's end of the probe's socket (tests/system/probe/system_probe.cpp): one JSON object
// per line each way. A connection lasts as long as the program; the next request after the
// program ended reaches whichever program listens on the socket then (a relaunched one).
import { connect } from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';

export class ProbeClient {
  #path;
  #socket = null;
  #pending = new Map();
  #next = 1;
  #buffer = '';

  constructor(path) {
    this.#path = path;
  }

  async #connect(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        this.#socket = await new Promise((resolve, reject) => {
          const socket = connect(this.#path);
          socket.once('connect', () => resolve(socket));
          socket.once('error', reject);
        });
        break;
      } catch (error) {
        if (Date.now() >= deadline) throw new Error(`no program answers on ${this.#path}: ${error.message}`);
        await delay(100);
      }
    }
    const socket = this.#socket;
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      this.#buffer += chunk;
      for (let end = this.#buffer.indexOf('\n'); end >= 0; end = this.#buffer.indexOf('\n')) {
        const line = this.#buffer.slice(0, end);
        this.#buffer = this.#buffer.slice(end + 1);
        const answer = JSON.parse(line);
        const waiting = this.#pending.get(answer.id);
        if (!waiting) continue;
        this.#pending.delete(answer.id);
        if (answer.ok) waiting.resolve(answer.value);
        else waiting.reject(new Error(answer.error));
      }
    });
    const gone = () => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      this.#buffer = '';
      for (const waiting of this.#pending.values()) waiting.reject(new Error('the program went away'));
      this.#pending.clear();
    };
    socket.on('end', gone);
    socket.on('close', gone);
    socket.on('error', gone);
  }

  // One request; connects first (waiting up to `connectMs` for a program to listen). An answer
  // that does not come within `answerMs` (the program went away as the request left) fails it.
  async request(message, { connectMs = 30000, answerMs = 30000 } = {}) {
    if (!this.#socket) await this.#connect(connectMs);
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      const socket = this.#socket;
      const timer = setTimeout(() => {
        if (!this.#pending.delete(id)) return;
        // Whatever holds the other end does not answer: the next request connects afresh.
        socket.destroy();
        reject(new Error(`no answer to ${message.op} within ${answerMs} ms`));
      }, answerMs);
      const settle = (done) => (value) => { clearTimeout(timer); done(value); };
      this.#pending.set(id, { resolve: settle(resolve), reject: settle(reject) });
      this.#socket.write(`${JSON.stringify({ id, ...message })}\n`);
    });
  }

  close() {
    this.#socket?.destroy();
    this.#socket = null;
  }
}
