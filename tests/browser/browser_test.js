// A real browser as the host's peer: corvane-host registers itself in the
// browsers' folders of a scratch home (HOME and XDG_CONFIG_HOME point into
// it), and Debian's chromium, headless, runs with that home and the user
// data folder it has by default there, so it finds the host only through
// the manifest --registra wrote. It loads the unpacked test extension whose
// fixed key gives it a known id. The extension's service worker opens one
// native port and sends ping, open and anonymize; the test checks every
// message that came back.
//
// Environment: CORVANE_HOST_EXE (the built host), CORVANE_BROWSER_WORK (a
// scratch folder), CHROMIUM (optional: the browser binary).
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { test, before, after } = require('node:test');
const { chromium } = require('playwright-core');

const hostExe = process.env.CORVANE_HOST_EXE;
const extensionDir = path.join(__dirname, 'extension');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  // The binary itself rather than Debian's wrapper script around it.
  for (const candidate of ['/usr/lib/chromium/chromium', '/usr/bin/chromium']) {
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium non trovato: installalo con scripts/install-deps.sh');
}

// The id Chromium gives an unpacked extension with a "key": the first 16
// bytes of the SHA-256 of the public key, one letter a..p per half byte.
function extensionId(manifest) {
  const digest = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((h) => String.fromCharCode(97 + parseInt(h, 16))).join('');
}

let scratch;
let context;
let worker;
let hostManifest;
const extensionManifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
const origin = `chrome-extension://${extensionId(extensionManifest)}/`;

before(async () => {
  assert.ok(hostExe, 'CORVANE_HOST_EXE must be set');
  fs.mkdirSync(process.env.CORVANE_BROWSER_WORK || os.tmpdir(), { recursive: true });
  scratch = fs.mkdtempSync(path.join(process.env.CORVANE_BROWSER_WORK || os.tmpdir(), 'sessione-'));

  // A copy of the host, registered by its own --registra in a scratch home.
  const bin = path.join(scratch, 'bin');
  const home = path.join(scratch, 'casa');
  const config = path.join(scratch, 'configurazione');
  for (const dir of [bin, home]) fs.mkdirSync(dir);
  const exe = path.join(bin, 'corvane-host');
  fs.copyFileSync(hostExe, exe);
  fs.chmodSync(exe, 0o755);
  // The PDF library beside the copy, as beside the built host.
  fs.copyFileSync(path.join(path.dirname(hostExe), 'libpdfium.so'), path.join(bin, 'libpdfium.so'));
  const userEnv = { ...process.env, HOME: home, XDG_CONFIG_HOME: config };
  const registered = spawnSync(exe, ['--registra'], { env: userEnv, encoding: 'utf8' });
  assert.equal(registered.stderr, '');
  assert.equal(registered.status, 0);
  const chromiumManifest = path.join(config, 'chromium', 'NativeMessagingHosts', 'it.corvane.host.json');
  assert.ok(registered.stdout.split('\n').includes(`registrato ${chromiumManifest}`), registered.stdout);
  hostManifest = fs.readFileSync(chromiumManifest, 'utf8');

  // Chromium's user data folder is $XDG_CONFIG_HOME/chromium, whose
  // NativeMessagingHosts folder is where it looks for the user's hosts.
  const profile = path.join(config, 'chromium');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: false, // the new headless mode is asked for below: extensions need it
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
    ],
    ignoreDefaultArgs: ['--disable-extensions'],
    env: userEnv,
    timeout: 60000,
  });
  worker = context.serviceWorkers()[0] || (await context.waitForEvent('serviceworker', { timeout: 60000 }));
});

after(async () => {
  if (context) await context.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('the manifest from --registra allows the test extension', () => {
  const manifest = JSON.parse(hostManifest);
  assert.ok(manifest.allowed_origins.includes(origin),
    `${origin} is not among ${JSON.stringify(manifest.allowed_origins)}: configure CORVANE_EXTENSION_ORIGINS with it`);
  assert.equal(manifest.name, 'it.corvane.host');
  assert.equal(manifest.type, 'stdio');
  assert.ok(worker.url().startsWith(origin), `the extension runs as ${worker.url()}`);
  assert.equal(manifest.path, fs.realpathSync(path.join(scratch, 'bin', 'corvane-host')));
});

function expectSession(result, doc, originals) {
  assert.deepEqual(result.pong, {
    formats: ['txt', 'md', 'csv', 'docx', 'odt', 'xlsx', 'ods', 'xml', 'pdf', 'png', 'jpg', 'jpeg', 'tif', 'tiff'],
    id: 'p',
    ok: true,
    version: '0.1.0',
  });
  assert.equal(result.opened.ok, true, JSON.stringify(result.opened).slice(0, 500));
  assert.equal(result.opened.id, 1);
  assert.equal(result.opened.info.text, doc);
  const found = result.opened.analysis.findings.map((f) => f.text);
  for (const value of originals) assert.ok(found.includes(value), `${value} not among ${JSON.stringify(found)}`);

  assert.equal(result.final.ok, true, JSON.stringify(result.final).slice(0, 500));
  assert.equal(result.final.id, 'a');
  assert.equal(result.final.parts, result.parts.length);
  assert.deepEqual(result.parts.map((p) => [p.id, p.part]), result.parts.map((_, i) => ['a', i]));
  for (const p of result.parts.slice(0, -1)) assert.equal(p.bytes, 524288);
  assert.equal(result.output, result.final.info.text);
  for (const value of originals) assert.ok(!result.output.includes(value), `${value} survived in the output`);
}

test('ping, open and anonymize a letter over one port', async () => {
  const doc =
    'Gentile Mario Rossi,\n' +
    'le confermiamo che il suo codice fiscale RSSMRA85T10A562S è registrato.\n' +
    'Per domande scriva a mario.rossi@esempio.it.\n';
  const result = await worker.evaluate((text) => self.corvaneSession(text), doc);
  expectSession(result, doc, ['Mario Rossi', 'RSSMRA85T10A562S', 'mario.rossi@esempio.it']);
  assert.equal(result.parts.length, 1);
});

test('a document whose output takes two parts', async () => {
  const filler = 'La presente comunicazione riguarda il rinnovo del servizio annuale.\n';
  const body = filler.repeat(Math.ceil(540000 / filler.length));
  const doc = `Gentile Mario Rossi,\n${body}Codice fiscale: RSSMRA85T10A562S\n`;
  const result = await worker.evaluate((text) => self.corvaneSession(text), doc);
  expectSession(result, doc, ['Mario Rossi', 'RSSMRA85T10A562S']);
  assert.equal(result.parts.length, 2);
});

// A PNG of 200 × 100 white pixels, written here with zlib.
function whitePng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const width = 200;
  const height = 100;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 255)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(height).fill(row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0)),
  ]);
}

test('a picture named by the wrong extension opens as one unread page', async () => {
  const reply = await worker.evaluate(([ext, data]) => self.corvaneOpen(ext, data),
    ['jpg:txt', whitePng().toString('base64')]);
  assert.equal(reply.ok, true, JSON.stringify(reply).slice(0, 500));
  assert.equal(reply.id, 'f');
  assert.equal(reply.info.format, 'txt');
  assert.equal(reply.info.text, '');
  assert.deepEqual(reply.info.notes, [
    'PDF convertito in solo testo.',
    'ATTENZIONE: pagine senza testo leggibile: 1. Il loro contenuto non viene analizzato ' +
      '(OCR non disponibile o nessun testo riconosciuto).',
    'Immagine ricodificata: metadati EXIF, posizione GPS e miniature eliminati.',
  ]);
  assert.deepEqual(reply.analysis.findings, []);
});
