// Draws the brand images (page icon, square brand mark, the companion-code placeholder and the
// window icons) in Debian's headless chromium. Run by hand when the brand changes; the
// results are kept in the repository:  node scripts/draw-brand.mjs
import { chromium } from 'playwright-core';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));
const config = join(web, '..', 'config');

function drawMark(size) {
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const g = canvas.getContext('2d');
  const s = size / 64;
  const r = 14 * s;
  g.fillStyle = '#245B48';
  g.beginPath();
  g.roundRect(0, 0, size, size, r);
  g.fill();
  // An open book seen from above, with a rising leaf: teaching that grows.
  g.strokeStyle = '#eef6f1';
  g.lineWidth = 4 * s;
  g.lineJoin = 'round';
  g.lineCap = 'round';
  g.beginPath();
  g.moveTo(12 * s, 40 * s);
  g.quadraticCurveTo(22 * s, 34 * s, 32 * s, 40 * s);
  g.quadraticCurveTo(42 * s, 34 * s, 52 * s, 40 * s);
  g.moveTo(12 * s, 48 * s);
  g.quadraticCurveTo(22 * s, 42 * s, 32 * s, 48 * s);
  g.quadraticCurveTo(42 * s, 42 * s, 52 * s, 48 * s);
  g.stroke();
  g.fillStyle = '#c98a32';
  g.beginPath();
  g.moveTo(32 * s, 36 * s);
  g.bezierCurveTo(20 * s, 28 * s, 24 * s, 14 * s, 38 * s, 12 * s);
  g.bezierCurveTo(42 * s, 24 * s, 40 * s, 32 * s, 32 * s, 36 * s);
  g.fill();
  return canvas;
}

async function render(page, fn, ...args) {
  return page.evaluate(
    ([source, fnSource, fnArgs]) => {
      // eslint-disable-next-line no-new-func
      const mark = new Function(`return (${source})`)();
      const body = new Function('drawMark', `return (${fnSource})`)(mark);
      return body(...fnArgs);
    },
    [drawMark.toString(), fn.toString(), args],
  );
}

const pngOf = (size) => {
  return drawMark(size).toDataURL('image/png').split(',')[1];
};
const rgbaOf = (size) => {
  const data = drawMark(size).getContext('2d').getImageData(0, 0, size, size).data;
  let text = '';
  for (const byte of data) text += String.fromCharCode(byte);
  return btoa(text);
};
const companionPlaceholder = () => {
  const canvas = document.createElement('canvas');
  canvas.width = 480;
  canvas.height = 480;
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, 480, 480);
  g.strokeStyle = '#c8dccf';
  g.lineWidth = 4;
  g.setLineDash([14, 10]);
  g.strokeRect(24, 24, 432, 432);
  g.drawImage(drawMark(128), 176, 120);
  g.fillStyle = '#25362f';
  g.font = '600 30px "Noto Sans CJK SC", "Noto Sans SC", sans-serif';
  g.textAlign = 'center';
  g.fillText('小程序码待配置', 240, 320);
  g.fillStyle = '#5d6f67';
  g.font = '20px "Noto Sans CJK SC", "Noto Sans SC", sans-serif';
  g.fillText('发布前替换为配套小程序的码图', 240, 360);
  return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];
};

const profile = mkdtempSync(join(tmpdir(), 'orvane-brand-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  const file = (path, base64) => writeFileSync(path, Buffer.from(base64, 'base64'));
  file(join(web, 'public', 'favicon.png'), await render(page, pngOf, 64));
  file(join(web, 'public', 'brand', 'orvane-square.png'), await render(page, pngOf, 256));
  file(join(web, 'public', 'brand', 'orvane-miniprogram-code.jpg'), await render(page, companionPlaceholder));
  file(join(config, 'icons', '32x32.png'), await render(page, pngOf, 32));
  file(join(config, 'icons', '128x128.png'), await render(page, pngOf, 128));
  const large = await render(page, pngOf, 256);
  file(join(config, 'icons', '128x128@2x.png'), large);
  file(join(config, 'icons', '32x32.rgba'), await render(page, rgbaOf, 32));
  // A Windows icon file holding one 256 x 256 PNG image.
  const png = Buffer.from(large, 'base64');
  const header = Buffer.alloc(22);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(1, 4);
  header.writeUInt8(0, 6);
  header.writeUInt8(0, 7);
  header.writeUInt16LE(1, 10);
  header.writeUInt16LE(32, 12);
  header.writeUInt32LE(png.length, 14);
  header.writeUInt32LE(22, 18);
  writeFileSync(join(config, 'icons', 'icon.ico'), Buffer.concat([header, png]));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
