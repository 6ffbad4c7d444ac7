// The Web Serial line: the port the module's imports (src/web/zorva-imports.js) read, write and
// set, one line for each opening of the port. A result below zero is a fault of the port.

const PORT_FAILED = -1;
const PORT_CLOSED = -2; // the port closed, or its device was unplugged

function messageOf(error) {
  return error?.message || String(error);
}

// The connected SerialPort as the module's port: opened at a rate, a reader that always keeps one
// read pending (a read that lost a race with its timeout would lose its bytes if it were
// cancelled), writes handed over in order, and the changes of the line one after the other.
export class WebSerialLine {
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
    this.closing = false;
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
      if (!this.closing) this.lose(messageOf(error));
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
    this.failure = messageOf(error);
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
