// A minimal page over the module: Connect, the job's arguments, Run, Stop and each job's log,
// progress, closing line and files. A query string (?args=...&fetch=FILE&mkdir=FOLDER) runs one
// job at load, FILE (served beside the page) copied to /input and FOLDER made first.
import { loadZorva } from './zorva.js';

const COMMANDS = new Set(['reset_device', 'upload_obstacle_database', 'igc_download', 'igc_list',
  'igc_check', 'flash_download', 'update_fw_recovery', 'update_fw_safe',
  'replay_file_with_timing', 'fw_info', 'device_info', 'list_ports']);

const $ = (selector) => document.querySelector(selector);
let panel = null;

const zorva = await loadZorva({
  onLog(line) {
    if (!panel) return;
    panel.lines.push(line);
    panel.log.append(`${line}\n`); // a text node: the log is not laid out anew
  },
  onProgress(fraction) {
    if (panel) panel.progress.value = fraction;
  },
});

// Words split at spaces, with "..." or '...' keeping spaces in one.
function splitArguments(text) {
  return [...text.matchAll(/"([^"]*)"|'([^']*)'|(\S+)/g)].map((m) => m[1] ?? m[2] ?? m[3]);
}

function files(folder = '/', into = new Map()) {
  for (const name of zorva.fs.readdir(folder)) {
    const path = folder === '/' ? `/${name}` : `${folder}/${name}`;
    if (['/dev', '/proc', '/tmp'].includes(path)) continue;
    try {
      files(path, into);
    } catch {
      into.set(path, zorva.fs.readFile(path));
    }
  }
  return into;
}

function link(name, bytes, type = 'application/octet-stream') {
  const a = document.createElement('a');
  a.download = name.split('/').pop();
  a.textContent = name;
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  a.href = `data:${type};base64,${btoa(text)}`;
  const item = document.createElement('li');
  item.append(a, ` (${bytes.length} bytes)`);
  return item;
}

async function runJob(args) {
  const section = document.createElement('section');
  section.className = 'job';
  section.dataset.job = args.find((a) => COMMANDS.has(a)) ?? '';
  section.innerHTML = '<h2></h2><progress class="progress" max="1" value="0"></progress>'
    + '<pre class="log"></pre><p class="closing"></p><ul class="files"></ul>';
  section.querySelector('h2').textContent = args.join(' ');
  $('#jobs').prepend(section);
  panel = { lines: [], log: section.querySelector('.log'), progress: section.querySelector('.progress') };
  const before = files();
  const { status, stdout } = await zorva.run(args);
  const list = section.querySelector('.files');
  for (const [path, bytes] of files()) {
    const old = before.get(path);
    if (!old || old.length !== bytes.length || old.some((b, i) => b !== bytes[i])) {
      list.append(link(path, bytes));
    }
  }
  if (stdout) list.append(link('stdout.txt', new TextEncoder().encode(stdout), 'text/plain'));
  list.append(link('log.txt', new TextEncoder().encode(panel.lines.join('\n') + '\n'), 'text/plain'));
  section.querySelector('.closing').textContent = panel.lines.at(-1) ?? '';
  section.dataset.status = String(status);
}

$('#connect').addEventListener('click', async () => {
  const port = await navigator.serial.requestPort();
  zorva.connect(port);
  $('#port').textContent = 'port connected (web://)';
});
$('#run').addEventListener('click', () => runJob(splitArguments($('#args').value)));
$('#stop').addEventListener('click', () => zorva.stop());
$('#files').addEventListener('change', async (event) => {
  zorva.fs.mkdirTree('/input');
  for (const file of event.target.files) {
    zorva.fs.writeFile(`/input/${file.name}`, new Uint8Array(await file.arrayBuffer()));
  }
});

const query = new URLSearchParams(location.search);
if (query.has('args')) {
  for (const folder of query.getAll('mkdir')) zorva.fs.mkdirTree(folder);
  for (const name of query.getAll('fetch')) {
    const response = await fetch(name);
    zorva.fs.mkdirTree('/input');
    zorva.fs.writeFile(`/input/${name.split('/').pop()}`, new Uint8Array(await response.arrayBuffer()));
  }
  await runJob(splitArguments(query.get('args')));
  document.body.dataset.done = 'true';
}
