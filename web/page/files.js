// The module's file system as the page uses it: where jobs find their inputs and leave their
// outputs.
import { baseName } from './dom.js';
import { state } from './state.js';

export const FLIGHTS = '/flights'; // kept in the browser's storage, so that "new" is the tool's skip
// The tool's log folder in the module ($HOME/.local/state/zorva-serial, HOME being Emscripten's):
// each job leaves its run log there, bounded as on the command line, and pruned by the tool.
export const LOG_FOLDER = '/home/web_user/.local/state/zorva-serial';

export function readOrNull(path) {
  try {
    return state.zorva.fs.readFile(path);
  } catch {
    return null;
  }
}

export function fileNames(dir) {
  try {
    return state.zorva.fs.readdir(dir).sort();
  } catch {
    return [];
  }
}

// The files of `paths` that are there, each with its name and contents.
export function filesOf(paths) {
  const files = [];
  for (const path of paths) {
    const bytes = path ? readOrNull(path) : null;
    if (bytes) files.push({ name: baseName(path), bytes, path });
  }
  return files;
}

// A file chosen on the page, written into `dir` under its own name; gives its path.
export async function putFile(file, dir) {
  state.zorva.fs.mkdirTree(dir);
  const path = `${dir}/${file.name}`;
  state.zorva.fs.writeFile(path, new Uint8Array(await file.arrayBuffer()));
  return path;
}
