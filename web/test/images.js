// Cassette images made for the page's tests: blocks (sync byte 0x3C, type, length, data,
// checksum) with runs and junk between them, from a seeded generator so that every run of the
// tests meets the same images.
'use strict';

// A generator of 32-bit numbers from `seed` (mulberry32): random(n) is 0 to n - 1.
function generator(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

// One block of `type` around `data`, its checksum wrong by `skew` (0: right).
function block(type, data, skew = 0) {
  let sum = type + data.length;
  for (const byte of data) {
    sum += byte;
  }
  return Buffer.from([0x3c, type, data.length, ...data, (sum + skew) & 0xff]);
}

// The 15 bytes of a name block's fields: the tape's name (8 bytes), file type, two flags, and the
// start and load addresses.
function nameFields(name, fileType, start, load) {
  const fields = Buffer.alloc(15, 0x20);
  Buffer.from(name).copy(fields, 0, 0, 8);
  fields[8] = fileType;
  fields[9] = 0;
  fields[10] = 0;
  fields.writeUInt16BE(start, 11);
  fields.writeUInt16BE(load, 13);
  return fields;
}

// A generated image, of the kind `random` picks: whole tapes, junk between blocks, bad checksums,
// raw bytes in the tape's name, name blocks inside a file, many blocks, cut ones, none at all.
function image(random) {
  const parts = [];
  const between = () => {
    const kind = random(4);
    if (kind === 0) return Buffer.alloc(0);
    if (kind === 1) return Buffer.alloc(random(40), 0x55);
    // Junk: any byte but the sync byte, or now and then one, which starts a block of its own.
    return Buffer.from(Array.from({length: random(20)}, () => (random(4) ? random(256) : 0x3c)));
  };
  const files = 1 + random(3);
  for (let f = 0; f < files; ++f) {
    const rawName = random(3) === 0;
    const name = rawName
      ? Array.from({length: 8}, () => random(256))
      : Array.from('ABCDEFGH'.slice(0, 1 + random(8)), (c) => c.charCodeAt(0));
    const fields = nameFields(name, random(4), random(0x10000), random(0x10000));
    // A name block may be short of its fields or longer than them.
    const nameData =
      random(6) === 0
        ? fields.subarray(0, random(15))
        : Buffer.concat([fields, Buffer.from(Array.from({length: random(4)}, () => random(256)))]);
    parts.push(between(), block(0, nameData, random(8) === 0 ? 1 + random(255) : 0));
    const blocks = random(10) === 0 ? 50 + random(200) : random(5);
    for (let b = 0; b < blocks; ++b) {
      const data = Array.from({length: random(4) === 0 ? 255 : random(256)}, () => random(256));
      parts.push(
        between(),
        block(random(5) === 0 ? random(256) : 1, data, random(12) === 0 ? 1 + random(255) : 0),
      );
    }
    if (random(5) !== 0) {
      parts.push(between(), block(0xff, []));
    }
  }
  parts.push(between());
  let bytes = Buffer.concat(parts);
  const shape = random(10);
  if (shape === 0) {
    bytes = bytes.subarray(0, random(bytes.length)); // cut anywhere, often inside a block
  } else if (shape === 1) {
    bytes = Buffer.from(Array.from({length: random(64)}, () => (random(256) & 0x7f) | 0x40));
  }
  return bytes;
}

// `count` generated images from `seed`.
function images(seed, count) {
  const random = generator(seed);
  return Array.from({length: count}, () => image(random));
}

// A tape named `name` of `count` data blocks of 255 bytes each, about 261 bytes a block.
function longTape(name, count) {
  const tape = [block(0x00, nameFields(name, 2, 0, 0))];
  for (let b = 0; b < count; ++b) {
    tape.push(block(0x01, Buffer.alloc(255, 0xaa)));
  }
  tape.push(block(0xff, []));
  return Buffer.concat(tape);
}

module.exports = {block, nameFields, images, longTape};
