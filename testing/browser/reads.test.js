// The page reads right and can be read: the words of its corrected texts,
// no word of the Mac off a Mac, and every text's contrast against the
// picture behind it. run.sh gives the program a host address on a veth pair
// where nothing answers; the browser catches every command, so no search or
// connect reaches the program.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { MAC_BROWSER, SERVED_MAC, Wizard, launchBrowser, sleep, startWizard } = require('./harness');

const HOST = process.env.DORVEL_HOST_IP;
let wizard;
let browser;

before(async () => {
  assert.ok(HOST && HOST.split('.').length === 4, 'DORVEL_HOST_IP names the address given to the namespace');
  wizard = await startWizard();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

const TO_SEARCH = ['Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
  'Yazıyı Gördüm'];
const PORT_TAKEN = 'giriş dönüş adresi açılamadı (port 4794 başka bir uygulamada olabilir): ' +
  'listen tcp 127.0.0.1:4794: bind: Address already in use';
const NOT_VALID_YET = 'TV kurulumu başarısız oldu:\ninstall failed[118, -12], reason: Check certificate error : ' +
  ':Certificate in signature is not valid yet.:<-7>';
const OTHER_TV = { ip: '192.168.100.31', name: '[TV] Mutfak', model: 'UE55TU8000', developerMode: true,
  developerIP: '192.168.100.99' };

// The screen's texts as the user reads them (pictures aside), with line
// breaks as spaces.
function stageText(w) {
  return w.page.evaluate(() => {
    const parts = [];
    document.querySelectorAll('#stage > :not(.visual), #actions').forEach((el) => parts.push(el.innerText));
    return parts.join(' ').replace(/\s+/g, ' ');
  });
}

async function failWith(w, message) {
  await w.walk('Başla');
  await w.event('installError', { stage: 'failed', message });
}

// The install screen, signed in on a found TV.
async function installing(w) {
  await w.walk(...TO_SEARCH);
  await w.event('scanResult', { tvs: [{ ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' }], localIp: HOST });
  await w.tap('Giriş Yap ve Kur');
}

async function tvLines(w, tvs) {
  await w.walk(...TO_SEARCH);
  await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: tvs });
}

// Each row: how to reach the screen, the words it must hold, words it must
// not hold any more.
const TD = '“Tekrar Dene” düğmesini tıklayın';
const TEXTS = [
  ['signing in while installing', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [{ ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' }], localIp: HOST });
    await w.tap('Giriş Yap ve Kur');
    await w.event('installProgress', { stage: 'auth', percent: 5 });
  }, ['Samsung girişi bekleniyor', 'Açılan sekmede Samsung hesabınızla giriş yapın', 'bu sekmeye dönün'],
  ['hesabı açılıyor']],
  ['the TV found', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [{ ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' }], localIp: HOST });
  }, ['Samsung hesabınızla giriş yapmanızı istiyor', '“Giriş Yap ve Kur” düğmesini tıklayınca Samsung\'un giriş sayfası yeni bir sekmede açılır',
    'parolanızı yalnızca orada girersiniz', 'bu sekmeye dönün'],
  ['bunu istiyor', 'açılacak', "Giriş yap ve kur'a", 'basınca']],
  ['the sign-in port taken', (w) => failWith(w, PORT_TAKEN),
    ['Bu bağlantı noktasını kullanan programı kapatıp ' + TD, 'bilgisayarınızı yeniden başlatın',
      "Dorvel TV Kurulum'u yeniden açın"], ["Mac'i", 'O programı', "Tekrar dene'ye"]],
  ['the restart step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri'),
    ['OK düğmesine basın', 'TV, yeniden başlatılması gerektiğini söyler; kabul edin.',
      'güç tuşunu, TV kapanıp yeniden açılana kadar basılı tutun', '“TV Açıldı” düğmesini tıklayın'],
    ["OK'a", 'güç tuşuna', 'yeniden başlatmanızı ister', 'TV kapanana kadar', 'devam edin']],
  ['no DUID from the TV', (w) => failWith(w, 'TV bağlantısı kuruldu ancak DUID okunamadı ()'),
    ['TV kimlik numarasını (DUID) bildirmedi'], ["TV'nin kimlik"]],
  ['a Samsung TV line', (w) => tvLines(w, [OTHER_TV]),
    ["[TV] Mutfak — Developer mode açık ama Host PC IP'de başka bir adres yazılı",
      'bu bilgisayarın adresini (' + HOST + ') yazın', 'OK düğmesine basın', 'Host PC IP Adımına Dön'],
    ['TV: ', "OK'a", 'başka bir adres.', 'adımına dön']],
  ['a TV line without a Samsung name', (w) => tvLines(w, [{ ...OTHER_TV, name: '' }]), ['TV: UE55TU8000 — '], []],
  ['a TV with Developer mode off', (w) => tvLines(w, [{ ...OTHER_TV, developerMode: false }]),
    ["Developer mode'u On'a getirin ve Host PC IP'ye " + HOST + ' yazın.'], ['bu bilgisayarın adresini yazın']],
  ['the address typed by hand', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [], localIp: HOST });
    await w.tap("TV'nin IP Adresini Gir");
  }, ["TV'nin IP adresini yazın; ilk üç sayı hazır, yalnızca sonuncusunu ekleyin.", 'Adresi TV\'de şurada bulabilirsiniz:',
    "Yeni TV'lerde: Ayarlar › Tüm Ayarlar › Bağlantı › Ağ › Ağ Durumu Eski TV'lerde: Ayarlar › Genel › Ağ › Ağ Durumu",
    'İngilizce menüde: Settings › All Settings › Connection › Network › Network Status'],
  ['yazar.', 'son sayıyı tamamlayın', 'Ayarlar (Settings)', '2022 ve sonraki modellerde', '((']],
  ['the welcome', async () => {},
    ['Kurulum yaklaşık 10 dakika sürer.', 'Gerekenler: TV kumandası, Samsung hesabınızın e-posta adresi ve parolası, ' +
      'bu bilgisayarla aynı ağa (Wi-Fi ya da kablo) bağlı bir TV.'], ['birkaç dakika', 'olsun']],
  ['the Apps step', (w) => w.walk('Başla'),
    ['Uygulamalar (Apps) sekmesini açın', 'Uygulamalar (Apps) sekmesine gelin', 'yön tuşlarının ortasındaki Seç',
      "Eski TV'lerde Uygulamalar, ekranın altındaki şeritte bir simge olarak görünür."],
    ['kumandanın ortasındaki', "Apps'", 'bir simgedir']],
  ['the App Settings step', (w) => w.walk('Başla', 'İleri'),
    ['Ayarlar (Settings) satırına', 'Uygulama Ayarları (App Settings)',
      "Eski TV'lerde bu ayara Uygulamalar ekranının sağ üstündeki dişli simgesinden girilir."],
    ["Settings'e", ' Settings satırına', 'dişli simgesidir']],
  ['the remote choice', (w) => w.walk('Başla', 'İleri', 'İleri'),
    ['Küçük Samsung akıllı kumandada rakam tuşu yoktur; onun yerine sağ üst köşede üzerinde 123 yazan, dört renkli noktalı bir tuş vardır.'],
    ['sağ üstte, üstünde']],
  ['the number keys step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda'),
    ['Uygulama Ayarları (App Settings) sayfası açıkken', 'Ekranda Developer mode (Geliştirici modu) penceresi açılır.'],
    ['açılacak']],
  ['the 123 key step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Akıllı Kumanda'),
    ['kumandanın sağ üst köşesindeki 123 tuşuna (dört renkli noktalı) basın', 'renkli tuşlarla sayı tuşları yer değiştirir'],
    ['sağ üstündeki, üstünde', 'sırayla gelir']],
  ['the Developer mode step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı'),
    ['ona en son basacaksınız'], ['o en son', 'seçili kalır']],
  ['the Host PC IP step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri'),
    ['Dört kutuya sırayla şu sayıları yazın: '], ['sırayla: ']],
  ['the check step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri',
    'TV Açıldı'), ['Ayar tuttu mu? Kontrol edelim', 'Uygulamalar › Uygulama Ayarları bölümüne girin',
    'DEVELOP MODE yazıyorsa Developer mode açılmış demektir.'], ['→', 'Doğru yapıldı mı', 'Developer mode açık.']],
  ['the check that failed', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri',
    'TV Açıldı', 'Yazı Görünmüyor'), ["TV'nin fişini çekin, 10 saniye bekleyin, fişi takıp TV'yi açın ve yeniden bakın.",
    'Yazı yine çıkmazsa adımları baştan yapın.'], ['takıp açın', 'baştan tekrarlayın']],
  ['no TV found', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [], localIp: HOST });
  }, ["TV'deki Host PC IP kutularına", 'yazdınız mı?'], ['yazıldı mı', "Host PC IP'ye "]],
  ['the window that does not open', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açılmadı',
    'Yine Açılmıyor'), ['Yine açılmıyorsa', "TV'yi yeniden başlatın", 'Uygulamalar › Uygulama Ayarları sayfasını açın',
    'yavaşça, her birinden sonra bir saniye bekleyerek', "Dorvel'i aldığınız yere yazın"], []],
  ['the question before another copy is removed', async (w) => {
    await w.walk('Başla');
    await w.event('uninstallConsent', {});
  }, ["TV'de başka bir kaynaktan kurulmuş bir Dorvel var", 'o kopyanın ayarları ve girişleri silinir'], []],
  ['an old copy on the TV', (w) => failWith(w, 'TV kurulumu başarısız oldu:\ninstall failed[118, -11], reason: Author certificate not match :'),
    ['Uygulamalar (Apps) bölümünde', 'açılan menüde Sil (Delete) satırına gelip Seç tuşuna basın'],
    ["Sil'i", "Apps'te", 'seçeneğini seçin']],
  ['the TV clock', (w) => failWith(w, NOT_VALID_YET),
    ['Ayarlar › Genel › Sistem Yöneticisi › Zaman › Saat › Saat Modu',
      'İngilizce menüde: Settings › General › System Manager › Time › Clock › Clock Mode'], ['(System Manager)']],
  ['a package past its date', (w) => failWith(w, 'TV kurulumu başarısız oldu:\ninstall failed[118, -12], reason: Check certificate error : ' +
    ':Certificate in signature is expired.:<-7>'),
    ["Saat doğruysa sorun TV'nizde değil, Dorvel TV Kurulum'un uygulama paketinde: paketin süresi dolmuş."],
    ['paketteki bir sertifikanın süresi dolmuştur', 'Doğruysa']],
  ['a message no help knows', (w) => failWith(w, 'open assets/DorvelSamsung.wgt: file does not exist'),
    ["“Ayrıntıyı Kopyala” düğmesini tıklayın ve kopyalanan metni Dorvel'i aldığınız yere gönderin.", 'Ayrıntıyı Kopyala'],
    ['destek ekibine', 'yardım isterken', "Kopyala'ya"]],
  ['a refused connection', (w) => failWith(w, 'dial tcp 192.168.1.20:26101: connect: Connection refused'),
    ["fişi takıp TV'yi açın ve " + TD], ["Tekrar dene'ye"]],
  ['the clock wait', async (w) => {
    await installing(w);
    await w.event('installProgress', { stage: 'clock_wait', percent: 75, seconds: 120 });
  }, ["TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın."],
  ['geride', 'yeniden kurulacak']],
  ['the whole retry', async (w) => {
    await installing(w);
    await w.event('installProgress', { stage: 'retry', percent: 45 });
  }, ['Bir sorun oldu, yeniden deneniyor…'], []],
  ['the push at its pace', async (w) => {
    await installing(w);
    await w.event('installProgress', { stage: 'push', percent: 52 });
    await w.page.clock.fastForward(1000);
    await w.event('installProgress', { stage: 'push', percent: 53 });
    // Under two seconds in, no guess yet.
    assert.equal(await w.page.textContent('#progressText'), "Uygulama TV'ye gönderiliyor");
    // 1 per cent a minute: 19 more minutes to the push's 72 per cent.
    await w.page.clock.fastForward(59000);
    await w.event('installProgress', { stage: 'push', percent: 53 });
  }, ["Uygulama TV'ye gönderiliyor; yaklaşık 19 dakika kaldı"], []],
  ['the push nearly done', async (w) => {
    await installing(w);
    await w.event('installProgress', { stage: 'push', percent: 52 });
    await w.page.clock.fastForward(3000);
    await w.event('installProgress', { stage: 'push', percent: 64 });
  }, ["Uygulama TV'ye gönderiliyor; bir dakikadan az kaldı"], []],
  ['the old copy removed', async (w) => {
    await installing(w);
    await w.event('installProgress', { stage: 'uninstall', percent: 75 });
  }, ["Dorvel'in eski kopyası kaldırılıyor; uygulamadaki ayarlarınız silinecek."], ['Eski Dorvel']],
  ['the success', async (w) => {
    await installing(w);
    await w.event('installSuccess', {});
  }, ['Dorvel kuruldu', "Dorvel TV'nize kuruldu ve açıldı."], ['Tamam!', 'başarıyla']],
];

describe('texts', () => {
  test('each corrected text holds its words and none of the old ones', async () => {
    for (const [name, reach, words, gone] of TEXTS) {
      const w = await Wizard.open(browser, { intercept: true });
      try {
        await reach(w);
        await sleep(50);
        const text = await stageText(w);
        for (const word of words) assert.ok(text.includes(word), name + ': no "' + word + '" in: ' + text);
        for (const word of gone) assert.ok(!text.includes(word), name + ': still "' + word + '" in: ' + text);
        // One "Sonra" per paragraph at most.
        assert.ok(!/Sonra[^.]*\. Sonra/.test(text), name + ': ' + text);
        w.assertClean();
      } finally {
        await w.close();
      }
    }
  });

  test('terms do not break inside, however narrow the window', async () => {
    const w = await Wizard.open(browser, { viewport: { width: 320, height: 800 }, intercept: true });
    try {
      await failWith(w, NOT_VALID_YET);
      // Each piece that must stay whole sits on one line.
      const split = await w.page.evaluate(() => {
        const out = [];
        for (const term of ['Sistem Yöneticisi ›', 'Clock Mode', '“Tekrar Dene” düğmesini']) {
          const walker = document.createTreeWalker(document.querySelector('#stage .help'), NodeFilter.SHOW_TEXT);
          let found = false;
          while (walker.nextNode()) {
            const n = walker.currentNode;
            const at = n.nodeValue.indexOf(term);
            if (at < 0) continue;
            found = true;
            const r = document.createRange();
            r.setStart(n, at);
            r.setEnd(n, at + term.length);
            const lines = new Set([...r.getClientRects()].map((b) => Math.round(b.top)));
            if (lines.size !== 1) out.push(term + ' on ' + lines.size + ' lines');
          }
          if (!found) out.push(term + ' not found');
        }
        return out;
      });
      assert.deepEqual(split, []);
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

describe('the details box', () => {
  test('shows that it scrolls while more of the message lies below, and not when all of it shows', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      const faded = () => w.page.evaluate(() => {
        const cs = getComputedStyle(document.querySelector('#detailText'));
        return (cs.maskImage || cs.webkitMaskImage || 'none') !== 'none';
      });
      await failWith(w, 'TV bağlantısı kuruldu ancak DUID okunamadı ()');
      assert.equal(await faded(), false, 'a message that fits is shown as it is');
      await w.event('installError', { stage: 'failed', message: NOT_VALID_YET + '\n' + 'satır\n'.repeat(12) + 'son' });
      assert.equal(await faded(), true, 'a longer message fades out at the bottom');
      await w.page.evaluate(() => { const d = document.querySelector('#detailText'); d.scrollTop = d.scrollHeight; });
      await w.until(() => !document.querySelector('#detailText').classList.contains('more'));
      assert.equal(await faded(), false, 'scrolled to its end, nothing more to show');
      await w.page.evaluate(() => { document.querySelector('#detailText').scrollTop = 0; });
      await w.until(() => document.querySelector('#detailText').classList.contains('more'));
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

// Ready TVs as a search reports them, with the longest names TVs give.
const READY_TVS = [
  { ip: '192.168.100.21', banner: 'QE65Q80BATXXU', duid: '1.0#AAAAAAAAAAAAA', name: '[TV] Samsung Q80 Series (65) Oturma Odası' },
  { ip: '192.168.100.122', banner: 'UE43TU7000', duid: '1.0#BBBBBBBBBBBBB', name: '[TV] Samsung 7 Series (43)' },
  { ip: '192.168.100.223', banner: 'UE55AU8000', duid: '1.0#CCCCCCCCCCCCC' },
];

// Every screen with the texts it can show; `check` runs on each.
async function everyScreen(w, check) {
  await check('welcome');
  const classic = [['Başla', 'apps'], ['İleri', 'menu'], ['İleri', 'remote'], ['Rakamlı Kumanda', 'digits'],
    ['Pencere Açılmadı', 'keypadhelp'], ['Pencere Açıldı', 'devmode'], ['İleri', 'ip'], ['İleri', 'restart'],
    ['TV Açıldı', 'verify'], ['Yazı Görünmüyor', 'noverify'], ['Tekrar Baktım, Yazıyor', 'search']];
  for (const [label, key] of classic) {
    await w.tap(label);
    await check(key);
  }
  await w.event('scanResult', { tvs: [], localIp: HOST });
  await check('notfound');
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, localNetworkBlocked: true });
  await check('notfound-blocked');
  // Three ready TVs with long names to pick from, then the typed address.
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { localIp: HOST, tvs: READY_TVS });
  await check('pick');
  await w.tap('Başka Bir TV');
  await check('manual-from-pick');
  await w.tap('‹ Geri');
  await w.page.clock.fastForward(600);
  await w.page.locator('#actions button', { hasText: READY_TVS[1].ip }).click();
  await check('found-picked');
  await w.tap('‹ Geri');
  await w.tap('‹ Geri');
  await w.tap('Tekrar Baktım, Yazıyor');
  await w.event('scanResult', { tvs: [], localIp: HOST, localNetworkBlocked: true });
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, vpnOnLAN: true });
  await check('notfound-vpn');
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, onlyRouterAnswered: true });
  await check('notfound-guest');
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: [{ ip: '192.168.100.31', name: '[TV] Mutfak',
    model: 'UE55TU8000', developerMode: true, developerIP: HOST, standby: true }] });
  await check('notfound-standby');
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: [OTHER_TV, { ...OTHER_TV, developerMode: false }] });
  await check('notfound-tv-lines');
  await w.tap('Tekrar Dene');
  await w.event('scanResult', { tvs: [{ ip: '192.168.100.30', banner: 'QE55Q80', duid: '', locked: true }], localIp: HOST });
  await check('notfound-locked');
  await w.tap("TV'nin IP Adresini Gir");
  await check('manual');
  await w.page.fill('#manualIp', 'fe80::1c2b:3aff:fe4d:5e6f');
  await check('manual-ipv6');
  await w.page.fill('#manualIp', '192.168.100.20');
  await w.tap('Bağlan');
  await check('connecting');
  await w.event('tvConnected', { ok: false, ip: '192.168.100.20', error: 'dial tcp 192.168.100.20:26101: connect: Connection refused' });
  await check('notfound-connect');
  await w.tap("TV'nin IP Adresini Gir");
  await w.page.fill('#manualIp', '192.168.100.20');
  await w.tap('Bağlan');
  await w.event('tvConnected', { ok: true, ip: '192.168.100.20', banner: 'QE65Q80BATXXU', duid: '1.0#ABCDEFGHIJKLM',
    name: '[TV] Samsung Q80 Series (65) Oturma Odası' });
  await check('found');
  await w.tap('Giriş Yap ve Kur');
  await w.event('installProgress', { stage: 'auth', percent: 5 });
  await check('installing-signin');
  await w.page.clock.fastForward(120000);
  await check('installing-signin-hint');
  await w.event('installProgress', { stage: 'push', percent: 62 });
  await check('installing');
  await w.event('installError', { stage: 'failed', message: PORT_TAKEN });
  await check('failed-port');
  await w.event('installError', { stage: 'failed', message: NOT_VALID_YET + '\n' + 'x'.repeat(400) });
  await check('failed-long');
  await w.tap('Tekrar Dene');
  await w.tap('Giriş Yap ve Kur');
  await w.event('installSuccess', {});
  await check('done');
  await w.tap('Kapat');
  await check('closed');
  await w.walk("Başka Bir TV'ye Kur", 'Başla', 'İleri', 'İleri', 'Akıllı Kumanda');
  await check('k123');
  await w.tap('İleri');
  await check('keypad');
  // Another tab took the page over.
  await w.event('streamReplaced', {});
  assert.ok(await w.page.$('#elsewhere'), 'the veil is up');
  await check('veil');
}

describe('the Mac\'s words only on a Mac', () => {
  test('off a Mac no screen holds the word "Mac"', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      const seen = [];
      await everyScreen(w, async (key) => {
        const text = await w.page.evaluate(() => document.body.innerText);
        if (/Mac/.test(text)) seen.push(key + ': ' + text.replace(/\s+/g, ' '));
      });
      assert.deepEqual(seen, []);
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('on a Mac the welcome and "TV bulunamadı" name the permission', async () => {
    const w = await Wizard.open(browser, { intercept: true, userAgent: MAC_BROWSER });
    try {
      assert.equal(await w.body(), SERVED_MAC.welcome);
      await w.walk(...TO_SEARCH);
      await w.event('scanResult', { tvs: [], localIp: HOST });
      assert.equal(await w.note(), SERVED_MAC.notfoundNote);
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

// ---- Contrast: each text against the pixels behind it, WCAG AA.

// The page's texts: for every text node, its boxes on screen, its colour
// and size. Text inside the drawings' SVG counts too (its fill is its colour).
function textRuns(w) {
  return w.page.evaluate(() => {
    const runs = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const n = walker.currentNode;
      if (!n.nodeValue.trim()) continue;
      const el = n.parentElement;
      if (el.closest('script, style')) continue;
      // Under the tab veil only the veil's own texts are on screen.
      if (document.getElementById('elsewhere') && !el.closest('#elsewhere')) continue;
      const cs = getComputedStyle(el);
      if (cs.visibility === 'hidden') continue;
      // What a scrolling box hides is not on screen.
      let clip = { l: 0, t: 0, r: window.innerWidth, b: window.innerHeight };
      for (let e = el; e; e = e.parentElement) {
        if (getComputedStyle(e).overflowY === 'visible') continue;
        const c = e.getBoundingClientRect();
        clip = { l: Math.max(clip.l, c.left), t: Math.max(clip.t, c.top), r: Math.min(clip.r, c.right), b: Math.min(clip.b, c.bottom) };
      }
      const r = document.createRange();
      r.selectNodeContents(n);
      const boxes = [...r.getClientRects()].map((b) => {
        const x = Math.max(b.left, clip.l), y = Math.max(b.top, clip.t);
        return { x, y, w: Math.min(b.right, clip.r) - x, h: Math.min(b.bottom, clip.b) - y };
      }).filter((b) => b.w >= 2 && b.h >= 2);
      if (!boxes.length) continue;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= parseFloat(getComputedStyle(e).opacity);
      runs.push({
        text: n.nodeValue.trim().slice(0, 40),
        color: el.closest('svg') ? cs.fill : cs.color,
        size: parseFloat(cs.fontSize),
        opacity,
        boxes,
      });
    }
    document.querySelectorAll('input').forEach((i) => {
      if (!i.value) return;
      const b = i.getBoundingClientRect();
      const cs = getComputedStyle(i);
      runs.push({ text: i.value, color: cs.color, size: parseFloat(cs.fontSize), opacity: 1,
        boxes: [{ x: b.left + 16, y: b.top + 8, w: b.width - 32, h: b.height - 16 }] });
    });
    return runs;
  });
}

// The lowest ratio of each run against the page drawn without any text.
async function contrasts(w) {
  const runs = await textRuns(w);
  // The page's policy lets no <style> element in that it was not served
  // with, nor data: pictures: the sheet is a constructed one, and the
  // pixels are read on a blank page beside it.
  const hide = await w.page.evaluateHandle((css) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    return sheet;
  }, '*, *::before, *::after { color: transparent !important; -webkit-text-fill-color: transparent !important; ' +
    'text-shadow: none !important; caret-color: transparent !important; text-decoration-color: transparent !important; } ' +
    'svg text { fill: transparent !important; }');
  await sleep(30);
  const png = (await w.page.screenshot({ animations: 'disabled' })).toString('base64');
  await hide.evaluate((sheet) => { document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet); });
  const scratch = await w.context.newPage();
  try {
    return await contrastsOn(scratch, png, runs);
  } finally {
    await scratch.close();
  }
}

function contrastsOn(scratch, png, runs) {
  return scratch.evaluate(async ([data, list]) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, img.width, img.height).data;
    const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
    const lum = (r, g, b) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    return list.map((run) => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(run.color);
      const alpha = (m && m[4] !== undefined ? parseFloat(m[4]) : 1) * run.opacity;
      let worst = Infinity;
      for (const b of run.boxes) {
        const x0 = Math.max(0, Math.ceil(b.x)), y0 = Math.max(0, Math.ceil(b.y));
        const x1 = Math.min(img.width, Math.floor(b.x + b.w)), y1 = Math.min(img.height, Math.floor(b.y + b.h));
        for (let y = y0; y < y1; y++) {
          for (let x = x0; x < x1; x++) {
            const i = (y * img.width + x) * 4;
            const br = px[i], bg = px[i + 1], bb = px[i + 2];
            // The text's own colour as it lands on this pixel.
            const tr = alpha * +m[1] + (1 - alpha) * br, tg = alpha * +m[2] + (1 - alpha) * bg, tb = alpha * +m[3] + (1 - alpha) * bb;
            const a = lum(tr, tg, tb), c = lum(br, bg, bb);
            const ratio = (Math.max(a, c) + 0.05) / (Math.min(a, c) + 0.05);
            if (ratio < worst) worst = ratio;
          }
        }
      }
      return { text: run.text, size: run.size, ratio: worst };
    });
  }, [png, runs]);
}

// A build with a support contact: the page names it, as links, where it
// asks for the details; the page of this developer build is made to see one.
describe('the support contact', () => {
  test('a build with one shows its web and e-mail addresses as readable links', async () => {
    const w = await Wizard.open(browser, {
      viewport: { width: 1280, height: 800 },
      intercept: true,
      init: () => {
        let bridge;
        Object.defineProperty(window, 'DorvelInstallerBridge', {
          configurable: true,
          get: () => bridge,
          set: (b) => {
            b.getSupport = () => ({ web: 'https://destek.example/tv/', email: 'destek@example.com' });
            bridge = b;
          },
        });
      },
    });
    try {
      await failWith(w, 'open assets/DorvelSamsung.wgt: file does not exist');
      const text = await stageText(w);
      assert.ok(text.includes('“Tekrar Dene” düğmesini tıklayın. Sorun sürerse “Ayrıntıyı Kopyala” düğmesini tıklayın ve ' +
        'kopyalanan metni Dorvel desteğine gönderin: destek.example/tv ya da destek@example.com.'), text);
      assert.deepEqual(await w.page.$$eval('#stage .help a', (as) => as.map((a) => [a.textContent, a.getAttribute('href')])),
        [['destek.example/tv', 'https://destek.example/tv/'], ['destek@example.com', 'mailto:destek@example.com']]);
      const low = (await contrasts(w)).filter((r) => !(r.ratio >= (r.size >= 24 ? 3 : 4.5)));
      assert.deepEqual(low, []);
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});

describe('every text can be read on the picture', () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 800 }]) {
    const at = viewport.width + ' x ' + viewport.height;
    test('at ' + at + ' every text of every screen reaches WCAG AA against what is behind it', async () => {
      const w = await Wizard.open(browser, { viewport, intercept: true });
      try {
        const low = [];
        let measured = 0;
        await everyScreen(w, async (key) => {
          await sleep(50);
          for (const r of await contrasts(w)) {
            measured++;
            const need = r.size >= 24 ? 3 : 4.5;
            if (!(r.ratio >= need)) low.push(key + ': "' + r.text + '" ' + r.size + 'px ' + r.ratio.toFixed(2) + ':1 < ' + need);
          }
        });
        assert.ok(measured > 200, 'only ' + measured + ' texts measured');
        assert.deepEqual(low, []);
        w.assertClean();
      } finally {
        await w.close();
      }
    });
  }
});
