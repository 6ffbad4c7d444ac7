// The module's file system as zorva.fs gives it to the page, and the folders kept in the
// browser's storage (IndexedDB) across page loads. A retired instance's files, stored folders
// included, are carried over to the next one.

const SYSTEM_FOLDERS = new Set(['/dev', '/proc']);

// The folders and files under `folder`, their contents read.
function snapshot(fs, folder) {
  const items = [];
  const walk = (at) => {
    for (const name of fs.readdir(at)) {
      if (name === '.' || name === '..') continue;
      const path = at === '/' ? `/${name}` : `${at}/${name}`;
      if (SYSTEM_FOLDERS.has(path)) continue;
      const { mode } = fs.stat(path);
      if (fs.isDir(mode)) {
        items.push({ path });
        walk(path);
      } else if (fs.isFile(mode)) {
        items.push({ path, data: fs.readFile(path) });
      }
    }
  };
  if (fs.analyzePath(folder).exists) walk(folder);
  return items;
}

function putBack(fs, items) {
  for (const { path, data } of items) {
    if (data) fs.writeFile(path, data);
    else fs.mkdirTree(path);
  }
}

function mountStorage(fs, dir) {
  fs.mkdirTree(dir);
  if (!fs.isMountpoint(fs.lookupPath(dir).node)) fs.mount(fs.filesystems.IDBFS, {}, dir);
}

function sync(fs, populate) {
  return new Promise((resolve, reject) => {
    fs.syncfs(populate, (error) => (error ? reject(error) : resolve()));
  });
}

// `fsOf()` is the file system of the instance in use.
export class Files {
  constructor(fsOf) {
    this.fsOf = fsOf;
    this.persisted = new Set();
  }

  // What the page is given as zorva.fs.
  api() {
    const FS = this.fsOf;
    return {
      writeFile: (path, bytes) => FS().writeFile(path, bytes),
      readFile: (path) => FS().readFile(path),
      readdir: (path) => FS().readdir(path).filter((name) => name !== '.' && name !== '..'),
      mkdirTree: (path) => FS().mkdirTree(path),
      unlink: (path) => FS().unlink(path),
      persist: async (dir) => {
        if (!this.persisted.has(dir)) await this.attach(dir, false);
        await sync(FS(), false);
      },
      restore: (dir) => this.attach(dir, true),
    };
  }

  // The folder on the browser's storage; what it held in memory is kept, over what was stored.
  async attach(dir, populate) {
    const fs = this.fsOf();
    const held = snapshot(fs, dir);
    mountStorage(fs, dir);
    if (populate) await sync(fs, true);
    putBack(fs, held);
    this.persisted.add(dir);
  }

  // Every file of `from` written into `to`, a new instance's, its stored folders mounted first.
  carryOver(from, to) {
    for (const dir of this.persisted) mountStorage(to, dir);
    putBack(to, snapshot(from, '/'));
  }
}
