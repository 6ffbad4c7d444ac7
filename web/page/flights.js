// Flights: the device's list, downloads (all, or only the new ones: the tool's own skip of the
// files kept in /flights), each flight's card, and the flights kept in this browser.
import { $, baseName, downloadLink, el, errorText, formatBytes, tableOf, timeStamp } from './dom.js';
import { FLIGHTS, fileNames, filesOf, readOrNull } from './files.js';
import { runJob } from './run.js';
import { state } from './state.js';
import { makeZip } from './zip.js';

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

// One flight's card: the tool's words about it, its figures, its picture and its files. `f` is
// the flight's entry in the job's document, `lines` what the log said of it, `files` its IGC
// file and picture as read back from the module.
export function flightCard(name, f, lines, files) {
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

export function renderList(job, doc) {
  if (!doc || !Array.isArray(doc.flights)) return;
  if (doc.flights.length === 0) {
    job.result.append(el('p', { text: 'No flights on the device.' }));
    return;
  }
  const here = new Set(fileNames(FLIGHTS));
  const head = ['Record', 'File', 'Date', 'Start (UTC)', 'Duration', 'Pilot', 'Competition id', 'Class', 'In this browser'];
  const rows = doc.flights.map((f) => [f.record, f.file_name, f.start_date, f.start_time, f.duration, f.pilot_name,
    f.competition_id, f.competition_class, here.has(f.file_name) ? 'yes' : 'no']);
  job.result.append(tableOf(head, rows));
  if (doc.complete === false) job.result.append(el('p', { class: 'warn', text: 'The list broke off: the flights before the break are shown.' }));
}

function zipLink(name, files, text) {
  const bytes = makeZip(files.map((x) => ({ name: x.name, bytes: x.bytes })));
  return downloadLink(name, bytes, 'application/zip', text);
}

async function renderDownload(job, doc) {
  try {
    await state.zorva.fs.persist(FLIGHTS);
  } catch (error) {
    job.result.append(el('p', { class: 'warn', text: `The flights could not be kept in this browser: ${errorText(error)}` }));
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

export function downloadFlights(newOnly) {
  const args = [FLIGHTS, '--plot'];
  if (newOnly) args.push('--new-only');
  return runJob('igc_download', args, { title: newOnly ? 'Download new flights' : 'Download all flights', render: renderDownload });
}

// The list of the flights kept in this browser, and their count.
export function refreshStored() {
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

export function saveStoredZip() {
  const files = filesOf(fileNames(FLIGHTS).map((n) => `${FLIGHTS}/${n}`));
  if (!files.length) return;
  const link = zipLink(`flights_${timeStamp()}.zip`, files, 'zip');
  document.body.append(link);
  link.click();
  link.remove();
}

// Forgetting takes a second click, as the flights are gone from the browser afterwards.
export async function forgetStored(event) {
  const button = event.currentTarget;
  const disarm = () => {
    delete button.dataset.armed;
    button.textContent = 'Forget them';
  };
  if (!button.dataset.armed) {
    button.dataset.armed = 'true';
    button.textContent = `Click again to forget ${fileNames(FLIGHTS).length} files`;
    setTimeout(disarm, 5000);
    return;
  }
  disarm();
  for (const name of fileNames(FLIGHTS)) state.zorva.fs.unlink(`${FLIGHTS}/${name}`);
  await state.zorva.fs.persist(FLIGHTS);
  refreshStored();
}
