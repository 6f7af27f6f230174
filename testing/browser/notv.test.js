// TVs that answer, but not on SDB, through the real program: home.py runs
// this file in the simulated home network of the end-to-end suite. Each case
// starts the simulated TV with SDB shut and its info endpoint (port 8001)
// saying why; the search and a typed address report it, and "TV bulunamadı"
// names the TV, the case and the guide's screen that mends it.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { Sim, Wizard, launchBrowser, sleep, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const HOST = ENV.DORVEL_HOST_IP;
const SECOND_TV = TV.replace(/\.\d+$/, '.21');
const LAPTOP = { width: 1280, height: 650 };
const GUIDE = ['Başla', 'İleri', 'İleri', 'Rakamlı kumanda', 'Pencere açıldı', 'İleri', 'İleri', 'TV açıldı'];

let wizard;
let browser;
let tvs = [];
let started = 0;  // every TV gets a log file of its own

// A TV on `ip` with SDB shut, answering on its info endpoint.
async function startInfoTV(ip, ...extra) {
  const n = started++;
  const tv = new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', '-', '--no-sdb', '--info', ip + ':8001', '--log', path.join(wizard.tmp, 'tv' + n + '.log'),
    ...extra], path.join(wizard.tmp, 'tvsim' + n + '.out'));
  tvs.push(tv);
  await waitForPort(ip, 8001);
}

async function startSDBTV(...extra) {
  const n = started++;
  const log = path.join(wizard.tmp, 'tv' + n + '.log');
  const tv = new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', TV + ':26101', '--log', log,
    '--banner', 'device::QE55Q80', '--duid', '1.0#NOTVDUID00001', ...extra], path.join(wizard.tmp, 'tvsim' + n + '.out'));
  tvs.push(tv);
  await waitForPort(TV, 26101);
  return log;
}

async function stopTVs() {
  for (const tv of tvs) await tv.stop();
  tvs = [];
}

// The program's events as they come down the stream, read beside the page.
function eventStream() {
  const events = [];
  const req = http.get({ host: '127.0.0.1', port: 47940, path: '/api/events', headers: { Host: '127.0.0.1:47940' } }, (res) => {
    let buf = '';
    res.setEncoding('utf8');
    res.on('data', (d) => {
      buf += d;
      let i;
      while ((i = buf.indexOf('\n\n')) >= 0) {
        for (const line of buf.slice(0, i).split('\n')) {
          if (line.startsWith('data: ')) events.push({ frame: line, ev: JSON.parse(line.slice(6)) });
        }
        buf = buf.slice(i + 2);
      }
    });
  });
  req.on('error', () => {});
  return {
    events,
    close: () => req.destroy(),
    async next(name, from, ms = 60000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const e = events.slice(from).find((x) => x.ev.event === name);
        if (e) return e;
        if (Date.now() > deadline) throw new Error('no ' + name + ' event');
        await sleep(50);
      }
    },
  };
}

// The lines about TVs without SDB: their text, and their buttons.
function noSDBLines(w) {
  return w.page.$$eval('#stage .notv', (ls) => ls.map((l) => ({
    what: l.querySelector('.what').textContent,
    text: l.textContent,
    button: l.querySelector('button').textContent,
  })));
}

async function search(w, es) {
  const from = es.events.length;
  await w.tap('Yazıyı gördüm');
  const scan = await es.next('scanResult', from);
  await w.waitForHeading('TV bulunamadı', 30000);
  return scan;
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_TV_NS', 'DORVEL_LAN_TV', 'DORVEL_HOST_IP']) assert.ok(ENV[k], k + ' is set by home.py');
  wizard = await startWizard();
  browser = await launchBrowser();
  // A second address for a second TV, inside the TV namespace only.
  const dev = execFileSync('ip', ['-n', ENV.DORVEL_TV_NS, '-o', '-4', 'addr', 'show'], { encoding: 'utf8' })
    .split('\n').find((l) => l.includes(' ' + TV + '/')).split(/\s+/)[1];
  execFileSync('ip', ['-n', ENV.DORVEL_TV_NS, 'addr', 'add', SECOND_TV + '/24', 'dev', dev]);
});

after(async () => {
  await stopTVs();
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

const CASES = [
  {
    name: 'devmode-off',
    tv: ['--dev-mode', '0', '--tv-name', '[TV] Salon', '--model', 'UE55TU8000'],
    entry: { ip: TV, name: '[TV] Salon', model: 'UE55TU8000', developerMode: false, developerIP: '0.0.0.0' },
    what: '[TV] Salon — Developer mode kapalı.',
    button: 'Developer mode adımına dön',
    screen: "Developer mode'u On'a getirin",
  },
  {
    name: 'other-host',
    tv: ['--dev-ip', '192.168.77.99', '--tv-name', '[TV] Mutfak'],
    entry: { ip: TV, name: '[TV] Mutfak', model: 'UE55TU8000', developerMode: true, developerIP: '192.168.77.99' },
    what: "[TV] Mutfak — Developer mode açık ama Host PC IP'de başka bir adres yazılı: 192.168.77.99.",
    // The computer's address inside the instruction, where the user reads it.
    shows: ["Host PC IP'ye bu bilgisayarın adresini (" + HOST + ') yazın, OK düğmesine basın'],
    button: 'Host PC IP adımına dön',
    screen: "Host PC IP'ye bu sayıları yazın",
  },
  {
    name: 'needs-restart',
    tv: ['--dev-ip', HOST, '--tv-name', '[TV]\\x01Yatak\\tOdası'],
    entry: { ip: TV, name: '[TV] Yatak Odası', model: 'UE55TU8000', developerMode: true, developerIP: HOST },
    what: '[TV] Yatak Odası — Developer mode açık, Host PC IP doğru; TV yine de bağlantı kabul etmiyor.',
    shows: ["TV'yi fişten çekin, 10 saniye bekleyin, fişi takıp TV'yi açın"],
    button: 'Yeniden başlatma adımına dön',
    screen: 'Şimdi alttaki OK düğmesine basın',
  },
];

for (const c of CASES) {
  test('a search that finds a TV without SDB: ' + c.name, async () => {
    await stopTVs();
    await startInfoTV(TV, ...c.tv);
    const w = await Wizard.open(browser, { viewport: LAPTOP });
    const es = eventStream();
    try {
      await w.walk(...GUIDE);
      const scan = await search(w, es);
      assert.deepEqual(scan.ev.payload, { localIp: HOST, tvs: [], tvsWithoutSDB: [c.entry] });
      const lines = await noSDBLines(w);
      assert.equal(lines.length, 1);
      assert.equal(lines[0].what, c.what);
      assert.equal(lines[0].button, c.button);
      for (const s of c.shows || []) assert.ok(lines[0].text.includes(s), lines[0].text);
      assert.equal(await w.helpWhat(), null, 'no other help beside the TV\'s line');
      await w.shot('notv', c.name);
      await w.tap(c.button);
      assert.equal(await w.heading(), c.screen);
      // The guide goes on from there as before, back to the search.
      w.assertClean();
    } finally {
      es.close();
      await w.close();
    }
  });
}

test('two TVs without SDB: one line each, in address order', async () => {
  await stopTVs();
  await startInfoTV(SECOND_TV, '--dev-mode', '0', '--tv-name', '[TV] Salon');
  await startInfoTV(TV, '--dev-ip', '192.168.77.99', '--tv-name', '[TV] Mutfak');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    const scan = await search(w, es);
    assert.deepEqual(scan.ev.payload.tvsWithoutSDB.map((t) => t.ip), [TV, SECOND_TV]);
    const lines = await noSDBLines(w);
    assert.deepEqual(lines.map((l) => l.what), [
      "[TV] Mutfak — Developer mode açık ama Host PC IP'de başka bir adres yazılı: 192.168.77.99.",
      '[TV] Salon — Developer mode kapalı.',
    ]);
    await w.shot('notv', 'two-tvs');
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('a typed address without SDB is asked once, and the screen says why', async () => {
  await stopTVs();
  await startInfoTV(TV, '--dev-mode', '0', '--tv-name', '[TV] Salon');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    await search(w, es);
    await w.tap("TV'nin IP adresini gir");
    await w.page.fill('#manualIp', TV);
    const from = es.events.length;
    await w.tap('Bağlan');
    const ev = (await es.next('tvConnected', from)).ev;
    assert.deepEqual(ev.payload, {
      ok: false, ip: TV, error: 'dial tcp ' + TV + ':26101: connect: Connection refused',
      tvWithoutSDB: { ip: TV, name: '[TV] Salon', model: 'UE55TU8000', developerMode: false, developerIP: '0.0.0.0' },
    });
    await w.waitForHeading('TV bulunamadı');
    const lines = await noSDBLines(w);
    assert.deepEqual(lines.map((l) => l.what), ['[TV] Salon — Developer mode kapalı.']);
    assert.equal(await w.detail(), ev.payload.error, 'the program\'s message stays in the details');
    await w.tap('Developer mode adımına dön');
    assert.equal(await w.heading(), "Developer mode'u On'a getirin");
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('a TV with SDB open is found as before; a closed first DUID read is retried', async () => {
  await stopTVs();
  const log = await startSDBTV('--info', TV + ':8001', '--fault', 'close-duid', '--fault-count', '1');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    const from = es.events.length;
    await w.tap('Yazıyı gördüm');
    const scan = await es.next('scanResult', from);
    assert.equal(scan.frame, 'data: {"event":"scanResult","payload":{"localIp":"' + HOST + '","tvs":[{"ip":"' + TV +
      '","banner":"QE55Q80","duid":"1.0#NOTVDUID00001"}]}}');
    await w.waitForHeading("TV'niz bulundu", 30000);
    assert.ok(wizard.log().includes('DUID read from ' + TV + ' failed, retrying on a fresh connection: read tcp ' + TV +
      ':26101: EOF'), wizard.log());
    const tvLog = fs.readFileSync(log, 'utf8');
    assert.ok(!tvLog.includes(' INFO'), 'the info endpoint of a TV on SDB is never asked');
    assert.equal(tvLog.split('\n').filter((l) => l.includes(' RECV CNXN ')).length, 2, 'the probe and its retry');
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});
