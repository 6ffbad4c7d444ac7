// While a job works without waiting (the simulated device answers at once), the page still runs
// at least this often.
const PASS_AFTER_MS = 8;

// The timers of one module instance: the port's waits and the clock's sleeps, ended early by what
// they wait for (a byte, a settled change) or by a stop. Once the instance is cut, nothing it
// waits for ever comes: its suspended job is never resumed.
export class Waits {
  constructor() {
    this.waiters = { port: new Set(), sleep: new Set() };
    this.lastPass = performance.now();
    this.passes = [];
    this.channel = new MessageChannel();
    this.channel.port1.onmessage = () => this.passes.shift()?.();
    this.cut = false;
  }

  // Resolves after `ms`, or when `kind` is woken (a stop wakes every kind).
  wait(ms, kind) {
    return this.hold(new Promise((resolve) => {
      let timer = 0;
      const done = () => {
        clearTimeout(timer);
        this.waiters[kind].delete(done);
        resolve();
      };
      timer = setTimeout(done, ms);
      this.waiters[kind].add(done);
    }));
  }

  wake(...kinds) {
    for (const kind of kinds.length ? kinds : Object.keys(this.waiters)) {
      const waiting = [...this.waiters[kind]];
      waiting.forEach((done) => done());
    }
  }

  // `value` at once, or after the page has had its turn when it has not had one for a while: a
  // message, which no timer clamping slows down.
  pass(value) {
    if (performance.now() - this.lastPass < PASS_AFTER_MS) return value;
    return this.hold(new Promise((resolve) => {
      this.passes.push(() => resolve(value));
      this.channel.port2.postMessage(0);
    }));
  }

  // What the module is given to wait on: once cut, it never settles.
  hold(promise) {
    return promise.then((value) => {
      this.lastPass = performance.now();
      return this.cut ? new Promise(() => {}) : value;
    });
  }
}
