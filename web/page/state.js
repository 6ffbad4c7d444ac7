// What the page holds between jobs, and which of its controls may be used with it.
import { $ } from './dom.js';

export const state = {
  zorva: null,
  port: null,          // the --port argument: 'web://' or 'sim://...'
  serialPort: null,    // the SerialPort behind web://, null for the simulated device
  job: null,           // the running job's panel
  dryRunPassed: null,  // the firmware file and port a dry run found an entry for
};

// The chosen firmware file on the chosen port, as a dry run is remembered for it.
export function firmwareKey() {
  const file = $('fw-file').files[0];
  return file ? `${state.port} ${file.name} ${file.size} ${file.lastModified}` : null;
}

function conditionHolds(name) {
  switch (name) {
    case 'module': return state.zorva != null && state.job == null;
    case 'port': return state.port != null;
    case 'obstacle': return $('obstacle-file').files.length > 0;
    case 'fw': return $('fw-file').files.length > 0;
    case 'dry-run': return state.dryRunPassed != null && state.dryRunPassed === firmwareKey();
    default: return false;
  }
}

// Every control names in data-needs what it needs besides a loaded module and no running job.
export function refresh() {
  for (const node of document.querySelectorAll('[data-needs]')) {
    const needs = node.dataset.needs.split(' ');
    if (!needs.includes('module')) needs.push('module');
    node.disabled = !needs.every(conditionHolds);
  }
}
