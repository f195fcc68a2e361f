'use strict';
// A map-tile service for the location control's map: GET /tiles?z=<zoom>&x=<column>&y=<row>
// answers a small 256x256 PNG (a light street grid whose tint follows the tile, so neighbours
// differ). Every request lands in the request record as operation `mapTile`; a tile address that
// is not three whole numbers is a 400.
const zlib = require('zlib');

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function tilePng(z, x, y) {
  const size = 256;
  const shade = (x * 7 + y * 13) % 24;
  const ground = [232 - shade, 228 - (shade >> 1), 216];
  const street = [255, 255, 255];
  const raw = Buffer.alloc((size * 3 + 1) * size);
  for (let row = 0; row < size; row++) {
    const base = row * (size * 3 + 1);
    raw[base] = 0; // no filter
    for (let col = 0; col < size; col++) {
      const onStreet = row % 64 < 6 || col % 80 < 6;
      const px = onStreet ? street : ground;
      raw.set(px, base + 1 + col * 3);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

module.exports = function register(svc) {
  svc.get('/tiles', 'mapTile', ({ url }) => {
    const [z, x, y] = ['z', 'x', 'y'].map((k) => url.searchParams.get(k));
    if (![z, x, y].every((v) => /^\d+$/.test(v || ''))) {
      return { status: 400, body: 'Bad tile address', contentType: 'text/plain; charset=utf-8' };
    }
    return { status: 200, body: tilePng(+z, +x, +y), contentType: 'image/png' };
  });
};
