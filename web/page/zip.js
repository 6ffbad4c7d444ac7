// A store-only zip writer: the flights go into the archive as they are (no compression), each
// with its CRC-32, so that any unzip program gives back the same bytes.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

// The fields shared by an entry's local header (from offset 4) and its central directory record.
function commonFields(view, at, entry, stamp) {
  view.setUint16(at, 20, true);          // version needed: 2.0
  view.setUint16(at + 2, 0x0800, true);  // flags: the name is UTF-8
  view.setUint16(at + 4, 0, true);       // method: stored
  view.setUint16(at + 6, stamp.time, true);
  view.setUint16(at + 8, stamp.day, true);
  view.setUint32(at + 10, entry.crc, true);
  view.setUint32(at + 14, entry.data.length, true);
  view.setUint32(at + 18, entry.data.length, true);
  view.setUint16(at + 22, entry.name.length, true);
  view.setUint16(at + 24, 0, true);      // no extra field
}

// entries: [{name, bytes}] with unique names; gives the archive's bytes.
export function makeZip(entries, date = new Date()) {
  const encoder = new TextEncoder();
  const stamp = dosTime(date);
  const items = entries.map((e) => ({ name: encoder.encode(e.name), data: e.bytes, crc: crc32(e.bytes) }));
  const localSize = items.reduce((n, e) => n + 30 + e.name.length + e.data.length, 0);
  const centralSize = items.reduce((n, e) => n + 46 + e.name.length, 0);
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const e of items) {
    e.offset = at;
    view.setUint32(at, 0x04034b50, true);
    commonFields(view, at + 4, e, stamp);
    out.set(e.name, at + 30);
    out.set(e.data, at + 30 + e.name.length);
    at += 30 + e.name.length + e.data.length;
  }
  for (const e of items) {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true);    // made by: 2.0
    commonFields(view, at + 6, e, stamp);
    view.setUint16(at + 32, 0, true);    // no comment
    view.setUint16(at + 34, 0, true);    // disk 0
    view.setUint16(at + 36, 0, true);    // internal attributes
    view.setUint32(at + 38, 0, true);    // external attributes
    view.setUint32(at + 42, e.offset, true);
    out.set(e.name, at + 46);
    at += 46 + e.name.length;
  }
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, items.length, true);
  view.setUint16(at + 10, items.length, true);
  view.setUint32(at + 12, centralSize, true);
  view.setUint32(at + 16, localSize, true);
  return out;
}
