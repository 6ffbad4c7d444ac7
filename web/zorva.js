// The module's entry, which the page imports: the loader and the job runner. The tool itself is
// the C++ of the command line, compiled to zorva-web.wasm: a job is a command-line invocation,
// and what it writes to standard error and standard output reaches the page as it is. JavaScript
// holds only the port (the module's imports, src/web/zorva-imports.js, bound to zorva/line.js)
// and the files (zorva/files.js); zorva/waits.js holds the timers every wait is made of.
//
// Blocking reads: the job function runs as WebAssembly.promising and every import that may wait
// is a WebAssembly.Suspending, so that an import that returns a promise suspends the module (its
// C++ stack kept) while the page runs; one that returns a value goes on at once. No JavaScript
// frame may come between the two, hence C++ exceptions as WebAssembly exceptions.

import createZorvaModule from './zorva-web.js';
import { Files } from './zorva/files.js';
import { WebSerialLine } from './zorva/line.js';
import { Waits } from './zorva/waits.js';

// One instance of the module: its memory, its file system, its port and its job. A job cut by a
// second stop is never resumed: the instance is retired as a process that ends, and the next
// job runs in a new one that has the same files.
class Instance {
  constructor(callbacks, port, portFree) {
    this.callbacks = callbacks;
    this.waits = new Waits();
    this.line = null;
    this.port = port;
    this.portFree = portFree; // settles once the last instance has closed the port
    this.stdout = [];
    this.stderr = [];
  }

  static async create(callbacks, port, portFree) {
    const self = new Instance(callbacks, port, portFree);
    let exports = null;
    self.module = await createZorvaModule({
      zorvaHost: self.host(),
      stdout: (byte) => { if (byte !== null) self.stdout.push(byte); },
      stderr: (byte) => self.logByte(byte),
      locateFile: (path) => new URL(path, import.meta.url).href,
      instantiateWasm(imports, receive) {
        // The import module's name is shortened too ("a" for "env").
        for (const functions of new Set(Object.values(imports))) {
          for (const [name, f] of Object.entries(functions)) {
            if (typeof f === 'function' && f.name.startsWith('_zorva_web_')) {
              functions[name] = new WebAssembly.Suspending(f);
            }
          }
        }
        const url = new URL('zorva-web.wasm', import.meta.url);
        WebAssembly.instantiateStreaming(fetch(url), imports).then(({ instance, module: m }) => {
          exports = instance.exports;
          receive(instance, m);
        }, (error) => callbacks.onLog(`ERROR:root:The module could not be loaded: ${error}`));
        return {};
      },
    });
    const table = Object.values(exports).find((e) => e instanceof WebAssembly.Table);
    self.entry = WebAssembly.promising(table.get(self.module._zorva_web_entry()));
    return self;
  }

  host() {
    const line = () => {
      if (!this.line) this.line = this.newLine(this.portFree);
      return this.line;
    };
    return {
      // A line for each opening, once the last one has closed the port.
      open: (baudrate) => {
        const last = this.line;
        this.line = this.newLine(last ? last.queue.then(() => this.portFree) : this.portFree);
        return this.line.open(baudrate);
      },
      error: (pointer, size) => line().error(pointer, size),
      read: (pointer, size, ms) => line().read(pointer, size, ms),
      write: (pointer, size) => line().write(pointer, size),
      available: () => line().available(),
      discardInput: () => line().discardInput(),
      setBaudrate: (baudrate) => line().setBaudrate(baudrate),
      setSignals: (dtr, rts) => line().setSignals(dtr, rts),
      close: () => line().close(),
      settle: (ms) => line().settle(ms),
      result: () => line().result(),
      sleep: (ms) => (ms > 0 ? this.waits.wait(ms, 'sleep').then(() => 0) : this.waits.pass(0)),
      progress: (fraction, text) => this.callbacks.onProgress(fraction, text),
    };
  }

  newLine(portFree) {
    return new WebSerialLine(this.waits, this.port, () => this.module.HEAPU8, portFree);
  }

  logByte(byte) {
    if (byte === null) return;
    if (byte !== 10) {
      this.stderr.push(byte);
      return;
    }
    this.flushLog();
  }

  flushLog(partial = false) {
    if (partial && this.stderr.length === 0) return;
    const line = new TextDecoder().decode(new Uint8Array(this.stderr));
    this.stderr = [];
    this.callbacks.onLog(line);
  }

  // `argv` as C strings in the module's memory, and the list of them; each to be freed.
  cStrings(argv) {
    const m = this.module;
    const encoder = new TextEncoder();
    const pointers = argv.map((argument) => {
      const bytes = encoder.encode(argument);
      const p = m._malloc(bytes.length + 1);
      m.HEAPU8.set(bytes, p);
      m.HEAPU8[p + bytes.length] = 0;
      return p;
    });
    const list = m._malloc(4 * pointers.length);
    pointers.forEach((p, i) => { m.HEAP32[(list >> 2) + i] = p; });
    return { list, allocated: [...pointers, list] };
  }

  async run(args) {
    const argv = ['zorva-serial', ...args];
    const { list, allocated } = this.cStrings(argv);
    this.stdout = [];
    const cut = new Promise((resolve) => { this.cutNow = () => resolve({ cut: true }); });
    const ended = this.entry(argv.length, list).then((status) => ({ status }),
      (error) => ({ error }));
    const outcome = await Promise.race([ended, cut]);
    this.cutNow = null;
    this.flushLog(true);
    const stdout = new TextDecoder().decode(new Uint8Array(this.stdout));
    if (outcome.cut) return { status: 130, stdout, retire: true };
    if (outcome.error) {
      this.callbacks.onLog(`ERROR:root:Unexpected error: ${outcome.error}; the command ended there; please report it with the log file`);
      return { status: 1, stdout, retire: true };
    }
    allocated.forEach((p) => this.module._free(p));
    return { status: outcome.status, stdout, retire: false };
  }

  // What Ctrl+C does. True when this stop cut the job.
  stop() {
    const cut = this.module._zorva_web_stop() === 1;
    this.flushLog(true);
    if (cut) {
      this.waits.cut = true;
      this.cutNow?.();
    }
    this.waits.wake();
    return cut;
  }

  // The port as a cut job left it, closed for the next instance.
  release() {
    return this.line ? this.line.shut() : Promise.resolve();
  }
}

// Loads the module: the page connects its port, runs one job at a time, stops it, and has the
// module's files.
export async function loadZorva({ onLog = () => {}, onProgress = () => {} } = {}) {
  const callbacks = { onLog, onProgress };
  let port = null;
  let current = await Instance.create(callbacks, port, Promise.resolve());
  let running = false;
  const files = new Files(() => current.module.FS);

  // The next job in a new instance with the same files, once the old one has closed the port.
  const retire = async () => {
    const old = current;
    const next = await Instance.create(callbacks, port, old.release());
    files.carryOver(old.module.FS, next.module.FS);
    current = next;
  };

  return {
    connect(serialPort) {
      port = serialPort;
      current.port = serialPort;
    },
    async run(args) {
      if (running) throw new Error('a job is running: one job at a time');
      running = true;
      try {
        const { status, stdout, retire: retired } = await current.run(args);
        if (retired) await retire();
        return { status, stdout };
      } finally {
        running = false;
      }
    },
    stop() {
      if (running) current.stop();
    },
    fs: files.api(),
  };
}
