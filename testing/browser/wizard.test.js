// The wizard page in headless Chromium against the real program, which runs
// in a network namespace with loopback only: its host address is empty, so a
// search sweeps nothing and a connect can only reach loopback.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { BASE, DESKTOP, NARROW, SERVED, Wizard, get, launchBrowser, sleep, startWizard } = require('./harness');

let wizard;
let browser;

before(async () => {
  assert.equal(process.env.DORVEL_HOST_IP || '', '', 'this suite runs without a host address');
  wizard = await startWizard();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

const GUIDE_TITLES = {
  apps: "TV'de Uygulamalar (Apps) sekmesini açın",
  menu: 'Uygulama Ayarları (App Settings) bölümüne girin',
  remote: 'Kumandanız hangisi?',
  digits: "Kumandada 1 2 3 4 5'e basın",
  k123: 'Renkli noktalı 123 tuşuna basın',
  keypad: "Sanal kumandadan 1 2 3 4 5'i seçin",
  keypadhelp: 'Pencere açılmıyorsa',
  devmode: "Developer mode'u On'a getirin",
  ip: "Host PC IP'ye bu sayıları yazın",
  restart: 'Şimdi alttaki OK düğmesine basın',
  verify: 'Ayar tuttu mu? Kontrol edelim',
  noverify: 'Henüz açılmamış',
};

async function expectStep(w, title, dots) {
  assert.equal(await w.heading(), title);
  assert.deepEqual(await w.dots(), dots, 'step dots on "' + title + '"');
}

describe('served page', () => {
  test('carries the bridge in front of the page script and the desktop wording', async () => {
    const res = await get(BASE);
    assert.equal(res.status, 200);
    const html = res.body.toString('utf8');
    assert.equal(html.split('<script>').length - 1, 2);
    assert.ok(html.includes('</script>\n  <script>'), 'page script follows the bridge script');
    assert.match(html, /var HOST_IP = "", TOKEN = "[^"]+";/);
    const once = (s) => assert.equal(html.split(s).length - 1, 1, 'exactly once: ' + s);
    once('bu bilgisayarla aynı ağa (Wi-Fi ya da kablo) bağlı bir TV.');
    once('TV açık ve bu bilgisayarla aynı ağda mı?');
    once(SERVED.found);
    // No browser name, no Mac: the permission hints stay out.
    assert.ok(!html.includes('Mac, yerel ağınızdaki'), 'a Mac hint off the Mac');
    assert.ok(!html.includes("Mac\\'te Sistem Ayarları"), 'a Mac hint off the Mac');
    for (const old of ['bu cihazla aynı Wi-Fi ağına', "TV açık ve bu cihazla aynı Wi-Fi'da mı?",
      'Şimdi Samsung hesabınızla giriş yapacaksınız.']) {
      assert.ok(!html.includes(old), 'old wording left: ' + old);
    }
  });
});

describe('guide walks', () => {
  test('smart remote: every guide screen, then a real search and a real failed connect', async () => {
    const w = await Wizard.open(browser);
    try {
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım");
      assert.equal(await w.body(), SERVED.welcome);
      assert.deepEqual(await w.labels(), ['Başla']);
      assert.deepEqual(await w.dots(), { count: 0, lit: 0 });

      await w.tap('Başla');
      await expectStep(w, GUIDE_TITLES.apps, { count: 8, lit: 1 });
      assert.deepEqual(await w.bold(), ['Ana Sayfa', 'Uygulamalar (Apps)', 'Seç']);
      assert.equal(await w.note(), "Eski TV'lerde Uygulamalar, ekranın altındaki şeritte bir simge olarak görünür.");
      assert.deepEqual(await w.buttons(), [{ label: '‹ Geri', cls: 'btn back' }, { label: 'İleri', cls: 'btn' }]);
      // The tab as a Turkish TV names it, the English name beneath.
      assert.deepEqual(await w.hot(), ['UygulamalarApps']);
      assert.deepEqual(await w.page.$$eval('#stage .tabs .en', (e) => e.map((x) => x.textContent)), ['For You', 'Live', 'Apps']);

      await w.tap('İleri');
      await expectStep(w, GUIDE_TITLES.menu, { count: 8, lit: 2 });
      assert.deepEqual(await w.bold(), ['Ayarlar (Settings)', 'Uygulama Ayarları (App Settings)', 'Seç']);

      await w.tap('İleri');
      await expectStep(w, GUIDE_TITLES.remote, { count: 8, lit: 3 });
      assert.deepEqual(await w.buttons(), [
        { label: 'Rakamlı Kumanda', cls: 'btn' },
        { label: 'Akıllı Kumanda', cls: 'btn alt' },
        { label: '‹ Geri', cls: 'btn back' },
      ]);
      assert.deepEqual(await w.page.$$eval('#stage figcaption', (f) => f.map((x) => x.textContent)),
        ['Rakamlı kumanda', 'Akıllı kumanda']);

      await w.tap('Akıllı Kumanda');
      await expectStep(w, GUIDE_TITLES.k123, { count: 9, lit: 4 });
      assert.equal(await w.page.locator('#stage svg rect[stroke="#FF7AC2"]').count(), 2, '123 key ringed twice');

      await w.tap('İleri');
      await expectStep(w, GUIDE_TITLES.keypad, { count: 9, lit: 5 });
      assert.deepEqual(await w.bold(), ['123', 'Seç', '1, 2, 3, 4, 5', 'Seç']);
      assert.deepEqual(await w.page.$$eval('#stage .pad .sel', (s) => s.map((x) => x.textContent)), ['1', '2', '3', '4', '5']);
      assert.deepEqual((await w.buttons()).map((b) => b.cls), ['btn back', 'btn', 'btn ghost']);

      await w.tap('Pencere Açılmadı');
      await expectStep(w, GUIDE_TITLES.keypadhelp, { count: 0, lit: 0 });
      await w.tap('Pencere Açıldı');
      await expectStep(w, GUIDE_TITLES.devmode, { count: 9, lit: 6 });
      assert.deepEqual(await w.hot(), ['On']);
      assert.deepEqual(await w.ipBoxes(), ['', '', '', '']);

      await w.tap('İleri');
      await expectStep(w, GUIDE_TITLES.ip, { count: 9, lit: 7 });
      assert.ok((await w.body()).startsWith('Dört kutuya sırayla şu sayıları yazın: —. Kutuya gelin,'), await w.body());
      assert.deepEqual(await w.ipBoxes(), ['', '', '', '']);
      assert.equal(await w.note(), "Rakamlar için 123 tuşuyla sayı tuş takımını açın; seçtikten sonra Done'a basın. " +
        'Yanlış yazdıysanız kutuya tekrar girip sayıyı baştan yazın. Penceredeki OK düğmesine henüz basmayın.');

      await w.tap('İleri');
      await expectStep(w, GUIDE_TITLES.restart, { count: 9, lit: 8 });
      assert.deepEqual(await w.ipBoxes(), ['', '', '', '']);
      assert.deepEqual(await w.hot(), ['OK']);

      await w.tap('TV Açıldı');
      await expectStep(w, GUIDE_TITLES.verify, { count: 9, lit: 9 });
      assert.deepEqual(await w.hot(), ['(DEVELOP MODE)']);

      // The program's host address is empty: its sweep ends at once with no TV.
      await w.tap('Yazıyı Gördüm');
      await w.waitForHeading('TV bulunamadı');
      assert.deepEqual(await w.dots(), { count: 0, lit: 0 });
      const body = await w.body();
      assert.ok(body.startsWith(SERVED.notfoundStart + " TV'deki Host PC IP kutularına — yazdınız mı?"), body);
      assert.equal(await w.note(), SERVED.notfoundNote);
      assert.deepEqual(await w.labels(), ['‹ Geri', 'Tekrar Dene', "TV'nin IP Adresini Gir"]);

      await w.tap("TV'nin IP Adresini Gir");
      assert.equal(await w.heading(), "TV'nin IP adresi");
      assert.equal(await w.page.inputValue('#manualIp'), '');
      assert.equal(await w.page.getAttribute('#manualIp', 'inputmode'), 'decimal');
      await w.tap('Bağlan');
      assert.equal(await w.heading(), "TV'nin IP adresi", 'empty field: stays');
      await w.page.fill('#manualIp', '   ');
      await w.tap('Bağlan');
      assert.equal(await w.heading(), "TV'nin IP adresi", 'blank field: stays');

      // Nobody listens on loopback's SDB port: the connect fails.
      await w.page.fill('#manualIp', ' 127.0.0.1 ');
      await w.tap('Bağlan');
      await w.waitForHeading('TV bulunamadı');

      // Back skips the status screens: manual, then the screen before the search.
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), "TV'nin IP adresi");
      await w.tap('‹ Geri');
      await expectStep(w, GUIDE_TITLES.verify, { count: 9, lit: 9 });
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('digit remote: help screen, recheck, repeated search and starting over', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda');
      await expectStep(w, GUIDE_TITLES.digits, { count: 8, lit: 4 });
      assert.deepEqual(await w.bold(), ['1 2 3 4 5']);
      assert.deepEqual(await w.page.$$eval('#stage svg rect[fill="#fff"] + text', (t) => t.map((x) => x.textContent)),
        ['1', '2', '3', '4', '5'], 'keys 1 to 5 lit');
      assert.deepEqual(await w.labels(), ['‹ Geri', 'Pencere Açıldı', 'Pencere Açılmadı']);

      await w.tap('Pencere Açılmadı');
      await expectStep(w, GUIDE_TITLES.keypadhelp, { count: 0, lit: 0 });
      assert.deepEqual(await w.bold(), ['SmartThings', 'USB klavye']);
      assert.deepEqual(await w.labels(), ['‹ Geri', 'Pencere Açıldı', 'Yine Açılmıyor']);
      // Neither way helped: the next things to try, and where to write.
      await w.tap('Yine Açılmıyor');
      assert.equal(await w.heading(), 'Yine açılmıyorsa');
      assert.deepEqual(await w.page.$$eval('#stage .step', (s) => s.map((x) => x.textContent)), [
        "TV'yi yeniden başlatın: kumandadaki güç tuşunu, TV kapanıp yeniden açılana kadar basılı tutun.",
        'TV açılınca Uygulamalar › Uygulama Ayarları sayfasını açın ve sayfa açıkken başka bir şeye basmayın.',
        '1 2 3 4 5 rakamlarını yavaşça, her birinden sonra bir saniye bekleyerek girin.',
      ]);
      // A developer build names no support contact.
      assert.ok((await w.note()).startsWith("Yine açılmazsa Dorvel'i aldığınız yere yazın"), await w.note());
      assert.deepEqual(await w.labels(), ['‹ Geri', 'Pencere Açıldı']);
      await w.tap('‹ Geri');
      await expectStep(w, GUIDE_TITLES.keypadhelp, { count: 0, lit: 0 });
      await w.tap('‹ Geri');
      await expectStep(w, GUIDE_TITLES.digits, { count: 8, lit: 4 });

      await w.walk('Pencere Açıldı');
      await expectStep(w, GUIDE_TITLES.devmode, { count: 8, lit: 5 });
      await w.walk('İleri');
      await expectStep(w, GUIDE_TITLES.ip, { count: 8, lit: 6 });
      assert.equal(await w.note(), 'Yanlış yazdıysanız kutuya tekrar girip sayıyı baştan yazın. Penceredeki OK düğmesine henüz basmayın.');
      await w.walk('İleri');
      await expectStep(w, GUIDE_TITLES.restart, { count: 8, lit: 7 });
      await w.walk('TV Açıldı');
      await expectStep(w, GUIDE_TITLES.verify, { count: 8, lit: 8 });

      await w.tap('Yazı Görünmüyor');
      await expectStep(w, GUIDE_TITLES.noverify, { count: 0, lit: 0 });
      await w.tap('Tekrar Baktım, Yazıyor');
      assert.equal(await w.heading(), "TV'niz aranıyor");
      assert.equal(await w.body(), 'Bu birkaç saniye sürebilir.');
      assert.deepEqual(await w.labels(), ['‹ Geri']);
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), GUIDE_TITLES.noverify, 'back from search lands on noverify');

      await w.tap('Tekrar Baktım, Yazıyor');
      await w.event('scanResult', { tvs: [{ ip: '10.1.1.5', banner: 'x', duid: '' }] });
      assert.equal(await w.heading(), 'TV bulunamadı', 'a TV without DUID is not found');
      assert.deepEqual(await w.page.$$eval('#stage .notv .what', (ls) => ls.map((l) => l.textContent)),
        ['TV: x (10.1.1.5) — TV bağlandı ama kimlik numarasını (DUID) vermedi.'], 'but named');
      await w.tap('Tekrar Dene');
      assert.equal(await w.heading(), "TV'niz aranıyor");
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), GUIDE_TITLES.noverify, 'retry replaced notfound');

      const scans = await w.postsTo('/api/scan', 3);
      assert.equal(scans.length, 3, 'every visit of the search screen starts a scan');
      for (const s of scans) {
        assert.equal(s.method, 'POST');
        assert.deepEqual(s.body, {});
        assert.ok(typeof s.token === 'string' && s.token.length > 0, 'token header sent');
      }

      await w.tap('Adımları Tekrarla');
      await expectStep(w, GUIDE_TITLES.apps, { count: 8, lit: 1 });
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım");
      assert.deepEqual(await w.labels(), ['Başla'], 'no Back on welcome');
      assert.equal(await w.back(), false);
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım");
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('a reload starts over at welcome', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Akıllı Kumanda');
      await expectStep(w, GUIDE_TITLES.k123, { count: 9, lit: 4 });
      await w.page.reload();
      await w.waitForHeading("Dorvel'i Samsung TV'nize kuralım");
      assert.deepEqual(await w.labels(), ['Başla']);
      await w.walk('Başla', 'İleri', 'İleri');
      await expectStep(w, GUIDE_TITLES.remote, { count: 8, lit: 3 });
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

describe('stored page without the bridge', () => {
  // The file server hands out the stored page as it is: phone wording, no
  // bridge script. The page must still work on its own.
  test('phone wording, no host address, search falls back to notfound after 1200 ms', async () => {
    const w = await Wizard.open(browser, { path: 'guide.html' });
    try {
      assert.equal(await w.page.evaluate(() => typeof window.DorvelInstallerBridge), 'undefined');
      assert.equal(await w.body(), 'Kurulum yaklaşık 10 dakika sürer. Gerekenler: TV kumandası, Samsung hesabınızın e-posta adresi ve ' +
        'parolası, bu cihazla aynı Wi-Fi ağına bağlı bir TV.');
      await w.walk('Başla', 'İleri', 'İleri', 'Akıllı Kumanda', 'İleri', 'Pencere Açıldı', 'İleri');
      assert.ok((await w.body()).startsWith('Dört kutuya sırayla şu sayıları yazın: —.'));
      await w.walk('İleri', 'TV Açıldı', 'Yazıyı Gördüm');
      assert.equal(await w.heading(), "TV'niz aranıyor");
      await w.page.clock.fastForward(1199);
      assert.equal(await w.heading(), "TV'niz aranıyor");
      await w.page.clock.fastForward(1);
      assert.equal(await w.heading(), 'TV bulunamadı');
      assert.ok((await w.body()).startsWith("TV açık ve bu cihazla aynı Wi-Fi'da mı? TV'deki Host PC IP kutularına — yazdınız mı?"));
      assert.equal(await w.note(), "Bazı TV'ler yeni IP'yi ancak fişten çekilip takılınca alır.");

      // Back during the wait: the late fallback still replaces the screen then current.
      await w.tap('Tekrar Dene');
      await w.page.clock.fastForward(600);
      await w.press('‹ Geri');
      assert.equal(await w.heading(), GUIDE_TITLES.verify);
      await w.page.clock.fastForward(600);
      assert.equal(await w.heading(), 'TV bulunamadı');
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), GUIDE_TITLES.restart, 'notfound replaced verify');

      // A manual connect and an install wait for events that never come.
      await w.walk('TV Açıldı', 'Yazıyı Gördüm');
      await w.page.clock.fastForward(1200);
      await w.tap("TV'nin IP Adresini Gir");
      assert.equal(await w.page.inputValue('#manualIp'), '');
      await w.page.fill('#manualIp', '10.3.0.4');
      await w.tap('Bağlan');
      await w.page.clock.fastForward(60000);
      assert.equal(await w.heading(), "TV'ye bağlanılıyor");
      await w.event('tvConnected', { ok: true, ip: '10.3.0.4', duid: 'D' });
      await w.tap('Giriş Yap ve Kur');
      await w.page.clock.fastForward(60000);
      assert.equal(await w.heading(), 'Kuruluyor');
      assert.equal(await w.page.textContent('#progressText'), 'Hazırlanıyor');
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

describe('click guard', () => {
  test('clicks within 500 ms of a render or of the last accepted click do nothing', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await w.press('Başla');
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım", 'click right after the first render');
      await w.page.clock.fastForward(499);
      await w.press('Başla');
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım", 'click at 499 ms');
      await w.page.clock.fastForward(1);
      await w.press('Başla');
      assert.equal(await w.heading(), GUIDE_TITLES.apps, 'click at 500 ms');

      await w.press('İleri');
      await w.press('‹ Geri');
      assert.equal(await w.heading(), GUIDE_TITLES.apps, 'Back is guarded too');

      // A double click: its second click lands on the next screen's button.
      await w.page.clock.fastForward(600);
      await w.page.getByRole('button', { name: 'İleri', exact: true }).dblclick();
      assert.equal(await w.heading(), GUIDE_TITLES.menu);

      await w.walk('İleri', 'Akıllı Kumanda', 'İleri', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı', 'Yazıyı Gördüm');
      // A screen change caused by an event guards the next screen as well.
      await w.event('scanResult', { tvs: [{ ip: '10.2.0.9', duid: 'D-9' }] });
      assert.equal(await w.heading(), "TV'niz bulundu");
      await w.press('Giriş Yap ve Kur');
      assert.equal(await w.heading(), "TV'niz bulundu");
      assert.equal((await w.postsTo('/api/install')).length, 0);
      await w.page.clock.fastForward(500);
      await w.press('Giriş Yap ve Kur');
      assert.equal(await w.heading(), 'Kuruluyor');
      assert.deepEqual((await w.postsTo('/api/install', 1)).map((p) => p.body), [{ ip: '10.2.0.9', duid: 'D-9' }]);
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

describe('events', () => {
  async function toSearch(w) {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı', 'Yazıyı Gördüm');
    assert.equal(await w.heading(), "TV'niz aranıyor");
  }

  const progressShown = (w) => w.page.evaluate(() => ({
    text: document.getElementById('progressText').textContent,
    width: document.getElementById('progressFill').style.width,
  }));

  test('scan result, install progress, error shown as text, retry and success', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await w.event('scanResult', { tvs: [{ ip: '10.9.0.1', duid: 'X' }] });
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım", 'a scan result outside search is ignored');

      await toSearch(w);
      await w.event('tvConnected', { ok: true, ip: '10.9.0.2', duid: 'Y' });
      assert.equal(await w.heading(), "TV'niz aranıyor", 'a connect result outside connecting is ignored');
      await w.event('scanResult', {
        tvs: [{ ip: '10.9.0.6', banner: 'a', duid: '' }, { ip: '10.9.0.7', banner: 'b', duid: 'DUID-A' },
          { ip: '10.9.0.8', banner: 'c', duid: 'DUID-B' }],
      });
      // Two ready TVs: listed (model, address), none picked for the user.
      assert.equal(await w.heading(), "Hangi TV'ye kuralım?");
      assert.deepEqual(await w.buttons(), [
        { label: 'b10.9.0.7', cls: 'btn alt tv' }, { label: 'c10.9.0.8', cls: 'btn alt tv' },
        { label: '‹ Geri', cls: 'btn back' }, { label: 'Başka Bir TV', cls: 'btn ghost' }]);
      await w.page.clock.fastForward(600);
      await w.page.locator('#actions button', { hasText: '10.9.0.8' }).click();
      assert.equal(await w.heading(), "TV'niz bulundu");
      assert.equal(await w.page.textContent('#stage .tvcard'), 'c10.9.0.8', 'the picked TV named');
      assert.equal(await w.body(), SERVED.found);
      assert.deepEqual(await w.labels(), ['‹ Geri', 'Giriş Yap ve Kur', 'Başka Bir TV']);

      // Progress that arrives while another screen shows only changes the state.
      await w.event('installProgress', { stage: 'push', percent: 70 });
      assert.equal(await w.heading(), "TV'niz bulundu");

      await w.tap('Giriş Yap ve Kur');
      const installs = await w.postsTo('/api/install', 1);
      assert.deepEqual(installs.map((p) => p.body), [{ ip: '10.9.0.8', duid: 'DUID-B' }], 'the picked TV');
      assert.equal(installs[0].token, (await w.postsTo('/api/scan', 1))[0].token, 'one token for all commands');
      assert.equal(await w.heading(), 'Kuruluyor');
      assert.deepEqual(await progressShown(w), { text: 'Hazırlanıyor', width: '0%' });
      assert.deepEqual(await w.labels(), [], 'no Back while installing');
      assert.equal(await w.back(), false);
      assert.equal(await w.heading(), 'Kuruluyor');

      const steps = [
        [{ stage: 'auth', percent: 5 }, { text: 'Açılan sekmede Samsung hesabınızla giriş yapın, sonra bu sekmeye dönün.', width: '5%' }],
        [{ stage: 'cert_csr', percent: 15 }, { text: 'TV için izin hazırlanıyor', width: '15%' }],
        [{ stage: 'cert_request', percent: 28 }, { text: "Samsung'dan izin alınıyor", width: '28%' }],
        [{ stage: 'sign_wgt', percent: 40 }, { text: 'Uygulama hazırlanıyor', width: '40%' }],
        [{ stage: 'push', percent: 60 }, { text: "Uygulama TV'ye gönderiliyor", width: '60%' }],
        // An install retry reports "connect" again: the bar moves back.
        [{ stage: 'connect', percent: 45 }, { text: "TV'ye bağlanılıyor", width: '45%' }],
        [{ stage: 'no_such_stage', percent: 50 }, { text: "TV'ye bağlanılıyor", width: '50%' }],
        [{ stage: 'install', percent: 80 }, { text: "TV'ye kuruluyor", width: '80%' }],
        [{ stage: 'launch', percent: 95 }, { text: "TV'de açılıyor", width: '95%' }],
        [{ stage: 'done' }, { text: 'Tamamlanıyor', width: '0%' }],
      ];
      for (const [payload, shown] of steps) {
        await w.event('installProgress', payload);
        assert.deepEqual(await progressShown(w), shown, JSON.stringify(payload));
        // The sign-in wait has a screen of its own, with its two ways out.
        const signIn = payload.stage === 'auth';
        assert.equal(await w.heading(), signIn ? 'Samsung girişi bekleniyor' : 'Kuruluyor', JSON.stringify(payload));
        assert.deepEqual(await w.labels(), signIn ? ['Giriş Sayfasını Yeniden Aç', 'Vazgeç'] : [], JSON.stringify(payload));
      }

      const message = '<img src="x" onerror="window.__hit=1"><b>Sertifika</b> & "alınamadı" </p>';
      await w.event('installError', { stage: 'cert_request', message });
      assert.equal(await w.heading(), 'Kurulum tamamlanamadı');
      assert.equal(await w.detail(), message, 'message shown with its characters as they are');
      assert.equal(await w.page.locator('#detailText *').count(), 0, 'no element made from the message');
      assert.equal(await w.page.evaluate(() => window.__hit), undefined);
      assert.deepEqual(await w.labels(), ['‹ Geri', 'Tekrar Dene']);

      await w.tap('‹ Geri');
      assert.equal(await w.heading(), "TV'niz bulundu", 'failed stands on found');
      await w.tap('Giriş Yap ve Kur');
      assert.deepEqual(await progressShown(w), { text: 'Hazırlanıyor', width: '0%' }, 'a new install starts from zero');
      await w.event('installProgress', { stage: 'mystery', percent: 0 });
      assert.deepEqual(await progressShown(w), { text: 'Kuruluyor', width: '0%' });
      await w.event('installError', {});
      assert.equal(await w.helpWhat(), 'Bir sorun oldu.');
      assert.equal(await w.detail(), null);

      await w.tap('Tekrar Dene');
      assert.equal(await w.heading(), "TV'niz bulundu", 'retry with a known TV goes to found');
      await w.tap('Giriş Yap ve Kur');
      assert.equal((await w.postsTo('/api/install', 3)).length, 3);
      await w.event('installSuccess', {});
      assert.equal(await w.heading(), 'Dorvel kuruldu');
      assert.equal(await w.body(), "Dorvel TV'nize kuruldu ve açıldı." +
        "Developer mode'u kapatmayın; kapatırsanız TV, Dorvel'i siler. " +
        "Büyük bir TV yazılım güncellemesinden sonra Dorvel kaybolursa Dorvel TV Kurulum'u yeniden çalıştırın; Dorvel geri gelir.");
      assert.deepEqual(await w.labels(), ['Kapat']);
      assert.equal(await w.back(), false);
      assert.equal(await w.heading(), 'Dorvel kuruldu');

      // "Kapat" ends the work; only an explicit choice starts over.
      await w.tap('Kapat');
      assert.equal(await w.heading(), 'Kurulum bitti');
      assert.equal(await w.body(), "Dorvel TV Kurulum'un işi bitti. Bu sekmeyi kapatabilirsiniz.");
      assert.deepEqual(await w.labels(), ["Başka Bir TV'ye Kur"]);
      assert.equal(await w.back(), false);
      await w.tap("Başka Bir TV'ye Kur");
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım");
      assert.deepEqual(await w.labels(), ['Başla']);
      assert.deepEqual(await w.dots(), { count: 0, lit: 0 });
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('manual connect: results with and without DUID', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await toSearch(w);
      await w.event('scanResult', { tvs: null });
      assert.equal(await w.heading(), 'TV bulunamadı');
      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', '10.9.0.20');
      await w.tap('Bağlan');
      assert.equal(await w.heading(), "TV'ye bağlanılıyor");
      assert.equal(await w.body(), null);
      assert.deepEqual(await w.labels(), ['‹ Geri']);
      await w.event('scanResult', { tvs: [{ ip: '10.9.0.1', duid: 'X' }] });
      assert.equal(await w.heading(), "TV'ye bağlanılıyor", 'a scan result outside search is ignored');

      await w.event('tvConnected', { ok: true, ip: '10.9.0.20', duid: '' });
      assert.equal(await w.heading(), 'TV bulunamadı', 'connected without DUID');
      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', '10.9.0.21');
      await w.tap('Bağlan');
      await w.event('tvConnected', { ok: false, ip: '10.9.0.21', error: 'TV yanıt vermedi' });
      assert.equal(await w.heading(), 'TV bulunamadı');
      assert.ok(!(await w.body()).includes('TV yanıt vermedi'), 'the body stays as it is');
      assert.equal(await w.detail(), 'TV yanıt vermedi', 'the connect error is in the details');

      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', '10.9.0.22');
      await w.tap('Bağlan');
      await w.event('tvConnected', { ok: true, ip: '10.9.0.22', duid: 'DUID-C' });
      assert.equal(await w.heading(), "TV'niz bulundu");
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), "TV'nin IP adresi", 'found stands on manual');
      await w.page.fill('#manualIp', '10.9.0.22');
      await w.tap('Bağlan');
      await w.event('tvConnected', { ok: true, ip: '10.9.0.22', duid: 'DUID-C' });
      await w.tap('Giriş Yap ve Kur');

      assert.deepEqual((await w.postsTo('/api/connect', 4)).map((p) => p.body),
        [{ ip: '10.9.0.20' }, { ip: '10.9.0.21' }, { ip: '10.9.0.22' }, { ip: '10.9.0.22' }]);
      assert.deepEqual((await w.postsTo('/api/install', 1)).map((p) => p.body), [{ ip: '10.9.0.22', duid: 'DUID-C' }]);
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('manual connect: only the answer about the address asked for last counts', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await toSearch(w);
      await w.event('scanResult', { tvs: [] });
      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', '10.77.0.3');
      await w.tap('Bağlan');
      await w.tap('‹ Geri');
      await w.page.fill('#manualIp', ' 127.0.0.1 ');
      await w.tap('Bağlan');
      // The answer to the earlier connect, and one to another tab's, come first.
      await w.event('tvConnected', { ok: true, ip: '10.77.0.3', banner: 'device::x', duid: 'OLD' });
      await w.event('tvConnected', { ok: false, ip: '10.77.0.9', error: 'TV yanıt vermedi' });
      await w.event('tvConnected', { ok: true, duid: 'NONE' });
      assert.equal(await w.heading(), "TV'ye bağlanılıyor");
      await w.event('tvConnected', { ok: true, ip: '127.0.0.1', banner: 'device::y', duid: 'NEW' });
      assert.equal(await w.heading(), "TV'niz bulundu");
      await w.tap('Giriş Yap ve Kur');
      assert.deepEqual((await w.postsTo('/api/connect', 2)).map((p) => p.body), [{ ip: '10.77.0.3' }, { ip: '127.0.0.1' }]);
      assert.deepEqual((await w.postsTo('/api/install', 1)).map((p) => p.body), [{ ip: '127.0.0.1', duid: 'NEW' }]);
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('outcome events move a page on any screen', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await w.walk('Başla', 'İleri');
      await w.event('installSuccess', {});
      assert.equal(await w.heading(), 'Dorvel kuruldu');
      await w.walk('Kapat', "Başka Bir TV'ye Kur", 'Başla');
      await w.event('installError', { stage: 'validation', message: "Önce TV'ye bağlanıp DUID okunmalı." });
      assert.equal(await w.heading(), 'Kurulum tamamlanamadı');
      assert.equal(await w.detail(), "Önce TV'ye bağlanıp DUID okunmalı.");
      await w.tap('‹ Geri');
      assert.equal(await w.heading(), "Dorvel'i Samsung TV'nize kuralım", 'the error replaced the guide screen');
      await w.walk('Başla');
      await w.event('installError', { message: 'x' });
      await w.tap('Tekrar Dene');
      assert.equal(await w.heading(), "TV'niz aranıyor", 'retry without a known TV searches');
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

describe('look', () => {
  // Every screen, pictured at a desktop and a narrow window size.
  async function picture(viewport, dir) {
    const w = await Wizard.open(browser, { viewport, intercept: true });
    try {
      let n = 0;
      const shot = async (key) => {
        await sleep(450); // lets the progress bar's width transition finish
        if (viewport.width <= 400) {
          const wide = await w.page.evaluate(() => document.documentElement.scrollWidth);
          assert.ok(wide <= viewport.width, key + ' is ' + wide + ' px wide');
        }
        await w.shot(dir, String(n++).padStart(2, '0') + '-' + key);
      };
      await shot('welcome');
      const guide = [['Başla', 'apps'], ['İleri', 'menu'], ['İleri', 'remote'], ['Rakamlı Kumanda', 'digits'],
        ['Pencere Açılmadı', 'keypadhelp'], ['Pencere Açıldı', 'devmode'], ['İleri', 'ip'], ['İleri', 'restart'],
        ['TV Açıldı', 'verify'], ['Yazı Görünmüyor', 'noverify'], ['Tekrar Baktım, Yazıyor', 'search']];
      for (const [label, key] of guide) {
        await w.tap(label);
        await shot(key);
      }
      await w.event('scanResult', { tvs: [] });
      await shot('notfound');
      await w.tap("TV'nin IP Adresini Gir");
      await shot('manual');
      await w.page.fill('#manualIp', '10.0.0.31');
      await w.tap('Bağlan');
      await shot('connecting');
      await w.event('tvConnected', { ok: true, ip: '10.0.0.31', duid: 'DUID' });
      await shot('found');
      await w.tap('Giriş Yap ve Kur');
      await w.event('installProgress', { stage: 'push', percent: 62 });
      await shot('installing');
      await w.event('installError', { message: 'Samsung sertifika servisi yanıt vermedi (HTTP 503).' });
      await shot('failed');
      await w.tap('Tekrar Dene');
      await w.tap('Giriş Yap ve Kur');
      await w.event('installSuccess', {});
      await shot('done');
      await w.walk('Kapat');
      await shot('closed');
      await w.walk("Başka Bir TV'ye Kur", 'Başla', 'İleri', 'İleri', 'Akıllı Kumanda');
      await shot('k123');
      await w.tap('İleri');
      await shot('keypad');
      await w.walk('Pencere Açıldı', 'İleri');
      await shot('ip-smart');

      const faces = await w.page.evaluate(async () => {
        const out = [];
        for (const f of document.fonts) {
          try { await f.load(); } catch (_) { /* status tells */ }
          out.push(f.family + ' ' + f.weight + ' ' + f.status);
        }
        return out.sort();
      });
      assert.deepEqual(faces, [
        'PosterFraunces 600 loaded', 'PosterInter 500 loaded', 'PosterInter 800 loaded',
        'PosterInterBold 800 loaded', 'PosterOswald normal loaded',
      ]);
      const used = await w.page.evaluate(() => [
        getComputedStyle(document.querySelector('h1')).fontFamily.split(',')[0],
        getComputedStyle(document.querySelector('#stage p')).fontFamily.split(',')[0],
        getComputedStyle(document.querySelector('.logo .word')).fontFamily.split(',')[0],
        getComputedStyle(document.querySelector('.ipbox')).fontFamily.split(',')[0],
        document.fonts.check('600 32px PosterFraunces', 'Dorvel\'u Samsung TV\'nize kuralım'),
        document.fonts.check('500 17px PosterInter', 'çğıİöşü'),
        document.querySelector('.logo img').naturalWidth > 0,
      ]);
      assert.deepEqual(used, ['PosterFraunces', 'PosterInter', 'PosterInterBold', 'PosterOswald', true, true, true]);
      const bg = await w.page.evaluate(() => getComputedStyle(document.body).backgroundImage);
      assert.match(bg, /poster\/poster_levha_arka\.webp/);
      w.assertClean();
    } finally {
      await w.close();
    }
  }

  test('every screen at desktop size, fonts loaded', () => picture(DESKTOP, 'desktop'));
  test('every screen at 400 px without sideways scrolling', () => picture(NARROW, 'narrow'));
});

test('without a host address a TV\'s Host PC IP is shown as it is, never called right', async () => {
  const w = await Wizard.open(browser, { viewport: DESKTOP, intercept: true });
  try {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
      'Yazıyı Gördüm');
    await w.event('scanResult', { localIp: '', tvs: [], tvsWithoutSDB: [
      { ip: '10.1.1.7', name: '[TV] Salon', model: 'M', developerMode: true, developerIP: '10.1.1.50', hostIP: '' },
      { ip: '10.1.1.8', name: '[TV] Mutfak', model: 'M', developerMode: true, developerIP: '0.0.0.0', hostIP: '' },
      { ip: '10.1.1.9', name: '[TV] Eski', model: 'M', developerMode: null, developerIP: '', hostIP: '' },
    ] });
    assert.equal(await w.heading(), 'TV bulunamadı');
    assert.deepEqual(await w.page.$$eval('#stage .notv .what', (ls) => ls.map((l) => l.textContent)), [
      "[TV] Salon — Developer mode açık; Host PC IP'de 10.1.1.50 yazılı.",
      '[TV] Mutfak — Developer mode açık ama Host PC IP boş.',
      "[TV] Eski — TV'nin Developer mode durumu okunamadı.",
    ]);
    w.assertClean();
  } finally {
    await w.close();
  }
});
