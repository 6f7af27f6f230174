// The whole walk in each browser engine (DORVEL_BROWSER_ENGINE: chromium,
// firefox, webkit; engines.js), through the real program: home.py runs this
// file in the simulated home network of the end-to-end suite, with the
// simulated TV and Samsung services. Guide, a real search, the found TV, a
// failing install with its help, then a good install with a real sign-in
// tab in the same browser and the page reloaded during the push, up to the
// done screen. Only what every engine does alike: real clicks and typing,
// the page's own clock (waits of real time over the click guard).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { BASE, SERVED, Sim, startWizard, waitForPort } = require('./harness');
const { engineName, launch, sleep } = require('./engines');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const SVC = ENV.DORVEL_SVC;
const PKI = ENV.DORVEL_PKI;
const DUID = '1.0#WALKTVDUID0001';
const LAPTOP = { width: 1280, height: 800 };
const ENGINE = engineName();

let wizard;
let browser;
let tv = null;
let svc = null;

async function startServices(...extra) {
  if (svc) await svc.stop();
  svc = new Sim(ENV.DORVEL_SVC_NS, [ENV.DORVEL_SAMSUNGSIM, '--listen', SVC + ':443',
    '--ca-cert', path.join(PKI, 'vd-ca.crt'), '--ca-key', path.join(PKI, 'vd-ca.key'),
    '--tls-ca-cert', path.join(PKI, 'https-ca.crt'), '--tls-ca-key', path.join(PKI, 'https-ca.key'),
    '--token', 'walk-token', '--user-id', 'walk-user', '--email', 'kullanici@example.com', ...extra],
  path.join(wizard.tmp, 'samsungsim.log'));
  await waitForPort(SVC, 443);
}

async function startTV(...extra) {
  if (tv) await tv.stop();
  tv = new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', TV + ':26101', '--log', path.join(wizard.tmp, 'tv.log'),
    '--banner', 'device::QE55Q80', '--duid', DUID, '--verify', '--ca', path.join(PKI, 'vd-root.crt'),
    '--device-duid', DUID, ...extra], path.join(wizard.tmp, 'tvsim.out'));
  await waitForPort(TV, 26101);
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_SAMSUNGSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_SVC']) {
    assert.ok(ENV[k], k + ' is set by home.py');
  }
  wizard = await startWizard();
  browser = await launch();
});

after(async () => {
  if (tv) await tv.stop();
  if (svc) await svc.stop();
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

// What the user sees of one screen.
function screen() {
  const text = (sel) => {
    const e = document.querySelector(sel);
    return e ? e.textContent : null;
  };
  return {
    heading: text('#stage h1'),
    body: text('#stage p'),
    what: text('#stage .help .what'),
    detail: text('#detailText'),
    buttons: [...document.querySelectorAll('#actions button')].map((b) => b.textContent),
  };
}

async function until(page, fn, arg, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    // A page that is loading again cannot answer for a moment.
    if (await page.evaluate(fn, arg).catch(() => false)) return;
    if (Date.now() > deadline) {
      const s = await page.evaluate(screen).catch((e) => e.message);
      let log = '';
      try { log = fs.readFileSync(path.join(wizard.tmp, 'dorvel-tv-kurulum.log'), 'utf8').slice(-4000); } catch (_) { /* none yet */ }
      throw new Error(ENGINE + ': timed out waiting for ' + fn.toString() + '; the screen: ' + JSON.stringify(s) +
        '\nthe program\'s log:\n' + log);
    }
    await sleep(50);
  }
}

function heading(page, title, timeout) {
  return until(page, (t) => {
    const h = document.querySelector('#stage h1');
    return h !== null && h.textContent === t;
  }, title, timeout);
}

// A user's click, after the page's guard against double clicks (500 ms
// after a screen is drawn) has passed.
async function tap(page, label) {
  await sleep(600);
  await page.clickButton(label);
}

function openedCount() {
  return wizard.opened().split('\n').filter(Boolean).length;
}

// The sign-in address the program handed to the system's opener after
// `before` addresses.
async function signInAddress(before) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const url = wizard.opened().split('\n').filter(Boolean).slice(before).find((u) => u.startsWith('https://'));
    if (url) return url;
    if (Date.now() > deadline) throw new Error('no sign-in page opened: ' + wizard.opened());
    await sleep(50);
  }
}

// Signs in as a user does, in a tab of its own in the same browser: the
// simulated account page's form, whose answer sends the tab to the
// program's callback. The tab stays open, as a user leaves it (closing a
// window ends WebKitGTK's WebDriver session now and then).
async function signInTab(before) {
  const url = await signInAddress(before);
  const tab = await browser.newPage(LAPTOP);
  await tab.goto(url);
  await until(tab, () => document.querySelector('input[type=password]') !== null);
  await tab.type('input[type=email]', 'kullanici@example.com');
  await tab.type('input[type=password]', 'parola');
  await tab.click('button[type=submit]');
  await until(tab, () => location.port === '4794' && document.readyState === 'complete');
}

test(ENGINE + ': guide, search, a failing and a good install with a sign-in tab, a reload during the push', async () => {
  await startServices('--distributors', '500');
  await startTV('--delay', 'push:4000');
  const page = await browser.newPage(LAPTOP);
  try {
    await page.goto(BASE);
    await heading(page, "Dorvel'i Samsung TV'nize kuralım");
    let s = await page.evaluate(screen);
    assert.equal(s.body, SERVED.welcome);
    assert.deepEqual(s.buttons, ['Başla']);

    // The guide, then a real search that finds the simulated TV.
    const guide = [
      ['Başla', "TV'de Uygulamalar (Apps) sekmesini açın"],
      ['İleri', 'Uygulama Ayarları (App Settings) bölümüne girin'],
      ['İleri', 'Kumandanız hangisi?'],
      ['Rakamlı Kumanda', "Kumandada 1 2 3 4 5'e basın"],
      ['Pencere Açıldı', "Developer mode'u On'a getirin"],
      ['İleri', "Host PC IP'ye bu sayıları yazın"],
      ['İleri', 'Şimdi alttaki OK düğmesine basın'],
      ['TV Açıldı', 'Ayar tuttu mu? Kontrol edelim'],
    ];
    for (const [label, next] of guide) {
      await tap(page, label);
      await heading(page, next);
    }
    await tap(page, 'Yazıyı Gördüm');
    await heading(page, "TV'niz bulundu", 60000);

    // The certificate service fails: the help says so, with the
    // program's own message in the details.
    let before = openedCount();
    await tap(page, 'Giriş Yap ve Kur');
    await signInTab(before);
    await heading(page, 'Kurulum tamamlanamadı', 60000);
    s = await page.evaluate(screen);
    assert.equal(s.what, "Samsung'un izin (sertifika) sunucusu şu an hizmet vermiyor.");
    assert.match(s.detail, /^Samsung sertifika sunucusu hatası \(HTTP 500\)/);

    // Again with the services well: the install runs; the page is reloaded
    // while the TV holds the push, and the install still ends on the done
    // screen.
    await startServices();
    await tap(page, 'Tekrar Dene');
    await heading(page, "TV'niz bulundu");
    before = openedCount();
    await tap(page, 'Giriş Yap ve Kur');
    await signInTab(before);
    const log = path.join(wizard.tmp, 'tv.log');
    const deadline = Date.now() + 60000;
    while (!(fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('DELAY push'))) {
      if (Date.now() > deadline) throw new Error('the push never began: ' + (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''));
      await sleep(50);
    }
    await page.reload();
    await heading(page, 'Dorvel kuruldu', 60000);
    s = await page.evaluate(screen);
    assert.ok(s.body.startsWith("Dorvel TV'nize kuruldu ve açıldı."), s.body);
    assert.deepEqual(await page.problems(), [], ENGINE + ': the page reported problems');
  } finally {
    await page.close();
  }
});
