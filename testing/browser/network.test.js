// The network traps a user cannot see, through the real program: home.py
// runs this file in the simulated home network of the end-to-end suite.
// A TV asleep, a TV that answers late, addresses typed as people type
// them, a VPN that takes the home network into its tunnel, and a search
// where only one device (the router, as behind a guest network) answers.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { Sim, Wizard, eventStream, launchBrowser, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const HOST = ENV.DORVEL_HOST_IP;
const LAPTOP = { width: 1280, height: 650 };
const GUIDE = ['Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı'];
const TUNNEL = 'dvn' + (process.pid % 100000);

let wizard;
let browser;
let tvs = [];
let started = 0;

function tvLog(n) { return path.join(wizard.tmp, 'tv' + n + '.log'); }

// A TV on TV with SDB shut, answering on its info endpoint.
async function startInfoTV(...extra) {
  const n = started++;
  tvs.push(new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', '-', '--no-sdb', '--info', TV + ':8001',
    '--log', tvLog(n), ...extra], path.join(wizard.tmp, 'tvsim' + n + '.out')));
  await waitForPort(TV, 8001);
}

// A TV in Developer Mode on TV; returns its log file.
async function startSDBTV() {
  const n = started++;
  tvs.push(new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', TV + ':26101', '--log', tvLog(n),
    '--banner', 'device::QE55Q80', '--duid', '1.0#NETWORKDUID01'], path.join(wizard.tmp, 'tvsim' + n + '.out')));
  await waitForPort(TV, 26101);
  return tvLog(n);
}

async function stopTVs() {
  for (const tv of tvs) await tv.stop();
  tvs = [];
}

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

function nft(...args) {
  execFileSync('nft', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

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

async function search(w, es, heading = 'TV bulunamadı') {
  const from = es.events.length;
  await w.tap(w.searched ? 'Tekrar Dene' : 'Yazıyı Gördüm');
  w.searched = true;
  const scan = await es.next('scanResult', from);
  await w.waitForHeading(heading, 30000);
  return scan;
}

async function typed(w, es, address, heading = 'TV bulunamadı') {
  if ((await w.heading()) !== "TV'nin IP adresi") await w.tap("TV'nin IP Adresini Gir");
  await w.page.fill('#manualIp', address);
  const hint = await w.page.textContent('#manualDial');
  const from = es.events.length;
  await w.tap('Bağlan');
  const ev = await es.next('tvConnected', from, 30000);
  await w.waitForHeading(heading, 30000);
  return { ev, hint };
}

function lines(w) {
  return w.page.$$eval('#stage .notv', (ls) => ls.map((l) => l.textContent));
}

function stageText(w) { return w.page.textContent('#stage'); }

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_HOST_IP']) assert.ok(ENV[k], k + ' is set by home.py');
  wizard = await startWizard();
  browser = await launchBrowser();
});

after(async () => {
  await stopTVs();
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

test('a TV in standby is told to wake, not to be unplugged', async () => {
  await stopTVs();
  await startInfoTV('--dev-ip', HOST, '--power-state', 'standby', '--tv-name', '[TV] Salon');
  await onPage(async (w, es) => {
    const scan = await search(w, es);
    assert.equal(scan.payload.tvsWithoutSDB.length, 1);
    assert.equal(scan.payload.tvsWithoutSDB[0].standby, true);
    assert.deepEqual(await lines(w), ["[TV] Salon — TV uyku modunda (ekranı kapalı).TV'yi kumandayla uyandırın; ekranı açılınca “Tekrar Dene” düğmesini tıklayın."]);
    assert.ok(!(await stageText(w)).includes('fişten'), 'no unplugging advice');
    await w.shot('network', 'standby');
  });
});

test('a typed address whose info answer comes after 3 s is judged by it', async () => {
  await stopTVs();
  await startInfoTV('--dev-mode', '0', '--info-delay', '3000', '--tv-name', '[TV] Yavaş');
  await onPage(async (w, es) => {
    await search(w, es);
    const { ev } = await typed(w, es, TV);
    assert.equal(ev.payload.ok, false);
    assert.ok(!ev.payload.noTVThere, 'a late answer is an answer');
    assert.equal(ev.payload.tvWithoutSDB.developerMode, false);
    assert.deepEqual((await lines(w)).map((l) => l.split(' — ')[0]), ['[TV] Yavaş']);
    assert.ok((await lines(w))[0].includes('Developer mode kapalı.'));
  });
});

test('addresses as people type them reach the TV, and only it', async () => {
  await stopTVs();
  const parts = TV.split('.');
  const wide = (s) => s.replace(/[0-9.,:]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 0xfee0));
  const forms = [parts.join(','), wide(TV), 'http://' + TV + ':8001', TV + ':26101', ' ' + parts.slice(0, 3).join('.') + '. ' + parts[3] + ' ',
    wide(parts.join(',')) + wide(':26101')];
  await onPage(async (w, es) => {
    await search(w, es);
    const log = await startSDBTV();
    for (const [i, form] of forms.entries()) {
      // Back from "TV'niz bulundu" to the field.
      if (i) await w.back();
      const { ev, hint } = await typed(w, es, form, "TV'niz bulundu");
      assert.equal(hint, 'Bağlanılacak adres: ' + TV, form);
      assert.equal(ev.payload.ok, true, form);
      assert.equal(ev.payload.ip, TV, form);
    }
    // An IPv6 address has a word of its own, under the field and after it.
    await w.back();
    const before = fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(' ACCEPT ')).length;
    const { ev, hint } = await typed(w, es, 'fe80::1c2b:3aff:fe4d:5e6f');
    assert.match(hint, /^Bu bir IPv6 adresi\. TV'nin IPv4 adresini yazın/);
    assert.equal(ev.payload.ipv6, true);
    assert.equal(await w.helpWhat(), "Yazılan adres bir IPv6 adresi; TV'ye IPv4 adresiyle bağlanılır.");
    const after = fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes(' ACCEPT ')).length;
    assert.equal(after, before, 'nothing was dialled');
    await w.shot('network', 'ipv6');
  });
});

test('a VPN that takes the home network into its tunnel is named', async () => {
  await stopTVs();
  await startSDBTV();
  ip('tuntap', 'add', 'dev', TUNNEL, 'mode', 'tun');
  try {
    ip('link', 'set', TUNNEL, 'up');
    ip('addr', 'add', '10.20.0.5', 'peer', '10.20.0.1', 'dev', TUNNEL);
    const net = TV.replace(/\.\d+$/, '.0');
    const half = TV.replace(/\.\d+$/, '.128');
    ip('route', 'add', net + '/25', 'dev', TUNNEL, 'src', '10.20.0.5');
    ip('route', 'add', half + '/25', 'dev', TUNNEL, 'src', '10.20.0.5');
    await onPage(async (w, es) => {
      const scan = await search(w, es);
      assert.equal(scan.payload.vpnOnLAN, true);
      assert.equal(await w.helpWhat(),
        "Bu bilgisayarda bir VPN açık ve ev ağına giden bağlantıyı kendi üzerinden geçiriyor; bu yüzden TV'ye ulaşılamıyor.");
      assert.ok((await stageText(w)).includes('kapatın ya da duraklatın'));
      await w.shot('network', 'vpn');
      const { ev } = await typed(w, es, TV);
      assert.equal(ev.payload.vpnOnLAN, true, 'a typed address behind the tunnel too');
      // The VPN paused: the same page finds the TV.
      ip('link', 'del', TUNNEL);
      await w.tap('Tekrar Dene');
      await w.waitForHeading("TV'niz bulundu", 30000);
    });
  } finally {
    try { execFileSync('ip', ['link', 'del', TUNNEL], { stdio: 'ignore' }); } catch (_) { /* already gone */ }
  }
});

test('only the router answered: the guest-network line', async () => {
  await stopTVs();
  // Nothing on the second network answers; on the first, only the TV's
  // namespace refuses (as a router does), with no TV running.
  nft('add', 'table', 'ip', 'dorvelguest');
  nft('add', 'chain', 'ip', 'dorvelguest', 'out', '{ type filter hook output priority 0; }');
  nft('add', 'rule', 'ip', 'dorvelguest', 'out', 'ip', 'daddr', '192.168.78.0/24', 'drop');
  try {
    await onPage(async (w, es) => {
      const scan = await search(w, es);
      assert.equal(scan.payload.onlyRouterAnswered, true);
      const body = await w.body();
      assert.ok(body.includes('Aramada yalnızca modem (router) yanıt verdi.'), body);
      assert.ok(body.includes('“AP isolation” (istemci yalıtımı)'), body);
      await w.shot('network', 'guest');
    });
  } finally {
    nft('delete', 'table', 'ip', 'dorvelguest');
  }
  // With two devices answering, no such line.
  await onPage(async (w, es) => {
    const scan = await search(w, es);
    assert.ok(!('onlyRouterAnswered' in scan.payload));
    assert.ok(!(await w.body()).includes('modem (router)'));
  });
});
