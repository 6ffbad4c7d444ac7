// Running a job: the argument list of one invocation of the tool, handed to the module, and what
// it gives back shown in the job's panel; a job cut off by a reload is named at the next load.
import { $, el, errorText } from './dom.js';
import { showIdentity } from './device.js';
import { Job } from './job.js';
import { refresh, state } from './state.js';

const TAKES_BINARY_RATE = new Set(['igc_list', 'igc_download', 'flash_download', 'upload_obstacle_database', 'update_fw_safe']);

function argumentsFor(command, args, withPort) {
  const full = [];
  if (withPort) {
    full.push('--port', state.port);
    if ($('speed').value) full.push('--speed', $('speed').value);
  }
  full.push(command, ...args);
  if (withPort && TAKES_BINARY_RATE.has(command) && $('binary-rate').value) {
    full.push('--binary_baudrate', $('binary-rate').value);
  }
  full.push('--json');
  return full;
}

function parseDocument(stdout) {
  try {
    return stdout && stdout.trim() !== '' ? JSON.parse(stdout) : null;
  } catch {
    return null;
  }
}

// Runs one command; `render(job, doc, status)` shows its result. Gives the exit status, or null.
export async function runJob(command, args, { title = command, withPort = true, render = null } = {}) {
  if (state.job || !state.zorva) return null;
  const job = new Job(command, title);
  const full = argumentsFor(command, args, withPort);
  job.showArgs(full);
  state.job = job;
  refresh();
  noteRunning(command, withPort ? state.port : null, job.stamp);
  let outcome = null;
  try {
    outcome = await state.zorva.run(full);
  } catch (error) {
    job.fail(error);
  }
  state.job = null;
  noteEnded();
  if (outcome) await showOutcome(job, command, outcome, render);
  refresh();
  return outcome ? outcome.status : null;
}

async function showOutcome(job, command, { status, stdout }, render) {
  const doc = parseDocument(stdout);
  if (doc && command === 'device_info') showIdentity(doc);
  else if (doc && doc.command) showIdentity(doc.device);
  try {
    if (render) await render(job, doc, status);
  } catch (error) {
    job.result.append(el('p', { class: 'warn', text: `The page could not show the result: ${errorText(error)}` }));
  }
  job.finish(status, stdout);
}

// A job cut off by a closed or reloaded page: the tool had no chance to write its closing line,
// so the page notes each job while it runs and names the one it finds at the next load.
const UNFINISHED = 'zorva-unfinished-job';

function noteRunning(command, port, stamp) {
  const at = stamp.replace('_', ' ').replace(/-(\d\d)-(\d\d)$/, ':$1:$2');
  localStorage.setItem(UNFINISHED, JSON.stringify({ command, port, at }));
}

function noteEnded() {
  localStorage.removeItem(UNFINISHED);
}

export function warnOfUnfinishedJob() {
  const saved = localStorage.getItem(UNFINISHED);
  if (!saved) return;
  localStorage.removeItem(UNFINISHED);
  let job;
  try {
    job = JSON.parse(saved);
  } catch {
    return;
  }
  const note = $('previous-run');
  let text = `The page was closed or reloaded while ${job.command} was running (started ${job.at}${job.port ? `, on ${job.port}` : ''}): ` +
      'the job was cut off without its closing line, and the files of that job were not kept.';
  if (job.port) text += ' A device left in binary mode answers again after "Reset the device", or once it is powered off and on.';
  if (job.command === 'update_fw_recovery') text += ' If flashing had begun, the device has no working firmware until an update completes: run the recovery update again.';
  note.textContent = text;
  note.hidden = false;
}
