// The install off the happy path, through the real program: home.py runs
// this file in the simulated home network of the end-to-end suite, where
// the wizard finds the simulated TV and signs in at the simulated Samsung
// services. A sign-in that does not come back can be opened again or given
// up; a page that opens while an install runs, or soon after it ended,
// shows that install; the clock countdown's retry needs an open page.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { Sim, Wizard, fetchOnce, launchBrowser, sleep, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const SVC = ENV.DORVEL_SVC;
const PKI = ENV.DORVEL_PKI;
const DUID = '1.0#STATETVDUID001';
const LAPTOP = { width: 1280, height: 650 };
const TO_FOUND = ['Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
  'Yazıyı Gördüm'];
const CLOCK_TEXT = "TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın.";

let wizard;
let browser;
let tv = null;
let svc = null;

async function startServices() {
  if (svc) await svc.stop();
  svc = new Sim(ENV.DORVEL_SVC_NS, [ENV.DORVEL_SAMSUNGSIM, '--listen', SVC + ':443',
    '--ca-cert', path.join(PKI, 'vd-ca.crt'), '--ca-key', path.join(PKI, 'vd-ca.key'),
    '--tls-ca-cert', path.join(PKI, 'https-ca.crt'), '--tls-ca-key', path.join(PKI, 'https-ca.key'),
    '--token', 'state-access-token', '--user-id', 'state-user', '--email', 'kullanici@example.com'],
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

function tvLog() {
  const p = path.join(wizard.tmp, 'tv.log');
  return fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : '';
}

function openedPages() {
  return wizard.opened().split('\n').filter((u) => u.startsWith('https://'));
}

async function waitFor(cond, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error('timed out: ' + what);
    await sleep(25);
  }
}

// Plays the browser on the sign-in page opened last: signs in at the
// simulated account service and brings its redirect back.
async function signIn() {
  const url = openedPages().pop();
  const page = await fetchOnce(https, url + '&signin=1', { rejectUnauthorized: false });
  assert.equal(page.statusCode, 302, 'the simulated sign-in redirects');
  await fetchOnce(http, page.headers.location);
}

// Whether anything accepts on the sign-in callback port.
function listening(port = 4794) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

async function progressText(w) {
  return w.page.evaluate(() => {
    const t = document.querySelector('#progressText');
    return t ? t.textContent : null;
  });
}

// From a fresh page to "TV'niz bulundu". Within minutes of an earlier
// install's end the page opens on that install's outcome.
async function toFound(w) {
  await w.toWelcome();
  await w.walk(...TO_FOUND);
  await w.waitForHeading("TV'niz bulundu", 30000);
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_SAMSUNGSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_SVC']) {
    assert.ok(ENV[k], k + ' is set by home.py');
  }
  wizard = await startWizard();
  browser = await launchBrowser();
  await startServices();
});

after(async () => {
  if (tv) await tv.stop();
  if (svc) await svc.stop();
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

test('the sign-in wait: opened again, a hint after two minutes, Vazgeç, then an install that runs through', async () => {
  await startTV();
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  try {
    await toFound(w);
    const before = openedPages().length;
    await w.tap('Giriş Yap ve Kur');
    await w.waitForHeading('Samsung girişi bekleniyor');
    assert.deepEqual(await w.labels(), ['Giriş Sayfasını Yeniden Aç', 'Vazgeç']);
    assert.equal(await progressText(w), 'Açılan sekmede Samsung hesabınızla giriş yapın, sonra bu sekmeye dönün.');
    assert.equal(await w.note(), null, 'no hint yet');
    await waitFor(() => openedPages().length === before + 1, 'the sign-in page opened');
    await waitFor(listening, 'the callback listener');

    await w.tap('Giriş Sayfasını Yeniden Aç');
    await waitFor(() => openedPages().length === before + 2, 'the sign-in page opened again');
    const pages = openedPages();
    assert.equal(pages[pages.length - 1], pages[pages.length - 2], 'the same sign-in address');

    // Two minutes on, the page says what usually went wrong.
    await w.page.clock.fastForward(120000);
    await w.until(() => {
      const n = document.querySelector('#stage .note');
      return n !== null && n.textContent.includes('Hesap oluştur');
    });
    const hint = await w.note();
    assert.ok(hint.includes('giriş sekmesi kapanmıştır') && hint.includes('Samsung hesabı yoktur'), hint);
    await w.shot('install-state', 'signin-wait-hint');

    // A second tab that opens now shows the same wait.
    const other = await Wizard.open(browser, { viewport: LAPTOP });
    try {
      await other.waitForHeading('Samsung girişi bekleniyor');
      assert.deepEqual(await other.labels(), ['Giriş Sayfasını Yeniden Aç', 'Vazgeç']);

      await w.tap('Vazgeç');
      const asked = Date.now();
      await waitFor(async () => !(await listening()), 'the callback listener closed', 1000);
      assert.ok(Date.now() - asked < 1000);
      await w.waitForHeading("TV'niz bulundu");
      await other.waitForHeading("TV'niz bulundu");
      other.assertClean();
    } finally {
      await other.close();
    }
    assert.match(wizard.log(), /event installError map\[message:Kurulumdan vazgeçildi; [^\]]*stage:cancelled\]/);

    // The next install starts from the beginning and runs through.
    await w.tap('Giriş Yap ve Kur');
    await w.waitForHeading('Samsung girişi bekleniyor');
    await waitFor(() => openedPages().length === before + 3, 'a new sign-in page');
    await signIn();
    await w.waitForHeading('Dorvel kuruldu', 120000);

    // A reload after the end shows the end, not the welcome.
    await w.page.reload();
    await w.waitForHeading('Dorvel kuruldu');
    w.assertClean();
  } finally {
    await w.close();
  }
});

test('a reload and a new tab during the push show the install at once', async () => {
  await startTV('--delay', 'push:6000');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  try {
    // The install of the test before ended moments ago: a new page opens on its end.
    await w.waitForHeading('Dorvel kuruldu');
    await toFound(w);
    await w.tap('Giriş Yap ve Kur');
    await w.waitForHeading('Samsung girişi bekleniyor');
    await waitFor(listening, 'the callback listener');
    await signIn();
    await w.until(() => document.querySelector('#progressText').textContent === "Uygulama TV'ye gönderiliyor", undefined,
      60000);
    await w.page.reload();
    await w.waitForHeading('Kuruluyor', 3000);
    assert.equal(await progressText(w), "Uygulama TV'ye gönderiliyor");
    const width = await w.page.evaluate(() => parseFloat(document.querySelector('#progressFill').style.width));
    assert.ok(width >= 52, 'the bar stands where the push is: ' + width);
    assert.deepEqual(await w.labels(), [], 'no way out of a push half-way');

    const other = await Wizard.open(browser, { viewport: LAPTOP });
    try {
      await other.waitForHeading('Kuruluyor', 3000);
      await w.waitForHeading('Dorvel kuruldu', 120000);
      await other.waitForHeading('Dorvel kuruldu', 20000);
      other.assertClean();
    } finally {
      await other.close();
    }
    w.assertClean();
  } finally {
    await w.close();
  }
});

// The TV's clock is a little behind the new certificate: the install is
// tried again after the countdown (home.py makes it 8 s), but only for an
// open page.
test('a reload during the clock countdown shows it; with every tab closed the retry is dropped', async () => {
  await startTV('--install-fails', '<-7>', '--install-fails-times', '1');
  let w = await Wizard.open(browser, { viewport: LAPTOP });
  try {
    await toFound(w);
    await w.tap('Giriş Yap ve Kur');
    await w.waitForHeading('Samsung girişi bekleniyor');
    await waitFor(listening, 'the callback listener');
    await signIn();
    await w.until(() => document.querySelector('#countdown') && document.querySelector('#countdown').textContent !== '',
      undefined, 60000);
    await w.page.reload();
    await w.waitForHeading('Kuruluyor', 3000);
    assert.equal(await progressText(w), CLOCK_TEXT);
    const left = await w.page.textContent('#countdown');
    assert.match(left, /^0:0[1-8]$/, 'the countdown goes on where it was');
    await w.waitForHeading('Dorvel kuruldu', 120000);
    w.assertClean();
  } finally {
    await w.close();
  }

  // Once more, and every tab goes away during the countdown.
  await startTV('--install-fails', '<-7>', '--install-fails-times', '1');
  const installsBefore = (tvLog().match(/ INSTALL-RESULT /g) || []).length;
  w = await Wizard.open(browser, { viewport: LAPTOP });
  await toFound(w);
  await w.tap('Giriş Yap ve Kur');
  await w.waitForHeading('Samsung girişi bekleniyor');
  await waitFor(listening, 'the callback listener');
  await signIn();
  await w.until(() => document.querySelector('#countdown') && document.querySelector('#countdown').textContent !== '',
    undefined, 60000);
  w.assertClean();
  await w.close();
  await waitFor(() => /clock wait over with no wizard page open; the install is not tried again/.test(wizard.log()),
    'the dropped retry in the log', 60000);
  await waitFor(() => /install failed: /.test(wizard.log().split('clock wait over')[1] || ''), 'the install ended');
  assert.equal((tvLog().match(/ INSTALL-RESULT /g) || []).length, installsBefore + 1, 'the TV was asked once');

  // A page opened soon after shows how it ended.
  w = await Wizard.open(browser, { viewport: LAPTOP });
  try {
    await w.waitForHeading('Kurulum tamamlanamadı');
    assert.match(await w.detail(), /<-7>/);
    w.assertClean();
  } finally {
    await w.close();
  }
});
