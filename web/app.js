// The page: every job is one invocation of the tool in the module (zorva.run with its argument
// list); the page only builds the arguments, passes files in and out of the module's file system
// and shows what the tool wrote. Verdicts, summaries, pictures and closing lines are the tool's.
// Here the page starts and its controls are wired; page/ holds the rest, a file per part.
import { loadZorva } from './zorva.js';
import { checkFiles } from './page/check.js';
import { connect, trySimulated, watchPorts } from './page/device.js';
import { downloadFlash, dryRun, firmwareInfo, recoveryUpdate, safeUpdate, uploadObstacles } from './page/device-files.js';
import { $, errorText, setModuleState } from './page/dom.js';
import { FLIGHTS } from './page/files.js';
import { downloadFlights, forgetStored, refreshStored, renderList, saveStoredZip } from './page/flights.js';
import { runJob, warnOfUnfinishedJob } from './page/run.js';
import { refresh, state } from './page/state.js';

function wireDrop() {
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
  wireDrop();
  $('flash-download').addEventListener('click', downloadFlash);
  $('obstacle-upload').addEventListener('click', uploadObstacles);
  $('obstacle-file').addEventListener('change', refresh);
  $('fw-file').addEventListener('change', refresh);
  $('fw-info').addEventListener('click', firmwareInfo);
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
    setModuleState(`The tool could not be loaded: ${errorText(error)}`, 'error');
    return;
  }
  for (const dir of [FLIGHTS, '/check', '/in', '/out']) state.zorva.fs.mkdirTree(dir);
  try {
    await state.zorva.fs.restore(FLIGHTS);
  } catch (error) {
    setModuleState(`The flights kept in this browser could not be read: ${errorText(error)}`, 'error');
  }
  refreshStored();
  if (!$('module-state').classList.contains('error')) setModuleState('Ready', 'ready');
  document.body.dataset.ready = 'true';
  refresh();
}

start();
