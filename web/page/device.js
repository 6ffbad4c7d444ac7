// The device: its port (a serial adapter through Web Serial, or the simulated device) and its
// identity as the jobs' documents give it.
import { $, el, setModuleState } from './dom.js';
import { refresh, state } from './state.js';

// The names of the --json documents' device fields, in words; the device's own property names
// (DeviceName, PartNumber, ...) are shown as they are.
const IDENTITY_WORDS = {
  manufacturer: 'Manufacturer',
  serial: 'Serial',
  recorder_type: 'Recorder type',
  firmware_version: 'Firmware version',
  device_id: 'Bootloader device id',
  platform: 'Platform',
};

export function showIdentity(device) {
  if (!device || typeof device !== 'object') return;
  const list = $('identity');
  for (const [name, value] of Object.entries(device)) {
    if (name === 'format') continue;
    let dd = list.querySelector(`dd.prop[data-name="${CSS.escape(name)}"]`);
    if (!dd) {
      list.append(el('dt', { class: 'prop', text: IDENTITY_WORDS[name] ?? name }));
      dd = el('dd', { class: 'prop', 'data-name': name });
      list.append(dd);
    }
    dd.textContent = value == null ? 'not given by the device' : String(value);
  }
}

function usePort(arg, serialPort, description) {
  state.port = arg;
  state.serialPort = serialPort;
  state.dryRunPassed = null;
  for (const node of [...$('identity').querySelectorAll('.prop')]) node.remove();
  $('port-name').textContent = description;
  refresh();
}

function describePort(port) {
  const info = port.getInfo ? port.getInfo() : {};
  const hex = (n) => n.toString(16).padStart(4, '0');
  return info.usbVendorId != null ? `serial adapter usb=${hex(info.usbVendorId)}:${hex(info.usbProductId ?? 0)}` : 'serial port';
}

export async function connect() {
  if (!('serial' in navigator)) {
    setModuleState('This browser has no Web Serial: use a Chromium-based browser (Chrome, Edge, Opera), or try the simulated device.', 'error');
    return;
  }
  let port;
  try {
    port = await navigator.serial.requestPort();
  } catch {
    return; // no port chosen
  }
  state.zorva.connect(port);
  usePort('web://', port, describePort(port));
}

export function trySimulated() {
  const options = $('sim-options').value.trim();
  usePort(`sim://${options}`, null, `simulated device (sim://${options})`);
}

// The connected adapter unplugged and plugged in again, said beside the port's name.
export function watchPorts() {
  if (!('serial' in navigator)) return;
  const follow = (kind, suffix) => navigator.serial.addEventListener(kind, (event) => {
    if (state.serialPort && event.target === state.serialPort) {
      $('port-name').textContent = describePort(state.serialPort) + suffix;
    }
  });
  follow('disconnect', ': unplugged (plug it in again, or connect another)');
  follow('connect', '');
}
