// What goes to or comes from the device's memory: the flash image it gives, the obstacle
// database and the firmware it is given (what a container holds, the safe update after its dry
// run, the recovery update).
import { $, baseName, downloadLink, el, formatBytes, tableOf } from './dom.js';
import { putFile, readOrNull } from './files.js';
import { runJob } from './run.js';
import { firmwareKey, refresh, state } from './state.js';

function renderFlash(job, doc) {
  if (!doc || !doc.file) return;
  const bytes = readOrNull(doc.file);
  if (!bytes) return;
  const name = baseName(doc.file);
  job.result.append(el('p', {}, downloadLink(name, bytes, 'application/octet-stream', `${name} (${formatBytes(bytes.length)})`),
    el('span', { class: 'sha', text: ` SHA-256 ${doc.sha256}` })));
  state.zorva.fs.unlink(doc.file);
}

export function downloadFlash() {
  return runJob('flash_download', ['/out/flash.bin'], { title: 'Download the flash image', render: renderFlash });
}

function renderPages(job, doc) {
  if (doc && doc.pages != null) job.result.append(el('p', { text: `Pages: ${doc.pages}` }));
  if (doc && doc.entry) job.result.append(el('p', { text: `Entry ${doc.entry.number}: platform ${doc.entry.platform}, version ${doc.entry.version}` }));
}

// A job on the file chosen in `input`, written to `dir` for it and removed afterwards.
async function jobOnFile(input, dir, command, extra, options) {
  if (state.job) return null;
  const path = await putFile(input.files[0], dir);
  const status = await runJob(command, [path, ...extra], options);
  state.zorva.fs.unlink(path);
  return status;
}

export function uploadObstacles() {
  return jobOnFile($('obstacle-file'), '/in/obstacles', 'upload_obstacle_database', [],
    { title: 'Upload the obstacle database', render: renderPages });
}

function firmwareJob(command, extra, title, render = renderPages, withPort = true) {
  return jobOnFile($('fw-file'), '/in/firmware', command, extra, { title, render, withPort });
}

// fw_info's entries, from its document: which devices the container fits, before any is asked.
function renderEntries(job, doc) {
  if (!doc || !Array.isArray(doc.entries)) return;
  const head = ['Entry', 'Usable', 'Platform', 'Version', 'Extended information', 'Data length', 'CRC matches'];
  const rows = doc.entries.map((e) => [e.number, e.usable ? 'yes' : `no: ${e.left_out_because ?? ''}`, e.platform, e.version,
    e.extended_information, e.data_length, e.crc_matches == null ? '' : e.crc_matches ? 'yes' : 'no']);
  job.result.append(el('p', { text: `Container of ${doc.file_size} bytes` }), tableOf(head, rows));
}

export function firmwareInfo() {
  return firmwareJob('fw_info', [], 'What the firmware file holds', renderEntries, false);
}

// The update is offered once a dry run of the same file on the same port has found an entry.
export async function dryRun() {
  state.dryRunPassed = null;
  const key = firmwareKey();
  const status = await firmwareJob('update_fw_safe', ['--dry-run'], 'Firmware update: dry run');
  if (status === 0) state.dryRunPassed = key;
  refresh();
}

export async function safeUpdate() {
  await firmwareJob('update_fw_safe', [], 'Firmware update');
  state.dryRunPassed = null;
  refresh();
}

export function recoveryUpdate() {
  const extra = [];
  if ($('rts-dtr-reset').checked) extra.push('--rts_dtr_reset');
  if ($('recovery-force').checked) extra.push('--force');
  const timeout = $('recovery-timeout').value.trim();
  if (timeout !== '') extra.push('--timeout', timeout);
  return firmwareJob('update_fw_recovery', extra, 'Recovery update');
}
