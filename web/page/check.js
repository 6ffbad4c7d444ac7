// igc_check of IGC files chosen or dropped on the page: each goes into a folder of its own under
// /check (its name kept, no two alike), and is removed with its picture once checked.
import { $, baseName, el } from './dom.js';
import { fileNames, filesOf, putFile } from './files.js';
import { flightCard } from './flights.js';
import { runJob } from './run.js';
import { state } from './state.js';

let folders = 0;

export async function checkFiles(fileList) {
  const files = [...fileList];
  $('drop-busy').hidden = !(files.length && state.job);
  if (!files.length || state.job || !state.zorva) return;
  const dirs = files.map(() => `/check/${++folders}`);
  const paths = [];
  for (const [i, file] of files.entries()) paths.push(await putFile(file, dirs[i]));
  const title = `Check ${files.length === 1 ? files[0].name : `${files.length} IGC files`}`;
  await runJob('igc_check', ['--plot', ...paths], { title, withPort: false, render: renderCheck });
  for (const dir of dirs) {
    for (const name of fileNames(dir)) state.zorva.fs.unlink(`${dir}/${name}`);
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
