// Several TVs and several tabs, through the real program: home.py runs this
// file in the simulated home network of the end-to-end suite. Two or three
// simulated TVs in Developer Mode answer the search; the page lists them,
// picks none itself, and the install (sign-in, certificate, push) goes to
// the TV the user picked, whose check of the package proves that the
// certificate names its DUID. Two tabs that connect while the program's
// connect workers are busy each get their answer.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { BASE, Sim, Wizard, eventStream, fetchOnce, get, launchBrowser, sleep, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const SVC = ENV.DORVEL_SVC;
const PKI = ENV.DORVEL_PKI;
const LAPTOP = { width: 1280, height: 650 };
const GUIDE = ['Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı'];
const net24 = TV.replace(/\d+$/, '');
// The TVs of the house, in address order; the first `count` are switched on.
const HOUSE = [
  { ip: TV, name: '[TV] Salon', model: 'QE55Q80', duid: '1.0#SALONTVDUID01' },
  { ip: net24 + '21', name: '[TV] Mutfak', model: 'UE43TU7000', duid: '1.0#MUTFAKDUID002' },
  // A TV that does not say its name on its info endpoint: named by its model.
  { ip: net24 + '22', name: '', model: 'UE50AU8000', duid: '1.0#YATAKDUID0003' },
];
// An address in the TV's network where packets to the SDB port are dropped
// (nftables, inside this namespace): a connect there holds a worker until
// its connect timeout.
const SILENT = net24 + '99';

let wizard;
let browser;
let svc = null;
let tvs = [];
let started = 0;

function tvDev() {
  return execFileSync('ip', ['-n', ENV.DORVEL_TV_NS, '-o', '-4', 'addr', 'show'], { encoding: 'utf8' })
    .split('\n').find((l) => l.includes(' ' + TV + '/')).split(/\s+/)[1];
}

async function startTVs(count) {
  await stopTVs();
  for (const t of HOUSE.slice(0, count)) {
    const n = started++;
    const log = path.join(wizard.tmp, 'tv' + n + '.log');
    const info = ['--info', t.ip + ':8001', '--model', t.model, ...(t.name ? ['--tv-name', t.name] : ['--tv-name', ''])];
    tvs.push({ ...t, log, sim: new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', t.ip + ':26101', '--log', log,
      '--banner', 'device::' + t.model + '::0', '--duid', t.duid, '--verify', '--ca', path.join(PKI, 'vd-root.crt'),
      '--device-duid', t.duid, ...info], path.join(wizard.tmp, 'tvsim' + n + '.out')) });
    await waitForPort(t.ip, 26101);
    await waitForPort(t.ip, 8001);
  }
}

async function stopTVs() {
  for (const t of tvs) await t.sim.stop();
  tvs = [];
}

function tvLog(t) { return fs.existsSync(t.log) ? fs.readFileSync(t.log, 'utf8') : ''; }

function openedCount() { return wizard.opened().split('\n').filter(Boolean).length; }

// Plays the browser: signs in on the simulated account page and brings its
// redirect back to the program's callback.
async function signIn(openedBefore) {
  const deadline = Date.now() + 15000;
  let url;
  while (!url) {
    url = wizard.opened().split('\n').filter(Boolean).slice(openedBefore).find((u) => u.startsWith('https://'));
    if (!url) {
      if (Date.now() > deadline) throw new Error('no sign-in page opened: ' + wizard.opened());
      await sleep(50);
    }
  }
  const page = await fetchOnce(https, url + '&signin=1', { rejectUnauthorized: false });
  assert.equal(page.statusCode, 302, 'the simulated sign-in redirects');
  await fetchOnce(http, page.headers.location);
}

// A command posted as a page's bridge posts it, from a tab named `page`.
async function post(pathName, body, page) {
  const token = /TOKEN = "([0-9a-f]+)"/.exec((await get(BASE)).body.toString('utf8'))[1];
  const data = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: 47940, path: pathName, method: 'POST', headers: {
      Host: '127.0.0.1:47940', 'X-Dorvel-Token': token, 'X-Dorvel-Page': page, 'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(data),
    } }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    req.end(data);
  });
}

function nft(...args) {
  execFileSync('nft', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_SAMSUNGSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_SVC']) {
    assert.ok(ENV[k], k + ' is set by home.py');
  }
  wizard = await startWizard();
  browser = await launchBrowser();
  const dev = tvDev();
  for (const t of HOUSE.slice(1)) execFileSync('ip', ['-n', ENV.DORVEL_TV_NS, 'addr', 'add', t.ip + '/24', 'dev', dev]);
  svc = new Sim(ENV.DORVEL_SVC_NS, [ENV.DORVEL_SAMSUNGSIM, '--listen', SVC + ':443',
    '--ca-cert', path.join(PKI, 'vd-ca.crt'), '--ca-key', path.join(PKI, 'vd-ca.key'),
    '--tls-ca-cert', path.join(PKI, 'https-ca.crt'), '--tls-ca-key', path.join(PKI, 'https-ca.key')],
  path.join(wizard.tmp, 'samsungsim.log'));
  await waitForPort(SVC, 443);
});

after(async () => {
  await stopTVs();
  if (svc) await svc.stop();
  try { nft('delete', 'table', 'ip', 'dorvelsilent'); } catch (_) { /* not there */ }
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

// The ready TVs the page lists: the label and the line below it, and the
// button's classes (none looks chosen).
function listed(w) {
  return w.page.$$eval('#actions button.tv', (bs) => bs.map((b) => ({
    name: b.querySelector('.tvname').textContent, where: b.querySelector('.tvwhere').textContent, cls: b.className,
  })));
}

function shownAs(t) {
  return t.name ? { name: t.name, where: t.model + ' · ' + t.ip } : { name: t.model, where: t.ip };
}

for (const count of [2, 3]) {
  test(count + ' ready TVs: listed, none picked, and the install goes to the one picked', async () => {
    await startTVs(count);
    const pick = tvs[count - 1];
    const w = await Wizard.open(browser, { viewport: LAPTOP });
    // A page opened minutes after the install before shows that install's end.
    await w.toWelcome();
    const es = eventStream();
    try {
      await w.walk(...GUIDE);
      let from = es.events.length;
      await w.tap('Yazıyı Gördüm');
      const scan = await es.next('scanResult', from, 60000);
      assert.deepEqual(scan.payload.tvs.map((t) => [t.ip, t.banner, t.duid, t.name]).sort(),
        tvs.map((t) => (t.name ? [t.ip, t.model, t.duid, t.name] : [t.ip, t.model, t.duid, undefined])).sort(),
        'each TV with its name where it said one');
      await w.waitForHeading("Hangi TV'ye kuralım?", 20000);
      const list = await listed(w);
      assert.deepEqual(list.map((l) => ({ name: l.name, where: l.where })).sort((a, b) => a.where.localeCompare(b.where)),
        tvs.map(shownAs).sort((a, b) => a.where.localeCompare(b.where)));
      assert.ok(list.every((l) => l.cls === 'btn alt tv'), 'none looks chosen: ' + JSON.stringify(list));
      assert.deepEqual((await w.labels()).slice(count), ['‹ Geri', 'Başka Bir TV'], 'no install button before a pick');
      await w.shot('several', 'pick-' + count);

      await w.page.clock.fastForward(600);
      await w.page.locator('#actions button.tv', { hasText: pick.ip }).click();
      await w.waitForHeading("TV'niz bulundu");
      const card = shownAs(pick);
      assert.equal(await w.page.textContent('#stage .tvcard'), card.name + card.where);
      await w.shot('several', 'found-' + count);

      from = es.events.length;
      const opened = openedCount();
      await w.tap('Giriş Yap ve Kur');
      await signIn(opened);
      const done = await es.next('installSuccess', from, 180000);
      assert.equal(done.payload.ip, pick.ip);
      assert.equal(done.payload.duid, pick.duid);
      await w.waitForHeading('Dorvel kuruldu', 20000);

      // The picked TV checked the package, its certificate naming its DUID;
      // no other TV was sent anything to install.
      const mine = tvLog(pick);
      assert.match(mine, / VERIFY ok/);
      assert.match(mine, / INSTALL-RESULT ok/);
      for (const t of tvs.filter((x) => x !== pick)) {
        const log = tvLog(t);
        assert.ok(!/ SYNC SEND | INSTALL /.test(log), t.ip + ' was sent a package');
      }

      await w.tap('Kapat');
      assert.equal(await w.heading(), 'Kurulum bitti');
      assert.deepEqual(await w.labels(), ["Başka Bir TV'ye Kur"]);
      w.assertClean();
    } finally {
      es.close();
      await w.close();
    }
  });
}

// Tab A's connect waits for a worker while four connects hold them; tab B's
// connect takes its place. A is answered at once and says why; B's connect
// runs once a worker is free and finds its TV.
test('two tabs\' connects while the workers are busy: each tab gets its answer', async () => {
  await startTVs(2);
  nft('add', 'table', 'ip', 'dorvelsilent');
  nft('add', 'chain', 'ip', 'dorvelsilent', 'out', '{ type filter hook output priority 0; }');
  nft('add', 'rule', 'ip', 'dorvelsilent', 'out', 'ip', 'daddr', SILENT, 'tcp', 'dport', '26101', 'drop');
  const a = await Wizard.open(browser, { viewport: LAPTOP });
  const b = await Wizard.open(browser, { viewport: LAPTOP });
  await a.toWelcome();
  await b.toWelcome();
  const es = eventStream();
  try {
    // Both tabs search, find the two TVs and go on to type an address.
    for (const w of [a, b]) {
      await w.walk(...GUIDE, 'Yazıyı Gördüm');
      await w.waitForHeading("Hangi TV'ye kuralım?", 60000);
      await w.tap('Başka Bir TV');
      assert.equal(await w.heading(), "TV'nin IP adresi");
    }
    const from = es.events.length;
    // One at a time: a connect that finds the one before it still waiting
    // for a worker would take its place instead of a worker of its own.
    for (let i = 0; i < 4; i++) {
      assert.equal(await post('/api/connect', { ip: SILENT }, 'filler' + i), 204);
      await sleep(150);
    }
    await a.page.fill('#manualIp', tvs[0].ip);
    await a.tap('Bağlan');
    await sleep(200);
    await b.page.fill('#manualIp', tvs[1].ip);
    await b.tap('Bağlan');

    await a.waitForHeading('TV bulunamadı', 3000);
    assert.equal(await a.helpWhat(), 'Dorvel TV Kurulum aynı anda başka bir bağlantıyla meşguldü.');
    assert.equal(await a.detail(),
      'Bu bağlantı isteğinin yerini daha yeni bir istek aldı (başka bir sekmeden olabilir); biraz sonra tekrar deneyin.');
    assert.equal(await b.heading(), "TV'ye bağlanılıyor", 'B waits for its own answer');
    await a.shot('several', 'connect-replaced');

    await b.waitForHeading("TV'niz bulundu", 20000);
    assert.equal(await b.page.textContent('#stage .tvcard'), tvs[1].name + tvs[1].model + ' · ' + tvs[1].ip);
    // The replaced answer went to A alone: B's stream and the stream beside
    // the pages never saw it.
    const answers = es.events.slice(from).filter((e) => e.event === 'tvConnected');
    assert.ok(answers.some((e) => e.payload.ip === tvs[1].ip && e.payload.ok === true), JSON.stringify(answers));
    assert.ok(!answers.some((e) => e.payload.ip === tvs[0].ip), JSON.stringify(answers));
    a.assertClean();
    b.assertClean();
  } finally {
    try { nft('delete', 'table', 'ip', 'dorvelsilent'); } catch (_) { /* gone */ }
    es.close();
    await a.close();
    await b.close();
  }
});
