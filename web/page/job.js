// A job's panel: its arguments, progress, log, Stop button, closing line, status in words and
// the links to its files. The browser tests read its data-job, data-status, .closing, .progress
// and .log.
import { $, downloadLink, el, errorText, timeStamp } from './dom.js';
import { LOG_FOLDER, fileNames, readOrNull } from './files.js';
import { state } from './state.js';

const STATUS_WORDS = {
  0: 'done',
  1: 'failed: the device refused or did not answer, or nothing fits',
  2: 'refused: a usage error or an unusable input or output file',
  3: 'port error: the port could not be opened, or it failed',
  130: 'stopped',
};

// igc_check talks to no device: its statuses tell about the files.
const CHECK_WORDS = {
  0: 'every file intact, with its security record',
  1: 'not every file is intact with its security record',
  2: 'a file could not be read, or its picture not written',
};

function statusWords(command, status) {
  const words = (command === 'igc_check' ? CHECK_WORDS[status] : null) ?? STATUS_WORDS[status] ?? 'ended';
  return `${words} (exit status ${status})`;
}

// Files of the jobs are named as the tool names its run logs: date, time and command, then -2,
// -3, ... for another job in the same second.
const stemsUsed = new Map();
function uniqueStem(stem) {
  const n = (stemsUsed.get(stem) ?? 0) + 1;
  stemsUsed.set(stem, n);
  return n === 1 ? stem : `${stem}-${n}`;
}

let jobsShown = 0;

export class Job {
  constructor(command, title) {
    this.command = command;
    this.lines = [];
    this.pending = [];
    this.flushTimer = null;
    this.stops = 0;
    this.flashing = false;
    this.stamp = timeStamp();
    this.stem = uniqueStem(`${this.stamp}_${command}`);
    this.logsBefore = new Set(fileNames(LOG_FOLDER));
    this.build(command, title);
  }

  build(command, title) {
    this.progress = el('progress', { class: 'progress', max: 1, 'aria-label': `${title}: progress` });
    this.progressText = el('span', { class: 'progress-text' });
    this.argsView = el('code', { class: 'args' });
    this.closing = el('p', { class: 'closing' });
    this.statusLine = el('p', { class: 'status-words', role: 'status', text: 'running' });
    this.stopButton = el('button', { type: 'button', class: 'stop', text: 'Stop' });
    this.stopButton.addEventListener('click', () => this.stop());
    this.logView = el('pre', { class: 'log', tabIndex: 0, 'aria-label': `${title}: log` });
    this.logBox = el('details', { class: 'log-box', open: true }, el('summary', { text: 'Log' }), this.logView);
    this.links = el('p', { class: 'links' });
    this.result = el('div', { class: 'result' });
    this.panel = el('article', { class: 'job running', 'data-job': command, id: `job-${++jobsShown}` },
      el('header', { class: 'job-head' }, el('h3', { text: title }), this.stopButton),
      this.argsView,
      el('div', { class: 'progress-row' }, this.progress, this.progressText),
      this.statusLine, this.closing, this.links, this.result, this.logBox);
    $('jobs-empty').hidden = true;
    $('job-list').prepend(this.panel);
    // On a narrow screen the jobs come after the buttons: bring the new one into view.
    if (this.panel.getBoundingClientRect().top > window.innerHeight) this.panel.scrollIntoView({ block: 'start' });
  }

  showArgs(args) {
    this.argsView.textContent = ['zorva-serial', ...args].join(' ');
  }

  // Lines are shown in batches: a long transfer logs one progress line per page.
  log(line) {
    this.lines.push(line);
    this.pending.push(line);
    if (!this.flushTimer) this.flushTimer = setTimeout(() => this.flush(), 50);
    if (this.command === 'update_fw_recovery') this.followFlashing(line);
  }

  flush() {
    clearTimeout(this.flushTimer);
    this.flushTimer = null;
    if (!this.pending.length) return;
    const view = this.logView;
    const atEnd = view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
    view.append(this.pending.join('\n') + '\n');
    this.pending = [];
    if (atEnd) view.scrollTop = view.scrollHeight;
  }

  // The recovery update cannot be cut while the image is flashed without leaving the device
  // without firmware: the button says so from the first page on.
  followFlashing(line) {
    if (/^INFO:root:Transmitting: /.test(line) || /Finishing the firmware image/.test(line)) this.flashing = true;
    if (/^INFO:root:Firmware entry \d+ written/.test(line) || /The firmware image is complete/.test(line)) {
      this.flashing = false;
    }
    this.labelStop();
  }

  setProgress(fraction, text) {
    if (Number.isFinite(fraction)) this.progress.value = Math.min(Math.max(fraction, 0), 1);
    if (text != null) this.progressText.textContent = text;
  }

  stop() {
    this.stops += 1;
    state.zorva.stop();
    this.labelStop();
  }

  labelStop() {
    const b = this.stopButton;
    if (this.stops >= 2) {
      b.textContent = 'Stopping at once…';
      b.disabled = true;
    } else if (this.stops === 1) {
      b.textContent = this.flashing ? 'Stop at once: leaves the device without firmware' : 'Stop at once';
    } else {
      b.textContent = this.flashing ? 'Stop (the image is finished first; a second Stop cuts it)' : 'Stop';
    }
  }

  closingLine() {
    for (let i = this.lines.length - 1; i >= 0; i--) {
      if (!/^INFO:root:The log of this run is in /.test(this.lines[i])) return this.lines[i];
    }
    return '';
  }

  // The panel no longer running: its last lines shown, its Stop button gone.
  end(outcome) {
    this.flush();
    this.panel.classList.remove('running');
    this.panel.classList.add(outcome);
    this.stopButton.remove();
  }

  finish(status, stdout) {
    this.end(status === 0 ? 'ok' : 'failed');
    if (status === 0 && this.progress.position < 0) this.progress.value = 1;
    this.closing.textContent = this.closingLine();
    this.statusLine.textContent = statusWords(this.command, status);
    this.addLinks(stdout);
    this.logBox.open = status !== 0;
    this.panel.dataset.status = String(status);
  }

  fail(error) {
    this.end('failed');
    this.statusLine.textContent = `The page could not run the job: ${errorText(error)}`;
    this.links.append(this.shownLogLink(this.stem));
    this.panel.dataset.status = 'error';
  }

  // The run log this job left in the tool's log folder, under the tool's name for it.
  runLog() {
    const name = fileNames(LOG_FOLDER).filter((n) => !this.logsBefore.has(n) && n.endsWith('.log')).pop();
    const bytes = name ? readOrNull(`${LOG_FOLDER}/${name}`) : null;
    return bytes ? { name, bytes } : null;
  }

  shownLogLink(stem) {
    return downloadLink(`${stem}.log`, this.lines.join('\n') + '\n', 'text/plain', 'Log (lines as shown)');
  }

  addLinks(stdout) {
    const log = this.runLog();
    const stem = log ? log.name.slice(0, -'.log'.length) : this.stem;
    if (stdout && stdout.trim() !== '') {
      this.links.append(downloadLink(`${stem}.json`, stdout, 'application/json', 'JSON document'), ' ');
    }
    this.links.append(log ? downloadLink(log.name, log.bytes, 'text/plain', 'Log file') : this.shownLogLink(stem));
  }
}
