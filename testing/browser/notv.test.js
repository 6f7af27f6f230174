// TVs that answer, but not on SDB, through the real program: home.py runs
// this file in the simulated home network of the end-to-end suite. Each case
// starts the simulated TV with SDB shut and its info endpoint (port 8001)
// saying why; the search and a typed address report it, and "TV bulunamadı"
// names the TV, the case and the guide's screen that mends it.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { BASE, Sim, Wizard, get, launchBrowser, openEvents, sleep, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const HOST = ENV.DORVEL_HOST_IP;
const SECOND_TV = TV.replace(/\.\d+$/, '.21');
// The computer's second network (the services' one) and a TV there.
const SECOND_HOST = '192.168.78.1';
const OTHER_NET_TV = '192.168.78.20';
const LAPTOP = { width: 1280, height: 650 };
const GUIDE = ['Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı'];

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
  const req = openEvents((res) => {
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

// A wizard page with the events beside it, for one case; closed after it.
async function onPage(fn) {
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    await fn(w, es);
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
}

async function search(w, es) {
  const from = es.events.length;
  await w.tap('Yazıyı Gördüm');
  const scan = await es.next('scanResult', from);
  await w.waitForHeading('TV bulunamadı', 30000);
  return scan;
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_HOST_IP']) assert.ok(ENV[k], k + ' is set by home.py');
  wizard = await startWizard();
  browser = await launchBrowser();
  // A second address for a second TV, inside the TV namespace only.
  const dev = execFileSync('ip', ['-n', ENV.DORVEL_TV_NS, '-o', '-4', 'addr', 'show'], { encoding: 'utf8' })
    .split('\n').find((l) => l.includes(' ' + TV + '/')).split(/\s+/)[1];
  execFileSync('ip', ['-n', ENV.DORVEL_TV_NS, 'addr', 'add', SECOND_TV + '/24', 'dev', dev]);
  const svcDev = execFileSync('ip', ['-n', ENV.DORVEL_SVC_NS, '-o', '-4', 'addr', 'show'], { encoding: 'utf8' })
    .split('\n').find((l) => l.includes(' 192.168.78.')).split(/\s+/)[1];
  execFileSync('ip', ['-n', ENV.DORVEL_SVC_NS, 'addr', 'add', OTHER_NET_TV + '/24', 'dev', svcDev]);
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
    entry: { ip: TV, name: '[TV] Salon', model: 'UE55TU8000', developerMode: false, developerIP: '0.0.0.0', hostIP: HOST },
    what: '[TV] Salon — Developer mode kapalı.',
    button: 'Developer Mode Adımına Dön',
    screen: "Developer mode'u On'a getirin",
  },
  {
    name: 'other-host',
    tv: ['--dev-ip', '192.168.77.99', '--tv-name', '[TV] Mutfak'],
    entry: { ip: TV, name: '[TV] Mutfak', model: 'UE55TU8000', developerMode: true, developerIP: '192.168.77.99', hostIP: HOST },
    what: "[TV] Mutfak — Developer mode açık ama Host PC IP'de başka bir adres yazılı: 192.168.77.99.",
    // The computer's address inside the instruction, where the user reads it.
    shows: ["Host PC IP'ye bu bilgisayarın adresini (" + HOST + ') yazın, OK düğmesine basın'],
    button: 'Host PC IP Adımına Dön',
    screen: "Host PC IP'ye bu sayıları yazın",
  },
  {
    name: 'needs-restart',
    tv: ['--dev-ip', HOST, '--tv-name', '[TV]\\x01Yatak\\tOdası'],
    entry: { ip: TV, name: '[TV] Yatak Odası', model: 'UE55TU8000', developerMode: true, developerIP: HOST, hostIP: HOST },
    what: '[TV] Yatak Odası — Developer mode açık, Host PC IP doğru; TV yine de bağlantı kabul etmiyor.',
    shows: ["TV'yi fişten çekin, 10 saniye bekleyin, fişi takıp TV'yi açın"],
    button: 'Yeniden Başlatma Adımına Dön',
    screen: 'Şimdi alttaki OK düğmesine basın',
  },
  {
    // Older TVs have no developerMode member: no verdict.
    name: 'devmode-unknown',
    tv: ['--dev-mode-json', '', '--dev-ip', '192.168.77.99', '--tv-name', '[TV] Eski'],
    entry: { ip: TV, name: '[TV] Eski', model: 'UE55TU8000', developerMode: null, developerIP: '192.168.77.99', hostIP: HOST },
    what: "[TV] Eski — TV'nin Developer mode durumu okunamadı.",
    button: 'Developer Mode Adımına Dön',
    screen: "Developer mode'u On'a getirin",
  },
  {
    name: 'devmode-number',
    tv: ['--dev-mode-json', '1', '--dev-ip', HOST, '--tv-name', '[TV] Sayı'],
    entry: { ip: TV, name: '[TV] Sayı', model: 'UE55TU8000', developerMode: true, developerIP: HOST, hostIP: HOST },
    what: '[TV] Sayı — Developer mode açık, Host PC IP doğru; TV yine de bağlantı kabul etmiyor.',
    button: 'Yeniden Başlatma Adımına Dön',
    screen: 'Şimdi alttaki OK düğmesine basın',
  },
  {
    // Escapes that would forge a line in the log, and a lone surrogate.
    name: 'escaped-name',
    tv: ['--dev-mode', '0', '--tv-name-json', '[TV] Salon\\nDUID 1.0#SAHTE\\u001b[2J \\ud83d'],
    entry: { ip: TV, name: '[TV] Salon DUID 1.0#SAHTE [2J \ufffd', model: 'UE55TU8000', developerMode: false,
      developerIP: '0.0.0.0', hostIP: HOST },
    what: '[TV] Salon DUID 1.0#SAHTE [2J \ufffd — Developer mode kapalı.',
    button: 'Developer Mode Adımına Dön',
    screen: "Developer mode'u On'a getirin",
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
      assert.ok(!wizard.log().split('\n').some((l) => l.startsWith('DUID')), 'no line forged in the log');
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
    await w.tap("TV'nin IP Adresini Gir");
    await w.page.fill('#manualIp', TV);
    const from = es.events.length;
    await w.tap('Bağlan');
    const ev = (await es.next('tvConnected', from)).ev;
    assert.deepEqual(ev.payload, {
      ok: false, ip: TV, error: 'dial tcp ' + TV + ':26101: connect: Connection refused',
      tvWithoutSDB: { ip: TV, name: '[TV] Salon', model: 'UE55TU8000', developerMode: false, developerIP: '0.0.0.0', hostIP: HOST },
    });
    await w.waitForHeading('TV bulunamadı');
    const lines = await noSDBLines(w);
    assert.deepEqual(lines.map((l) => l.what), ['[TV] Salon — Developer mode kapalı.']);
    assert.equal(await w.detail(), ev.payload.error, 'the program\'s message stays in the details');
    await w.tap('Developer Mode Adımına Dön');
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
    await w.tap('Yazıyı Gördüm');
    const scan = await es.next('scanResult', from);
    assert.equal(scan.frame, 'data: {"event":"scanResult","payload":{"localIp":"' + HOST + '","tvs":[{"ip":"' + TV +
      '","banner":"QE55Q80","duid":"1.0#NOTVDUID00001","name":"[TV] Samsung 7 Series (55)"}]}}');
    await w.waitForHeading("TV'niz bulundu", 30000);
    assert.ok(wizard.log().includes('DUID read from ' + TV + ' failed, retrying on a fresh connection: read tcp ' + TV +
      ':26101: EOF'), wizard.log());
    const tvLog = fs.readFileSync(log, 'utf8');
    // Its info endpoint is asked once, only for the name the page shows.
    assert.equal(tvLog.split('\n').filter((l) => l.includes(' INFO GET ')).length, 1, tvLog);
    assert.equal(tvLog.split('\n').filter((l) => l.includes(' RECV CNXN ')).length, 2, 'the probe and its retry');
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('a device that is not a TV is not listed', async () => {
  await stopTVs();
  await startInfoTV(TV, '--type', 'Samsung Speaker', '--tv-name', '[AV] Soundbar', '--dev-mode', '0');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    const scan = await search(w, es);
    assert.deepEqual(scan.ev.payload, { localIp: HOST, tvs: [] });
    assert.deepEqual(await noSDBLines(w), []);
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('a TV that answers on SDB without its DUID is named, and the other TVs are still asked', async () => {
  await stopTVs();
  const log = await startSDBTV('--duid', '', '--gadget', '', '--info', TV + ':8001');
  await startInfoTV(SECOND_TV, '--dev-mode', '0', '--tv-name', '[TV] Salon');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    const scan = await search(w, es);
    assert.deepEqual(scan.ev.payload.tvs, [{ ip: TV, banner: 'QE55Q80', duid: '' }]);
    assert.deepEqual(scan.ev.payload.tvsWithoutSDB.map((t) => t.ip), [SECOND_TV]);
    const lines = await noSDBLines(w);
    assert.deepEqual(lines.map((l) => l.what), [
      'TV: QE55Q80 (' + TV + ') — TV bağlandı ama kimlik numarasını (DUID) vermedi.',
      '[TV] Salon — Developer mode kapalı.',
    ]);
    assert.ok(lines[0].text.includes("TV'yi fişten çekin, 10 saniye bekleyin"), lines[0].text);
    assert.equal(lines[0].button, 'Yeniden Başlatma Adımına Dön');
    assert.ok(!fs.readFileSync(log, 'utf8').includes(' INFO'), 'the TV that answered on SDB is not asked');

    // Typed, its own error stands: SDB answered, so its info is not asked.
    await w.tap("TV'nin IP Adresini Gir");
    await w.page.fill('#manualIp', TV);
    const from = es.events.length;
    await w.tap('Bağlan');
    const ev = (await es.next('tvConnected', from)).ev;
    assert.deepEqual(ev.payload, { ok: false, ip: TV, error: 'TV bağlantısı kuruldu ancak DUID okunamadı ()' });
    await w.waitForHeading('TV bulunamadı');
    assert.equal(await w.helpWhat(), 'TV\'ye bağlanıldı ama TV kimlik numarasını (DUID) bildirmedi.');
    assert.ok(!fs.readFileSync(log, 'utf8').includes(' INFO'), 'still not asked');
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('a TV whose screen is locked is named as locked, searched and typed, not as a TV not found', async () => {
  await stopTVs();
  const log = await startSDBTV('--locked', '--info', TV + ':8001');
  await onPage(async (w, es) => {
    const from = es.events.length;
    await w.tap('Yazıyı Gördüm');
    const scan = await es.next('scanResult', from);
    assert.deepEqual(scan.ev.payload.tvs, [{ ip: TV, banner: 'QE55Q80', duid: '', locked: true }]);
    assert.equal(scan.ev.payload.tvsWithoutSDB, undefined, 'a TV that answered on SDB is not asked on 8001');
    await w.waitForHeading("TV'nin ekranı kilitli", 30000);
    const lines = await w.page.$$eval('#stage .notv', (ls) => ls.map((l) => l.textContent));
    assert.deepEqual(lines, ['TV: QE55Q80 (' + TV + ') — ekranı kilitli ya da TV uyku modunda.' +
      "TV'yi kumandayla uyandırın; ekran kilidi (PIN) varsa açın. Sonra “Tekrar Dene” düğmesini tıklayın."]);
    assert.ok(!(await w.page.textContent('#stage')).includes('Host PC IP'), 'no general questions about the setup');
    assert.deepEqual(await w.labels(), ['‹ Geri', 'Tekrar Dene', "TV'nin IP Adresini Gir"]);

    // Typed, the same words as help.
    await w.tap("TV'nin IP Adresini Gir");
    await w.page.fill('#manualIp', TV);
    const at = es.events.length;
    await w.tap('Bağlan');
    const ev = (await es.next('tvConnected', at)).ev;
    assert.equal(ev.payload.ok, false);
    assert.ok(ev.payload.error.startsWith("TV'nin ekranı kilitli"), ev.payload.error);
    await w.waitForHeading("TV'nin ekranı kilitli");
    assert.equal(await w.helpWhat(), "TV'nin ekranı kilitli ya da TV uyku modunda; TV bu sırada bağlantıları kapatıyor.");
    assert.ok(!fs.readFileSync(log, 'utf8').includes(' INFO'), 'never asked on 8001');
  });
});

test('typed addresses: nothing there, and forms the system would misread', async () => {
  await stopTVs();
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk(...GUIDE);
    await search(w, es);
    // A TV on SDB at TV (…20) from now on: "192.168.77.024" read as octal
    // would reach it; it is read as decimal (…24).
    const log = await startSDBTV('--info', TV + ':8001');
    const accepts = () => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(' ACCEPT ')).length;
    // The port wait's own connection: the TV logs it once its accept
    // thread runs, which on a busy machine can be after the wait returned.
    for (const end = Date.now() + 5000; accepts() < 1 && Date.now() < end;) await sleep(50);
    const waited = accepts();
    const cases = [
      // SECOND_TV exists but nothing listens: refused on SDB, silent on 8001.
      { ip: SECOND_TV, error: 'dial tcp ' + SECOND_TV + ':26101: connect: Connection refused', noTVThere: true,
        help: 'Bu adres yanıt vermedi.' },
      { typed: '192.168.77.024', ip: '192.168.77.24' },
      ...['192.168.77', '1.2.3.4.5', '256.1.1.1'].map((ip) => ({
        ip, error: 'Yazılan adres eksik ya da yanlış (' + ip + ').', help: 'Yazılan adres eksik ya da yanlış.',
      })),
    ];
    for (const c of cases) {
      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', c.typed || c.ip);
      const from = es.events.length;
      await w.tap('Bağlan');
      const ev = (await es.next('tvConnected', from)).ev;
      await w.waitForHeading('TV bulunamadı');
      if (!c.error) {
        // An address where nothing is: how the dial fails is the system's.
        assert.equal(ev.payload.ip, c.ip, c.typed);
        assert.equal(ev.payload.ok, false, c.typed);
        continue;
      }
      const want = { ok: false, ip: c.ip, error: c.error };
      if (c.noTVThere) want.noTVThere = true;
      assert.deepEqual(ev.payload, want, c.ip);
      assert.equal(await w.helpWhat(), c.help, c.ip);
      assert.deepEqual(await noSDBLines(w), [], c.ip);
    }
    assert.equal(accepts(), waited, 'no typed form reached the TV');
    await w.shot('notv', 'typed-addresses');
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

// A TV in the services' namespace, on the computer's second network.
async function startOtherNetTV(...args) {
  const n = started++;
  const tv = new Sim(ENV.DORVEL_SVC_NS, [ENV.DORVEL_TVSIM, '--log', path.join(wizard.tmp, 'tv' + n + '.log'), ...args],
    path.join(wizard.tmp, 'tvsim' + n + '.out'));
  tvs.push(tv);
  return tv;
}

test('two networks: a TV on the second is found, or judged by the address on its network', async () => {
  await stopTVs();
  await startOtherNetTV('--listen', OTHER_NET_TV + ':26101', '--banner', 'device::QE55Q80', '--duid', '1.0#IKINCIAG0001');
  await waitForPort(OTHER_NET_TV, 26101);
  let w = await Wizard.open(browser, { viewport: LAPTOP });
  let es = eventStream();
  try {
    await w.walk(...GUIDE);
    const from = es.events.length;
    await w.tap('Yazıyı Gördüm');
    const scan = await es.next('scanResult', from);
    assert.deepEqual(scan.ev.payload, { localIp: SECOND_HOST, tvs: [{ ip: OTHER_NET_TV, banner: 'QE55Q80', duid: '1.0#IKINCIAG0001' }] });
    await w.waitForHeading("TV'niz bulundu", 30000);
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }

  // SDB shut there, the TV's Host PC IP this computer's address on that
  // network: right, though the first network's address differs.
  await stopTVs();
  await startOtherNetTV('--listen', '-', '--no-sdb', '--info', OTHER_NET_TV + ':8001', '--dev-ip', SECOND_HOST,
    '--tv-name', '[TV] Salon');
  await waitForPort(OTHER_NET_TV, 8001);
  w = await Wizard.open(browser, { viewport: LAPTOP });
  es = eventStream();
  try {
    await w.walk(...GUIDE);
    const scan = await search(w, es);
    assert.equal(scan.ev.payload.localIp, SECOND_HOST);
    assert.deepEqual(scan.ev.payload.tvsWithoutSDB, [{ ip: OTHER_NET_TV, name: '[TV] Salon', model: 'UE55TU8000',
      developerMode: true, developerIP: SECOND_HOST, hostIP: SECOND_HOST }]);
    assert.deepEqual((await noSDBLines(w)).map((l) => l.what),
      ['[TV] Salon — Developer mode açık, Host PC IP doğru; TV yine de bağlantı kabul etmiyor.']);
    // The page now names the address on the TV's network: the guide's
    // screens show it in the TV's boxes.
    await w.tap('Yeniden Başlatma Adımına Dön');
    assert.deepEqual(await w.ipBoxes(), SECOND_HOST.split('.'));
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }

  // The same TV typed after a search that found nothing: its answer names
  // the address on its network, and the guide's screens show that one.
  await stopTVs();
  await onPage(async (w, es) => {
    const scan = await search(w, es);
    // A TV answered on the second network in the searches before: that
    // network's address is shown first now.
    assert.equal(scan.ev.payload.localIp, SECOND_HOST);
    await startOtherNetTV('--listen', '-', '--no-sdb', '--info', OTHER_NET_TV + ':8001', '--dev-ip', SECOND_HOST,
      '--tv-name', '[TV] Salon');
    await waitForPort(OTHER_NET_TV, 8001);
    await w.tap("TV'nin IP Adresini Gir");
    await w.page.fill('#manualIp', OTHER_NET_TV);
    const from = es.events.length;
    await w.tap('Bağlan');
    const ev = (await es.next('tvConnected', from)).ev;
    assert.equal(ev.payload.tvWithoutSDB.hostIP, SECOND_HOST);
    await w.waitForHeading('TV bulunamadı');
    assert.deepEqual((await noSDBLines(w)).map((l) => l.what),
      ['[TV] Salon — Developer mode açık, Host PC IP doğru; TV yine de bağlantı kabul etmiyor.']);
    await w.tap('Yeniden Başlatma Adımına Dön');
    assert.deepEqual(await w.ipBoxes(), SECOND_HOST.split('.'));
  });

  // A TV on the first network set to this computer's address on the
  // second: wrong for the TV, but this computer's own, and said so.
  await stopTVs();
  await startInfoTV(TV, '--dev-ip', SECOND_HOST, '--tv-name', '[TV] Salon');
  await onPage(async (w, es) => {
    const scan = await search(w, es);
    assert.deepEqual(scan.ev.payload.tvsWithoutSDB, [{ ip: TV, name: '[TV] Salon', model: 'UE55TU8000',
      developerMode: true, developerIP: SECOND_HOST, hostIP: HOST, developerIPOfThisComputer: true }]);
    const lines = await noSDBLines(w);
    assert.deepEqual(lines.map((l) => l.what),
      ["[TV] Salon — Developer mode açık ama Host PC IP'de bu bilgisayarın diğer adresi yazılı: " + SECOND_HOST + '.']);
    assert.ok(lines[0].text.includes('TV bu bilgisayarı ' + HOST + " adresiyle görüyor. Host PC IP'ye " + HOST + ' yazın'),
      lines[0].text);
    assert.ok(!lines[0].text.includes('başka bir adres'), lines[0].text);
  });
});

test('a VPN that owns the default route: the LAN address is shown and searched', async () => {
  await stopTVs();
  await wizard.stop();
  // Like a full-tunnel VPN: a point-to-point tun link with a private
  // address and the default route.
  execFileSync('ip', ['tuntap', 'add', 'dev', 'dvvpn0', 'mode', 'tun']);
  try {
    execFileSync('ip', ['link', 'set', 'dvvpn0', 'up']);
    execFileSync('ip', ['addr', 'add', '10.20.0.5', 'peer', '10.20.0.1', 'dev', 'dvvpn0']);
    execFileSync('ip', ['route', 'add', 'default', 'dev', 'dvvpn0', 'src', '10.20.0.5']);
    wizard = await startWizard();
    const res = await get(BASE);
    assert.match(res.body.toString('utf8'), new RegExp('var HOST_IP = "' + HOST.replace(/\./g, '\\.') + '"'));
    await startSDBTV();
    const w = await Wizard.open(browser, { viewport: LAPTOP });
    const es = eventStream();
    try {
      await w.walk(...GUIDE);
      const from = es.events.length;
      await w.tap('Yazıyı Gördüm');
      const scan = await es.next('scanResult', from);
      assert.deepEqual(scan.ev.payload, { localIp: HOST, tvs: [{ ip: TV, banner: 'QE55Q80', duid: '1.0#NOTVDUID00001' }] });
      await w.waitForHeading("TV'niz bulundu", 30000);
      assert.ok(wizard.log().includes('host IP ' + HOST), 'started with the LAN address');
      w.assertClean();
    } finally {
      es.close();
      await w.close();
    }
    // A TV set to the tunnel's address (what the wizard once told users to
    // type): still wrong, but named as this computer's own.
    await stopTVs();
    await startInfoTV(TV, '--dev-ip', '10.20.0.5', '--tv-name', '[TV] Salon');
    await onPage(async (v, ves) => {
      const scan = await search(v, ves);
      assert.equal(scan.ev.payload.tvsWithoutSDB[0].developerIPOfThisComputer, true);
      assert.deepEqual((await noSDBLines(v)).map((l) => l.what),
        ["[TV] Salon — Developer mode açık ama Host PC IP'de bu bilgisayarın diğer adresi yazılı: 10.20.0.5."]);
    });
  } finally {
    execFileSync('ip', ['link', 'del', 'dvvpn0']);
    await stopTVs();
    await wizard.stop();
    wizard = await startWizard();
  }
});
