// The browser tests' serial port: replaces navigator.serial before the page's own scripts run.
// Headless Chromium cannot pick a port in its chooser, so this one port stands in for the
// adapter: its bytes go over a WebSocket to the tests' relay and on to zorva-sim. It keeps to Web
// Serial as Chromium implements it: requestPort() only in a user gesture, open() at a rate,
// readable and writable byte streams, setSignals()/getSignals(), getInfo(), close() refused while
// a stream is locked, and a line that goes away seen as a lost device (the streams fail with a
// NetworkError, the port and navigator.serial get "disconnect"). Every open, set of signals and
// close is written down in window.__zorvaShim.events for the tests to check.
//
// The tests put `const ZORVA_SHIM = {relay: "ws://..."};` before this file.
(() => {
  'use strict';
  const config = ZORVA_SHIM;
  const events = [];
  const shim = {events, port: null, writtenBytes: 0, readBytes: 0};
  window.__zorvaShim = shim;
  const granted = 'zorvaShimGranted';

  const lost = () => new DOMException('The device has been lost.', 'NetworkError');

  class ShimPort extends EventTarget {
    #state = 'closed';  // closed, opening, open, closing
    #line = null;       // the WebSocket: the cable, kept across close and open as an adapter is
    #lineGone = false;  // the device went: every open from now on fails
    #readable = null;
    #readController = null;
    #writable = null;
    #writableError = null;
    #signals = {dataTerminalReady: true, requestToSend: true, break: false};
    onconnect = null;
    ondisconnect = null;

    getInfo() {
      return {usbVendorId: 0x0403, usbProductId: 0x6015};
    }

    async open(options) {
      if (!options || options.baudRate === undefined) {
        throw new TypeError(
            "Failed to execute 'open' on 'SerialPort': required member baudRate is undefined.");
      }
      const baudRate = Number(options.baudRate);
      if (!(baudRate > 0)) {
        throw new TypeError("Failed to execute 'open' on 'SerialPort': Requested baud rate must " +
                            'be greater than zero.');
      }
      if (this.#state !== 'closed') {
        throw new DOMException('The port is already open.', 'InvalidStateError');
      }
      this.#state = 'opening';
      try {
        await this.#connectLine();
      } catch (e) {
        this.#state = 'closed';
        throw new DOMException('Failed to open serial port.', 'NetworkError');
      }
      this.#state = 'open';
      // Opening a port raises DTR and RTS, as the operating system's driver does.
      this.#signals = {dataTerminalReady: true, requestToSend: true, break: false};
      events.push({open: baudRate, dataBits: options.dataBits ?? 8,
                   stopBits: options.stopBits ?? 1, parity: options.parity ?? 'none',
                   flowControl: options.flowControl ?? 'none'});
    }

    #connectLine() {
      if (this.#lineGone) return Promise.reject(lost());
      if (this.#line) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const ws = new WebSocket(config.relay);
        ws.binaryType = 'arraybuffer';
        ws.onopen = () => {
          this.#line = ws;
          resolve();
        };
        ws.onerror = () => reject(lost());
        ws.onmessage = (m) => this.#received(new Uint8Array(m.data));
        ws.onclose = () => {
          if (this.#line === ws) this.#vanish();
          reject(lost());
        };
      });
    }

    #received(bytes) {
      // Bytes that come while the port is closed, or nobody reads, are lost as in a UART's
      // buffer that was never read before the port closed.
      shim.readBytes += bytes.length;
      if (this.#state === 'open' && this.#readController) this.#readController.enqueue(bytes);
    }

    #vanish() {
      this.#lineGone = true;
      this.#line = null;
      events.push({lost: true});
      if (this.#readController) {
        try { this.#readController.error(lost()); } catch (e) {}
      }
      this.#readable = null;
      this.#readController = null;
      if (this.#writable) this.#writableError = lost();
      this.#state = 'closed';
      const e = new Event('disconnect', {bubbles: true});
      this.dispatchEvent(e);
      if (typeof this.ondisconnect === 'function') this.ondisconnect(e);
      // The event bubbles from the port to navigator.serial with the port as its target.
      const serial = navigator.serial;
      const up = new Event('disconnect');
      Object.defineProperty(up, 'target', {value: this});
      serial.dispatchEvent(up);
      if (typeof serial.ondisconnect === 'function') serial.ondisconnect(up);
    }

    get readable() {
      if (this.#state !== 'open') return this.#readable;
      if (!this.#readable) {
        const port = this;
        this.#readable = new ReadableStream({
          type: 'bytes',
          start(controller) { port.#readController = controller; },
          cancel() {
            port.#readController = null;
            port.#readable = null;
          },
        });
      }
      return this.#readable;
    }

    get writable() {
      if (this.#state !== 'open') return this.#writable;
      if (!this.#writable) {
        const port = this;
        this.#writable = new WritableStream({
          write(chunk) {
            if (port.#writableError) throw port.#writableError;
            if (!port.#line || port.#state !== 'open') throw lost();
            const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
            port.#line.send(bytes.slice());
            shim.writtenBytes += bytes.length;
          },
          close() { port.#writable = null; },
          abort() { port.#writable = null; },
        });
      }
      return this.#writable;
    }

    async setSignals(signals = {}) {
      if (this.#state !== 'open') {
        throw new DOMException('The port is closed.', 'InvalidStateError');
      }
      const known = ['dataTerminalReady', 'requestToSend', 'break'];
      if (!known.some((k) => k in signals)) {
        throw new TypeError("Failed to execute 'setSignals' on 'SerialPort': Signals dictionary " +
                            'must contain at least one member.');
      }
      for (const k of known) if (k in signals) this.#signals[k] = Boolean(signals[k]);
      events.push({signals: Object.fromEntries(known.filter((k) => k in signals)
                                                   .map((k) => [k, Boolean(signals[k])]))});
    }

    async getSignals() {
      if (this.#state !== 'open') {
        throw new DOMException('The port is closed.', 'InvalidStateError');
      }
      return {dataCarrierDetect: false, clearToSend: this.#signals.requestToSend,
              ringIndicator: false, dataSetReady: this.#signals.dataTerminalReady};
    }

    async close() {
      if (this.#state !== 'open') {
        throw new DOMException('The port is already closed.', 'InvalidStateError');
      }
      if ((this.#readable && this.#readable.locked) || (this.#writable && this.#writable.locked)) {
        throw new TypeError("Failed to execute 'close' on 'SerialPort': Cannot cancel a locked " +
                            'stream');
      }
      this.#state = 'closing';
      if (this.#readable) await this.#readable.cancel();
      if (this.#writable) await this.#writable.close().catch(() => {});
      this.#readable = null;
      this.#readController = null;
      this.#writable = null;
      this.#state = 'closed';
      events.push({close: true});
    }

    async forget() {
      sessionStorage.removeItem(granted);
    }
  }

  class ShimSerial extends EventTarget {
    onconnect = null;
    ondisconnect = null;

    async requestPort(options = {}) {
      if (!navigator.userActivation.isActive) {
        throw new DOMException(
            "Failed to execute 'requestPort' on 'Serial': Must be handling a user gesture to " +
            'show a permission request.', 'SecurityError');
      }
      events.push({requestPort: true});
      sessionStorage.setItem(granted, '1');
      return thePort();
    }

    async getPorts() {
      return sessionStorage.getItem(granted) ? [thePort()] : [];
    }
  }

  const thePort = () => (shim.port ??= new ShimPort());
  Object.defineProperty(Navigator.prototype, 'serial', {
    configurable: true,
    get: (() => { const serial = new ShimSerial(); return () => serial; })(),
  });
})();
