// The module's imports, bound to the page's side (Module.zorvaHost, set by web/zorva.js): the
// Web Serial port, the timer and the progress. web/zorva.js wraps every "_zorva_web_" import as
// WebAssembly.Suspending: one that returns a promise suspends the module until it settles.
mergeInto(LibraryManager.library, {
  zorva_web_port_open: function (baudrate) { return Module.zorvaHost.open(baudrate); },
  zorva_web_port_error: function (text, size) { return Module.zorvaHost.error(text, size); },
  zorva_web_port_read: function (buffer, size, ms) { return Module.zorvaHost.read(buffer, size, ms); },
  zorva_web_port_write: function (data, size) { return Module.zorvaHost.write(data, size); },
  zorva_web_port_available: function () { return Module.zorvaHost.available(); },
  zorva_web_port_discard_input: function () { Module.zorvaHost.discardInput(); },
  zorva_web_port_set_baudrate: function (baudrate) { return Module.zorvaHost.setBaudrate(baudrate); },
  zorva_web_port_set_signals: function (dtr, rts) { return Module.zorvaHost.setSignals(dtr, rts); },
  zorva_web_port_close: function () { return Module.zorvaHost.close(); },
  zorva_web_port_settle: function (ms) { return Module.zorvaHost.settle(ms); },
  zorva_web_port_result: function () { return Module.zorvaHost.result(); },
  zorva_web_sleep: function (ms) { return Module.zorvaHost.sleep(ms); },
  zorva_web_progress: function (fraction, text) {
    Module.zorvaHost.progress(fraction, UTF8ToString(text));
  },
});
