// The page: every job is one invocation of the tool in the module (zorva.run with its argument
// list); the page only builds the arguments, passes files in and out of the module's file system
// and shows what the tool wrote. Verdicts, summaries, pictures and closing lines are the tool's.
import { loadZorva } from './zorva.js';
import { makeZip } from './zip.js';

const FLIGHTS = '/flights';     // kept in the browser's storage, so that "new" is the tool's skip
const UNFINISHED = 'zorva-unfinished-job';
// The tool's log folder in the module ($HOME/.local/state/zorva-serial, HOME being Emscripten's):
// each job leaves its run log there, bounded as on the command line, and pruned by the tool.
const LOG_FOLDER = '/home/web_user/.local/state/zorva-serial';
const $ = (id) => document.getElementById(id);

const state = {
  zorva: null,
  port: null,          // the --port argument: 'web://' or 'sim://...'
  serialPort: null,    // the SerialPort behind web://
  job: null,           // the running job
  seq: 0,
  checkSeq: 0,
  dryRunPassed: null,  // the firmware file and port a dry run found an entry for
};

// ---- small helpers --------------------------------------------------------------------------

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'role' || key.startsWith('data-') || key.startsWith('aria-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

function svgName(name) {
  return name.replace(/\.[^.]*$/, '') + '.svg';
}

function downloadLink(name, bytes, type, text = name) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  return el('a', { href: url, download: name, class: 'download', text });
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

function timeStamp(date = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}_` +
      `${p(date.getHours())}-${p(date.getMinutes())}-${p(date.getSeconds())}`;
}

function readOrNull(path) {
  try {
    return state.zorva.fs.readFile(path);
  } catch {
    return null;
  }
}

function fileNames(dir) {
  try {
    return state.zorva.fs.readdir(dir).filter((n) => n !== '.' && n !== '..').sort();
  } catch {
    return [];
  }
}

function setModuleState(text, kind = '') {
  const node = $('module-state');
  node.textContent = text;
  node.className = `module-state ${kind}`;
}

// ---- what may be clicked ----------------------------------------------------------------------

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

function refresh() {
  for (const node of document.querySelectorAll('[data-needs]')) {
    const needs = node.dataset.needs.split(' ');
    if (!needs.includes('module')) needs.push('module');
    node.disabled = !needs.every(conditionHolds);
  }
}

function firmwareKey() {
  const file = $('fw-file').files[0];
  return file ? `${state.port} ${file.name} ${file.size} ${file.lastModified}` : null;
}

// ---- the device's identity --------------------------------------------------------------------

function clearIdentity() {
  for (const node of [...$('identity').querySelectorAll('.prop')]) node.remove();
}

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

function showIdentity(device) {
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

function usePort(arg, description) {
  state.port = arg;
  state.dryRunPassed = null;
  clearIdentity();
  $('port-name').textContent = description;
  refresh();
}

// ---- a job's panel ----------------------------------------------------------------------------

const STATUS_WORDS = {
  0: 'done',
  1: 'failed: the device refused or did not answer, or nothing fits',
  2: 'refused: a usage error or an unusable input or output file',
  3: 'port error: the port could not be opened, or it failed',
  130: 'stopped',
};

// Files of the jobs are named as the tool names its run logs: date, time and command, then -2,
// -3, ... for another job in the same second.
const stemsUsed = new Map();
function uniqueStem(stem) {
  const n = (stemsUsed.get(stem) ?? 0) + 1;
  stemsUsed.set(stem, n);
  return n === 1 ? stem : `${stem}-${n}`;
}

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

class Job {
  constructor(command, args, title) {
    this.command = command;
    this.lines = [];
    this.pending = [];
    this.flushTimer = null;
    this.stops = 0;
    this.flashing = false;
    this.seq = ++state.seq;
    this.stamp = timeStamp();
    this.stem = uniqueStem(`${this.stamp}_${command}`);
    this.logsBefore = new Set(fileNames(LOG_FOLDER));
    this.build(command, args, title);
  }

  build(command, args, title) {
    this.progress = el('progress', { class: 'progress', max: 1, 'aria-label': `${title}: progress` });
    this.progressText = el('span', { class: 'progress-text' });
    this.closing = el('p', { class: 'closing' });
    this.statusLine = el('p', { class: 'status-words', role: 'status', text: 'running' });
    this.stopButton = el('button', { type: 'button', class: 'stop', text: 'Stop' });
    this.stopButton.addEventListener('click', () => this.stop());
    this.logView = el('pre', { class: 'log', tabIndex: 0, 'aria-label': `${title}: log` });
    this.logBox = el('details', { class: 'log-box', open: true }, el('summary', { text: 'Log' }), this.logView);
    this.links = el('p', { class: 'links' });
    this.result = el('div', { class: 'result' });
    this.panel = el('article', { class: 'job running', 'data-job': command, id: `job-${this.seq}` },
      el('header', { class: 'job-head' }, el('h3', { text: title }), this.stopButton),
      el('code', { class: 'args' }),
      el('div', { class: 'progress-row' }, this.progress, this.progressText),
      this.statusLine, this.closing, this.links, this.result, this.logBox);
    this.argsView = this.panel.querySelector('.args');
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

  finish(status, stdout) {
    this.flush();
    this.panel.classList.remove('running');
    this.panel.classList.add(status === 0 ? 'ok' : 'failed');
    this.stopButton.remove();
    if (status === 0 && this.progress.position < 0) this.progress.value = 1;
    this.closing.textContent = this.closingLine();
    this.statusLine.textContent = statusWords(this.command, status);
    this.addLinks(stdout);
    this.logBox.open = status !== 0;
    this.panel.dataset.status = String(status);
  }

  // The run log this job left in the tool's log folder, under the tool's name for it.
  runLog() {
    const name = fileNames(LOG_FOLDER).filter((n) => !this.logsBefore.has(n) && n.endsWith('.log')).pop();
    const bytes = name ? readOrNull(`${LOG_FOLDER}/${name}`) : null;
    return bytes ? { name, bytes } : null;
  }

  addLinks(stdout) {
    const log = this.runLog();
    const stem = log ? log.name.slice(0, -'.log'.length) : this.stem;
    if (stdout && stdout.trim() !== '') {
      this.links.append(downloadLink(`${stem}.json`, stdout, 'application/json', 'JSON document'), ' ');
    }
    if (log) {
      this.links.append(downloadLink(log.name, log.bytes, 'text/plain', 'Log file'));
    } else {
      this.links.append(downloadLink(`${stem}.log`, this.lines.join('\n') + '\n', 'text/plain', 'Log (lines as shown)'));
    }
  }

  fail(error) {
    this.flush();
    this.panel.classList.remove('running');
    this.panel.classList.add('failed');
    this.stopButton.remove();
    this.statusLine.textContent = `The page could not run the job: ${error && error.message ? error.message : error}`;
    this.links.append(downloadLink(`${this.stem}.log`, this.lines.join('\n') + '\n', 'text/plain', 'Log (lines as shown)'));
    this.panel.dataset.status = 'error';
  }
}

// ---- running a job ----------------------------------------------------------------------------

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
async function runJob(command, args, { title = command, withPort = true, render = null } = {}) {
  if (state.job || !state.zorva) return null;
  const job = new Job(command, args, title);
  const full = argumentsFor(command, args, withPort);
  job.showArgs(full);
  state.job = job;
  refresh();
  const at = job.stamp.replace('_', ' ').replace(/-(\d\d)-(\d\d)$/, ':$1:$2');
  localStorage.setItem(UNFINISHED, JSON.stringify({ command, port: withPort ? state.port : null, at }));
  let outcome = null;
  try {
    outcome = await state.zorva.run(full);
  } catch (error) {
    job.fail(error);
  }
  state.job = null;
  localStorage.removeItem(UNFINISHED);
  if (outcome) {
    const doc = parseDocument(outcome.stdout);
    if (doc && command === 'device_info') showIdentity(doc);
    else if (doc && doc.command) showIdentity(doc.device);
    try {
      if (render) await render(job, doc, outcome.status);
    } catch (error) {
      job.result.append(el('p', { class: 'warn', text: `The page could not show the result: ${error && error.message ? error.message : error}` }));
    }
    job.finish(outcome.status, outcome.stdout);
  }
  refresh();
  return outcome ? outcome.status : null;
}

// ---- flights ----------------------------------------------------------------------------------

function storedFlights() {
  return new Set(fileNames(FLIGHTS));
}

function renderList(job, doc) {
  if (!doc || !Array.isArray(doc.flights)) return;
  if (doc.flights.length === 0) {
    job.result.append(el('p', { text: 'No flights on the device.' }));
    return;
  }
  const here = storedFlights();
  const head = ['Record', 'File', 'Date', 'Start (UTC)', 'Duration', 'Pilot', 'Competition id', 'Class', 'In this browser'];
  const table = el('table', { class: 'flights' }, el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { scope: 'col', text: h })))));
  const body = el('tbody');
  for (const f of doc.flights) {
    const cells = [f.record, f.file_name, f.start_date, f.start_time, f.duration, f.pilot_name, f.competition_id, f.competition_class,
      here.has(f.file_name) ? 'yes' : 'no'];
    body.append(el('tr', {}, ...cells.map((c) => el('td', { text: c == null ? '' : String(c) }))));
  }
  table.append(body);
  job.result.append(el('div', { class: 'table-wrap' }, table));
  if (doc.complete === false) job.result.append(el('p', { class: 'warn', text: 'The list broke off: the flights before the break are shown.' }));
}

// The lines the tool wrote about one flight: its verdict and its summary, as logged.
function flightLines(job, name) {
  const prefix = `${name}: `;
  return job.lines
    .map((line) => line.replace(/^[A-Z]+:root:/, ''))
    .filter((message) => message.startsWith(prefix) && !message.startsWith(`${prefix}picture in `));
}

function facts(f) {
  const rows = [
    ['Verdict', [f.verdict, f.line != null ? `line ${f.line}` : null, f.reason].filter((x) => x != null).join(', ')],
    ['Date', f.date], ['Pilot', f.pilot], ['Glider', [f.glider_type, f.glider_id].filter(Boolean).join(' ')],
    ['Takeoff (UTC)', f.takeoff], ['Landing (UTC)', f.landing],
    ['Duration', f.duration != null ? `${f.duration} s` : null],
    ['Highest GPS / pressure altitude', f.highest_gps_altitude != null || f.highest_pressure_altitude != null
      ? `${f.highest_gps_altitude ?? '–'} m / ${f.highest_pressure_altitude ?? '–'} m` : null],
    ['Distance flown', f.distance_flown != null ? `${f.distance_flown} m` : null],
    ['Furthest from takeoff', f.furthest_from_takeoff != null ? `${f.furthest_from_takeoff} m` : null],
    ['Fixes', f.fixes],
  ];
  const list = el('dl', { class: 'facts' });
  for (const [name, value] of rows) {
    if (value == null || value === '') continue;
    list.append(el('dt', { text: name }), el('dd', { text: String(value) }));
  }
  return list;
}

// One flight's card: the tool's words about it, its figures, its picture and its files.
function flightCard(name, f, lines, files) {
  const card = el('section', { class: `flight verdict-${f.verdict ?? 'none'}`, 'data-file': name },
    el('h4', { text: name }));
  if (f.status) card.append(el('p', { class: 'flight-status', text: f.status }));
  lines.forEach((line, i) => card.append(el('p', { class: i === 0 ? 'tool-line verdict' : 'tool-line', text: line.slice(name.length + 2) })));
  // The figures of the --json document where the log has no summary of the flight (igc_check).
  const body = el('div', { class: 'flight-body' }, lines.length ? null : facts(f));
  const picture = files.find((x) => x.name.toLowerCase().endsWith('.svg'));
  if (picture) {
    const url = URL.createObjectURL(new Blob([picture.bytes], { type: 'image/svg+xml' }));
    body.append(el('img', { class: 'plot', src: url, alt: `Picture of the flight ${name}: barogram and track` }));
  }
  card.append(body);
  card.append(el('p', { class: 'links' }, ...files.flatMap((x) => [downloadLink(x.name, x.bytes, 'application/octet-stream', x.name), ' '])));
  return card;
}

function filesOf(paths) {
  const files = [];
  for (const path of paths) {
    const bytes = path ? readOrNull(path) : null;
    if (bytes) files.push({ name: baseName(path), bytes, path });
  }
  return files;
}

function zipLink(name, files, text) {
  const bytes = makeZip(files.map((x) => ({ name: x.name, bytes: x.bytes })));
  return downloadLink(name, bytes, 'application/zip', text);
}

async function renderDownload(job, doc) {
  try {
    await state.zorva.fs.persist(FLIGHTS);
  } catch (error) {
    job.result.append(el('p', { class: 'warn', text: `The flights could not be kept in this browser: ${error.message ?? error}` }));
  }
  refreshStored();
  if (!doc || !Array.isArray(doc.flights)) return;
  const written = [];
  const skipped = [];
  for (const f of doc.flights) {
    const name = baseName(f.file);
    if (f.status === 'skipped') {
      skipped.push(name);
      continue;
    }
    const files = filesOf([f.file, f.plot]);
    written.push(...files);
    job.result.append(flightCard(name, f, flightLines(job, name), files));
  }
  if (skipped.length) job.result.append(el('p', { class: 'skipped', text: `Already in this browser, not downloaded again: ${skipped.join(', ')}` }));
  if (written.length) job.links.append(zipLink(`flights_${job.stamp}.zip`, written, `These flights as a zip (${written.length} files)`), ' ');
}

function downloadFlights(newOnly) {
  const args = [FLIGHTS, '--plot'];
  if (newOnly) args.push('--new-only');
  return runJob('igc_download', args, { title: newOnly ? 'Download new flights' : 'Download all flights', render: renderDownload });
}

function refreshStored() {
  const names = fileNames(FLIGHTS);
  const list = $('stored-list');
  for (const a of list.querySelectorAll('a')) URL.revokeObjectURL(a.href);
  list.replaceChildren();
  for (const name of names) {
    const bytes = readOrNull(`${FLIGHTS}/${name}`);
    if (bytes) list.append(el('li', {}, downloadLink(name, bytes, 'application/octet-stream', name), ` ${formatBytes(bytes.length)}`));
  }
  $('stored-count').textContent = String(names.length);
}

function saveStoredZip() {
  const files = filesOf(fileNames(FLIGHTS).map((n) => `${FLIGHTS}/${n}`));
  if (!files.length) return;
  const link = zipLink(`flights_${timeStamp()}.zip`, files, 'zip');
  document.body.append(link);
  link.click();
  link.remove();
}

// Forgetting takes a second click, as the flights are gone from the browser afterwards.
async function forgetStored(event) {
  const button = event.currentTarget;
  if (!button.dataset.armed) {
    button.dataset.armed = 'true';
    button.textContent = `Click again to forget ${fileNames(FLIGHTS).length} files`;
    setTimeout(() => {
      delete button.dataset.armed;
      button.textContent = 'Forget them';
    }, 5000);
    return;
  }
  delete button.dataset.armed;
  button.textContent = 'Forget them';
  for (const name of fileNames(FLIGHTS)) state.zorva.fs.unlink(`${FLIGHTS}/${name}`);
  await state.zorva.fs.persist(FLIGHTS);
  refreshStored();
}

// ---- checking IGC files -----------------------------------------------------------------------

async function checkFiles(fileList) {
  const files = [...fileList];
  $('drop-busy').hidden = !(files.length && state.job);
  if (!files.length || state.job || !state.zorva) return;
  const paths = [];
  for (const file of files) {
    const dir = `/check/${++state.checkSeq}`;
    state.zorva.fs.mkdirTree(dir);
    const path = `${dir}/${file.name}`;
    state.zorva.fs.writeFile(path, new Uint8Array(await file.arrayBuffer()));
    paths.push(path);
  }
  await runJob('igc_check', ['--plot', ...paths], { title: `Check ${files.length === 1 ? files[0].name : `${files.length} IGC files`}`, withPort: false, render: renderCheck });
  for (const path of paths) {
    for (const p of [path, `${path.slice(0, path.lastIndexOf('/'))}/${svgName(baseName(path))}`]) {
      try {
        state.zorva.fs.unlink(p);
      } catch { /* not there */ }
    }
  }
}

function renderCheck(job, doc) {
  if (!doc || !Array.isArray(doc.files)) return;
  for (const f of doc.files) {
    const name = baseName(f.file);
    job.result.append(flightCard(name, f, [], filesOf([f.plot])));
  }
  if (doc.all_intact_signed === true) job.result.append(el('p', { class: 'ok-text', text: 'Every file is intact with its security record.' }));
}

// ---- flash, obstacles, firmware ---------------------------------------------------------------

function renderFlash(job, doc) {
  if (!doc || !doc.file) return;
  const bytes = readOrNull(doc.file);
  if (!bytes) return;
  job.result.append(el('p', {}, downloadLink(baseName(doc.file), bytes, 'application/octet-stream', `${baseName(doc.file)} (${formatBytes(bytes.length)})`),
    el('span', { class: 'sha', text: ` SHA-256 ${doc.sha256}` })));
  state.zorva.fs.unlink(doc.file);
}

async function inputFile(input, dir) {
  const file = input.files[0];
  state.zorva.fs.mkdirTree(dir);
  const path = `${dir}/${file.name}`;
  state.zorva.fs.writeFile(path, new Uint8Array(await file.arrayBuffer()));
  return path;
}

async function uploadObstacles() {
  if (state.job) return;
  const path = await inputFile($('obstacle-file'), '/in/obstacles');
  await runJob('upload_obstacle_database', [path], { title: 'Upload the obstacle database', render: renderPages });
  state.zorva.fs.unlink(path);
}

function renderPages(job, doc) {
  if (doc && doc.pages != null) job.result.append(el('p', { text: `Pages: ${doc.pages}` }));
  if (doc && doc.entry) job.result.append(el('p', { text: `Entry ${doc.entry.number}: platform ${doc.entry.platform}, version ${doc.entry.version}` }));
}

async function firmwareJob(command, extra, title, render = renderPages, withPort = true) {
  if (state.job) return null;
  const key = firmwareKey();
  const path = await inputFile($('fw-file'), '/in/firmware');
  const status = await runJob(command, [path, ...extra], { title, render, withPort });
  state.zorva.fs.unlink(path);
  return { key, status };
}

// fw_info's entries, from its document: which devices the container fits, before any is asked.
function renderEntries(job, doc) {
  if (!doc || !Array.isArray(doc.entries)) return;
  const head = ['Entry', 'Usable', 'Platform', 'Version', 'Extended information', 'Data length', 'CRC matches'];
  const rows = doc.entries.map((e) => [e.number, e.usable ? 'yes' : `no: ${e.left_out_because ?? ''}`, e.platform, e.version,
    e.extended_information, e.data_length, e.crc_matches == null ? '' : e.crc_matches ? 'yes' : 'no']);
  const table = el('table', { class: 'flights' },
    el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { scope: 'col', text: h })))),
    el('tbody', {}, ...rows.map((r) => el('tr', {}, ...r.map((c) => el('td', { text: c == null ? '' : String(c) }))))));
  job.result.append(el('p', { text: `Container of ${doc.file_size} bytes` }), el('div', { class: 'table-wrap' }, table));
}

async function dryRun() {
  state.dryRunPassed = null;
  const ran = await firmwareJob('update_fw_safe', ['--dry-run'], 'Firmware update: dry run');
  if (ran && ran.status === 0) state.dryRunPassed = ran.key;
  refresh();
}

async function safeUpdate() {
  await firmwareJob('update_fw_safe', [], 'Firmware update');
  state.dryRunPassed = null;
  refresh();
}

function recoveryUpdate() {
  const extra = [];
  if ($('rts-dtr-reset').checked) extra.push('--rts_dtr_reset');
  if ($('recovery-force').checked) extra.push('--force');
  const timeout = $('recovery-timeout').value.trim();
  if (timeout !== '') extra.push('--timeout', timeout);
  return firmwareJob('update_fw_recovery', extra, 'Recovery update');
}

// ---- the port ---------------------------------------------------------------------------------

function describePort(port) {
  const info = port.getInfo ? port.getInfo() : {};
  const hex = (n) => n.toString(16).padStart(4, '0');
  return info.usbVendorId != null ? `serial adapter usb=${hex(info.usbVendorId)}:${hex(info.usbProductId ?? 0)}` : 'serial port';
}

async function connect() {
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
  state.serialPort = port;
  usePort('web://', describePort(port));
}

function trySimulated() {
  const options = $('sim-options').value.trim();
  state.serialPort = null;
  usePort(`sim://${options}`, `simulated device (sim://${options})`);
}

function watchPorts() {
  if (!('serial' in navigator)) return;
  navigator.serial.addEventListener('disconnect', (event) => {
    if (state.port === 'web://' && event.target === state.serialPort) {
      $('port-name').textContent = `${describePort(state.serialPort)}: unplugged (plug it in again, or connect another)`;
    }
  });
  navigator.serial.addEventListener('connect', (event) => {
    if (state.port === 'web://' && event.target === state.serialPort) $('port-name').textContent = describePort(state.serialPort);
  });
}

// ---- start ------------------------------------------------------------------------------------

function warnOfUnfinishedJob() {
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

function wire() {
  $('connect').addEventListener('click', connect);
  $('try-sim').addEventListener('click', trySimulated);
  $('identify').addEventListener('click', () => runJob('device_info', [], { title: 'Identify the device' }));
  $('reset-device').addEventListener('click', () => runJob('reset_device', [], { title: 'Reset the device' }));
  $('igc-list').addEventListener('click', () => runJob('igc_list', [], { title: 'List flights', render: renderList }));
  $('download-new').addEventListener('click', () => downloadFlights(true));
  $('download-all').addEventListener('click', () => downloadFlights(false));
  $('stored-zip').addEventListener('click', saveStoredZip);
  $('stored-forget').addEventListener('click', forgetStored);
  $('igc-files').addEventListener('change', async (e) => {
    await checkFiles(e.target.files);
    e.target.value = '';
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    checkFiles(e.dataTransfer.files);
  });
  $('flash-download').addEventListener('click', () => runJob('flash_download', ['/out/flash.bin'], { title: 'Download the flash image', render: renderFlash }));
  $('obstacle-upload').addEventListener('click', uploadObstacles);
  $('obstacle-file').addEventListener('change', refresh);
  $('fw-file').addEventListener('change', refresh);
  $('fw-info').addEventListener('click', () => firmwareJob('fw_info', [], 'What the firmware file holds', renderEntries, false));
  $('fw-dry-run').addEventListener('click', dryRun);
  $('fw-update').addEventListener('click', safeUpdate);
  $('fw-recovery').addEventListener('click', recoveryUpdate);
  window.addEventListener('beforeunload', (e) => {
    if (!state.job) return;
    e.preventDefault();
    e.returnValue = '';
  });
  watchPorts();
}

async function start() {
  warnOfUnfinishedJob();
  wire();
  refresh();
  try {
    state.zorva = await loadZorva({
      onLog: (line) => (state.job ? state.job.log(line) : console.log(line)),
      onProgress: (fraction, text) => state.job && state.job.setProgress(fraction, text),
    });
  } catch (error) {
    setModuleState(`The tool could not be loaded: ${error && error.message ? error.message : error}`, 'error');
    return;
  }
  for (const dir of [FLIGHTS, '/check', '/in', '/out']) state.zorva.fs.mkdirTree(dir);
  try {
    await state.zorva.fs.restore(FLIGHTS);
  } catch (error) {
    setModuleState(`The flights kept in this browser could not be read: ${error.message ?? error}`, 'error');
  }
  refreshStored();
  if (!$('module-state').classList.contains('error')) setModuleState('Ready', 'ready');
  document.body.dataset.ready = 'true';
  refresh();
}

start();
