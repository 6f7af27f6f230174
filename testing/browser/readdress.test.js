// A wizard started before the computer had an address, and a computer that
// moves to another address while the page is open: home.py runs this file
// in the simulated home network, and the test takes the computer's
// addresses away before the program starts. The addresses are read again
// at every page load and every search.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { BASE, Sim, Wizard, eventStream, get, launchBrowser, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const HOST = ENV.DORVEL_HOST_IP;
const MOVED = HOST.replace(/\.\d+$/, '.11');
const SECOND = '192.168.78.1';
const LAPTOP = { width: 1280, height: 650 };

let wizard;
let browser;
let tv;
let devices = {};

// The interface that holds `address` in this (the computer's) namespace.
function deviceOf(address) {
  const line = execFileSync('ip', ['-o', '-4', 'addr', 'show'], { encoding: 'utf8' }).split('\n')
    .find((l) => l.includes(' ' + address + '/'));
  assert.ok(line, address + ' is on an interface');
  return line.split(/\s+/)[1];
}

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

function scans() {
  const es = eventStream();
  return {
    close: es.close,
    async next(from) { return (await es.next('scanResult', from, 60000)).payload; },
    get length() { return es.events.length; },
  };
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_TV_NS', 'DORVEL_LAN_TV', 'DORVEL_HOST_IP']) assert.ok(ENV[k], k + ' is set by home.py');
  devices = { lan: deviceOf(HOST), second: deviceOf(SECOND) };
  // As a computer whose Wi-Fi has no address yet.
  ip('addr', 'del', HOST + '/24', 'dev', devices.lan);
  ip('addr', 'del', SECOND + '/24', 'dev', devices.second);
  wizard = await startWizard();
  browser = await launchBrowser();
  tv = new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', TV + ':26101', '--log', path.join(wizard.tmp, 'tv.log'),
    '--banner', 'device::QE55Q80', '--duid', '1.0#READDRESS0001'], path.join(wizard.tmp, 'tvsim.out'));
  await waitForPort(TV, 26101).catch(() => {});
});

after(async () => {
  if (tv) await tv.stop();
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

test('started with no address, the wizard finds the TV once the address comes', async () => {
  assert.match(wizard.log(), /Dorvel TV Kurulum started, host IP \n/);
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = scans();
  try {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri');
    assert.ok((await w.body()).startsWith('Dört kutuya sırayla şu sayıları yazın: —.'));
    await w.walk('İleri', 'TV Açıldı');
    let from = es.length;
    await w.tap('Yazıyı Gördüm');
    let scan = await es.next(from);
    assert.deepEqual(scan, { localIp: '', tvs: [] });
    await w.waitForHeading('TV bulunamadı', 30000);

    // The Wi-Fi gets its address while the page is open.
    ip('addr', 'add', HOST + '/24', 'dev', devices.lan);
    from = es.length;
    await w.tap('Tekrar Dene');
    scan = await es.next(from);
    assert.equal(scan.localIp, HOST);
    assert.deepEqual(scan.tvs.map((t) => t.ip), [TV]);
    await w.waitForHeading("TV'niz bulundu", 30000);
    assert.equal(await w.page.evaluate(() => window.DorvelInstallerBridge.getDeviceWifiIp()), HOST,
      'the bridge gives the current address');

    // A page loaded now is served the address too.
    const page = (await get(BASE)).body.toString('utf8');
    assert.ok(page.includes('var HOST_IP = "' + HOST + '", TOKEN = "'));

    // The computer moves to another address: the next search shows it,
    // and so do the guide's screens on this page.
    ip('addr', 'del', HOST + '/24', 'dev', devices.lan);
    ip('addr', 'add', MOVED + '/24', 'dev', devices.lan);
    await w.back();
    from = es.length;
    await w.tap('Yazıyı Gördüm');
    scan = await es.next(from);
    assert.equal(scan.localIp, MOVED);
    await w.waitForHeading("TV'niz bulundu", 30000);
    await w.back();
    await w.back();
    await w.back();
    assert.ok((await w.body()).startsWith('Dört kutuya sırayla şu sayıları yazın: ' + MOVED.split('.').join(' · ') + '.'), await w.body());
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});
