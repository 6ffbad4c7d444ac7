// The module's loader and the Web Serial port. The tool itself is the C++ of the command line,
// compiled to zorva-web.wasm: a job is a command-line invocation, and what it writes to standard
// error and standard output reaches the page as it is. JavaScript holds only the port (the
// module's imports, src/web/zorva-imports.js) and the files.
//
// Blocking reads: the job function runs as WebAssembly.promising and every import that may wait
// is a WebAssembly.Suspending, so that an import that returns a promise suspends the module (its
// C++ stack kept) while the page runs; one that returns a value goes on at once. No JavaScript
// frame may come between the two, hence C++ exceptions as WebAssembly exceptions.

import createZorvaModule from './zorva-web.js';

const PORT_FAILED = -1;
const PORT_CLOSED = -2; // the port closed, or its device was unplugged
// While a job works without waiting (the simulated device answers at once), the page still runs
// at least this often.
const PASS_AFTER_MS = 8;

// The timers of one module instance: the port's waits and the clock's sleeps, ended early by what
// they wait for (a byte, a settled change) or by a stop. Once the instance is cut, nothing it
// waits for ever comes: its suspended job is never resumed.
class Waits {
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

// The connected SerialPort as the module's port: opened at a rate, a reader that always keeps one
// read pending (a read that lost a race with its timeout would lose its bytes if it were
// cancelled), writes handed over in order, and the changes of the line one after the other.
class WebSerialLine {
  constructor(waits, port, heap, portFree) {
    this.waits = waits;
    this.port = port;
    this.heap = heap; // the module's memory as it is now (it may grow)
    this.portFree = portFree; // settles once an earlier instance has closed the port
    this.chunks = [];
    this.buffered = 0;
    this.reader = null;
    this.writer = null;
    this.closed = false;
    this.closing = false;
    this.failure = '';
    this.queue = Promise.resolve();
    this.settled = true;
    this.status = 0;
    this.writing = 0;
    this.lastWrite = Promise.resolve();
  }

  open(baudrate) {
    if (!this.port) {
      this.failure = 'no port is connected: connect one on the page first';
      return PORT_FAILED;
    }
    return this.start(async () => {
      await this.portFree;
      await this.port.open(this.options(baudrate));
      this.begin();
    });
  }

  options(baudrate) {
    return { baudRate: baudrate, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none',
      bufferSize: 64 * 1024 };
  }

  begin() {
    this.closed = false;
    this.reader = this.port.readable.getReader();
    this.writer = this.port.writable.getWriter();
    this.pumping = this.pump(this.reader);
  }

  async pump(reader) {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (value?.length) {
          this.chunks.push(value);
          this.buffered += value.length;
          this.waits.wake('port');
        }
      }
    } catch (error) {
      // A fault of the line (framing, a break) leaves the port a new stream to read on; a lost
      // device leaves none.
      if (!this.closing && error?.name !== 'NetworkError' && this.port.readable) {
        this.reader = this.port.readable.getReader();
        this.pumping = this.pump(this.reader);
        return;
      }
      if (!this.closing) this.lose(error?.message || String(error));
    } finally {
      reader.releaseLock();
    }
    if (!this.closing && this.reader === reader) this.lose('the port closed');
  }

  lose(text) {
    if (!this.closed) this.failure = text;
    this.closed = true;
    this.waits.wake('port');
  }

  fault(error) {
    const lost = error?.name === 'NetworkError' || this.closed;
    this.failure = error?.message || String(error);
    if (lost) this.lose(this.failure);
    return lost ? PORT_CLOSED : PORT_FAILED;
  }

  // Runs `work` after what was started before it; settle() waits for it and result() tells.
  start(work) {
    this.settled = false;
    this.queue = this.queue.then(work).then(
      () => { this.status = 0; },
      (error) => { this.status = this.fault(error); },
    ).finally(() => {
      this.settled = true;
      this.waits.wake('port');
    });
    return 0;
  }

  idle() {
    return this.settled && (this.writing === 0 || this.closed);
  }

  settle(ms) {
    if (this.idle()) return this.waits.pass(1);
    return this.waits.wait(ms, 'port').then(() => (this.idle() ? 1 : 0));
  }

  result() {
    if (this.status) return this.status;
    return this.closed ? PORT_CLOSED : 0;
  }

  error(pointer, size) {
    const text = new TextEncoder().encode(this.failure || 'the port failed');
    const n = Math.min(text.length, size);
    this.heap().set(text.subarray(0, n), pointer);
    return n;
  }

  read(pointer, size, ms) {
    if (this.buffered > 0) return this.waits.pass(this.take(pointer, size));
    if (this.closed) return PORT_CLOSED;
    if (ms <= 0) return this.waits.pass(0);
    return this.waits.wait(ms, 'port').then(() => {
      if (this.buffered > 0) return this.take(pointer, size);
      return this.closed ? PORT_CLOSED : 0;
    });
  }

  take(pointer, size) {
    const heap = this.heap();
    let n = 0;
    while (n < size && this.chunks.length) {
      const chunk = this.chunks[0];
      const k = Math.min(chunk.length, size - n);
      heap.set(chunk.subarray(0, k), pointer + n);
      n += k;
      if (k === chunk.length) this.chunks.shift();
      else this.chunks[0] = chunk.subarray(k);
    }
    this.buffered -= n;
    return n;
  }

  write(pointer, size) {
    if (this.closed || !this.writer) {
      if (!this.failure) this.failure = 'the port is not open';
      return PORT_CLOSED;
    }
    const bytes = this.heap().slice(pointer, pointer + size);
    this.writing += 1;
    this.lastWrite = this.writer.write(bytes).then(
      () => { this.writing -= 1; this.waits.wake('port'); },
      (error) => { this.writing -= 1; this.fault(error); this.lose(this.failure); },
    );
    return this.waits.pass(0);
  }

  available() {
    if (this.closed && this.buffered === 0) return PORT_CLOSED;
    return this.buffered;
  }

  discardInput() {
    this.chunks = [];
    this.buffered = 0;
  }

  // Web Serial sets the rate when a port opens: the port is closed and opened again at the new
  // rate once what was written has gone.
  setBaudrate(baudrate) {
    return this.start(async () => {
      await this.lastWrite;
      await this.shut();
      await this.port.open(this.options(baudrate));
      this.closing = false;
      this.begin();
    });
  }

  setSignals(dtr, rts) {
    return this.start(async () => {
      await this.lastWrite;
      const signals = {};
      if (dtr >= 0) signals.dataTerminalReady = dtr === 1;
      if (rts >= 0) signals.requestToSend = rts === 1;
      await this.port.setSignals(signals);
    });
  }

  close() {
    return this.start(() => this.shut());
  }

  // Closes the port, whatever state it is in; never fails.
  async shut() {
    this.closing = true;
    try {
      await this.reader?.cancel();
      await this.pumping;
    } catch { /* the port is going */ }
    try {
      await this.lastWrite;
      this.writer?.releaseLock();
    } catch { /* the port is going */ }
    this.reader = null;
    this.writer = null;
    try {
      await this.port.close();
    } catch { /* closed already */ }
  }
}

// One instance of the module: its memory, its file system, its port and its job. A job cut by a
// second stop is never resumed: the instance is retired as a process that ends, and the next
// job runs in a new one that has the same files.
class Instance {
  static async create(callbacks, port, portFree) {
    const self = new Instance();
    self.callbacks = callbacks;
    self.waits = new Waits();
    self.line = null;
    self.port = port;
    self.portFree = portFree;
    self.stdout = [];
    self.stderr = [];
    let exports = null;
    const module = await createZorvaModule({
      zorvaHost: self.host(),
      stdout: (byte) => { if (byte !== null) self.stdout.push(byte); },
      stderr: (byte) => self.logByte(byte),
      print: (text) => callbacks.onLog(text),
      printErr: (text) => callbacks.onLog(text),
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
    self.module = module;
    const table = Object.values(exports).find((e) => e instanceof WebAssembly.Table);
    self.entry = WebAssembly.promising(table.get(module._zorva_web_entry()));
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

  async run(args) {
    const m = this.module;
    const argv = ['zorva-serial', ...args];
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
    [...pointers, list].forEach((p) => m._free(p));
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

const SYSTEM_FOLDERS = new Set(['/dev', '/proc']);

// The folders and files under `folder`, their contents read.
function snapshot(fs, folder) {
  const items = [];
  const walk = (at) => {
    for (const name of fs.readdir(at)) {
      if (name === '.' || name === '..') continue;
      const path = at === '/' ? `/${name}` : `${at}/${name}`;
      if (SYSTEM_FOLDERS.has(path)) continue;
      const { mode } = fs.stat(path);
      if (fs.isDir(mode)) {
        items.push({ path });
        walk(path);
      } else if (fs.isFile(mode)) {
        items.push({ path, data: fs.readFile(path) });
      }
    }
  };
  if (fs.analyzePath(folder).exists) walk(folder);
  return items;
}

function putBack(fs, items) {
  for (const { path, data } of items) {
    if (data) fs.writeFile(path, data);
    else fs.mkdirTree(path);
  }
}

export async function loadZorva({ onLog = () => {}, onProgress = () => {} } = {}) {
  const callbacks = { onLog, onProgress };
  let port = null;
  let portFree = Promise.resolve();
  let current = await Instance.create(callbacks, port, portFree);
  let running = false;
  const persisted = new Set();

  const FS = () => current.module.FS;
  const mountStorage = (fs, dir) => {
    fs.mkdirTree(dir);
    if (!fs.isMountpoint(fs.lookupPath(dir).node)) fs.mount(fs.filesystems.IDBFS, {}, dir);
  };
  const sync = (fs, populate) => new Promise((resolve, reject) => {
    fs.syncfs(populate, (error) => (error ? reject(error) : resolve()));
  });
  // The folder on the browser's storage; what it held in memory is kept, over what was stored.
  const attach = async (dir, populate) => {
    const fs = FS();
    const held = snapshot(fs, dir);
    mountStorage(fs, dir);
    if (populate) await sync(fs, true);
    putBack(fs, held);
    persisted.add(dir);
  };

  const retire = async () => {
    const old = current;
    portFree = old.release();
    const next = await Instance.create(callbacks, port, portFree);
    for (const dir of persisted) mountStorage(next.module.FS, dir);
    putBack(next.module.FS, snapshot(old.module.FS, '/'));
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
    fs: {
      writeFile: (path, bytes) => FS().writeFile(path, bytes),
      readFile: (path) => FS().readFile(path),
      readdir: (path) => FS().readdir(path).filter((name) => name !== '.' && name !== '..'),
      mkdirTree: (path) => FS().mkdirTree(path),
      unlink: (path) => FS().unlink(path),
      async persist(dir) {
        if (!persisted.has(dir)) await attach(dir, false);
        await sync(FS(), false);
      },
      async restore(dir) {
        await attach(dir, true);
      },
    },
  };
}
