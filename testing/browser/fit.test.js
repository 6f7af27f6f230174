// The page on laptop-sized windows and its help for failures, with events
// handed to the page. run.sh gives the program a host address on a veth pair
// where nothing answers; the browser catches every command, so no search or
// connect reaches the program.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { MAC_BROWSER, Wizard, launchBrowser, sleep, startWizard } = require('./harness');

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

const LAPTOP = { width: 1280, height: 650 };
const LAPTOP_800 = { width: 1280, height: 800 };
const SMALL = { width: 1024, height: 600 };
const TALL = { width: 1280, height: 860 };

// One long message of each kind the failed and notfound screens show.
const LONG_TV_ERROR = "TV kurulumu başarısız oldu:\napp_id[DorvelSgTV.DorvelSamsung] install start\ninstalling[5]\n" +
  'install failed[118, -12], reason: Check certificate error : :Invalid certificate chain with certificate in signature.:<-3>';
const CONNECT_ERROR = 'dial tcp 192.168.100.20:26101: connect: Connection refused';
const CUT_SHORT_ERROR = 'dial tcp 192.168.100.:26101: lookup 192.168.100.: Name or service not known';
const EXPIRED_ERROR = "TV kurulumu başarısız oldu:\napp_id[DorvelSgTV.DorvelSamsung] install start\ninstalling[5]\n" +
  'install failed[118, -12], reason: Check certificate error : :Certificate in signature is expired.:<-7>';
const PORT_TAKEN = 'giriş dönüş adresi açılamadı (port 4794 başka bir uygulamada olabilir): ' +
  'listen tcp 127.0.0.1:4794: bind: Address already in use';

// Where every visible part of the current screen lies, against the window.
function layout(w) {
  return w.page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    };
    const parts = [];
    const add = (what, el) => parts.push({ what, ...box(el) });
    document.querySelectorAll('#stage .visual, #stage h1, #stage p, #stage .help, #stage .notv, #stage .tvcard, #stage .detail').forEach((el) =>
      add(el.tagName.toLowerCase() + (el.className ? '.' + el.className : ''), el));
    document.querySelectorAll('#actions button').forEach((b) => add('button ' + b.textContent + ' (' + b.className + ')', b));
    const primary = [...document.querySelectorAll('#actions button')].find((b) => b.className === 'btn');
    return {
      parts,
      primary: primary ? { what: primary.textContent, ...box(primary) } : null,
      width: window.innerWidth,
      height: window.innerHeight,
      scrollHeight: document.documentElement.scrollHeight,
    };
  });
}

function inside(p, l) {
  return p.top >= 0 && p.left >= 0 && p.bottom <= l.height + 0.5 && p.right <= l.width + 0.5;
}

// Ready TVs as a search reports them, with the longest names TVs give.
const READY_TVS = [
  { ip: '192.168.100.21', banner: 'QE65Q80BATXXU', duid: '1.0#AAAAAAAAAAAAA', name: '[TV] Samsung Q80 Series (65) Oturma Odası' },
  { ip: '192.168.100.122', banner: 'UE43TU7000', duid: '1.0#BBBBBBBBBBBBB', name: '[TV] Samsung 7 Series (43)' },
  { ip: '192.168.100.223', banner: 'UE55AU8000', duid: '1.0#CCCCCCCCCCCCC' },
];

// Every screen of both guide variants and every status screen, with the
// longest texts they can show; `check` runs on each.
async function everyScreen(w, check) {
  await check('welcome');
  const classic = [['Başla', 'apps'], ['İleri', 'menu'], ['İleri', 'remote'], ['Rakamlı Kumanda', 'digits'],
    ['Pencere Açılmadı', 'keypadhelp'], ['Yine Açılmıyor', 'keypadstuck'], ['Pencere Açıldı', 'devmode'], ['İleri', 'ip'],
    ['İleri', 'restart'], ['TV Açıldı', 'verify'], ['Yazı Görünmüyor', 'noverify'], ['Tekrar Baktım, Yazıyor', 'search']];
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
  await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: NO_SDB });
  await check('notfound-tv-lines');
  await w.tap("TV'nin IP Adresini Gir");
  await check('manual');
  await w.page.fill('#manualIp', 'fe80::1c2b:3aff:fe4d:5e6f');
  await check('manual-ipv6');
  await w.page.fill('#manualIp', '192.168.100.20');
  await w.tap('Bağlan');
  await check('connecting');
  await w.event('tvConnected', { ok: false, ip: '192.168.100.20', error: CONNECT_ERROR });
  await check('notfound-connect');
  await w.tap("TV'nin IP Adresini Gir");
  await w.page.fill('#manualIp', '192.168.100.20');
  await w.tap('Bağlan');
  await w.event('tvConnected', { ok: false, ip: '192.168.100.20', error: CONNECT_ERROR, noTVThere: true });
  await check('notfound-no-tv');
  await w.tap("TV'nin IP Adresini Gir");
  await w.page.fill('#manualIp', '192.168.100.');
  await w.tap('Bağlan');
  await w.event('tvConnected', { ok: false, ip: '192.168.100.', error: CUT_SHORT_ERROR });
  await check('notfound-cut-short');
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
  await w.event('installProgress', { stage: 'clock_wait', percent: 75, seconds: 120,
    message: "TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın." });
  await check('installing-clock');
  await w.event('installError', { stage: 'failed', message: LONG_TV_ERROR });
  await check('failed');
  await w.event('installError', { stage: 'failed', message: EXPIRED_ERROR });
  await check('failed-expired');
  await w.tap('Tekrar Dene');
  await w.tap('Giriş Yap ve Kur');
  await w.event('installSuccess', {});
  await check('done');
  await w.event('installSuccess', { launched: false });
  await check('done-not-launched');
  await w.event('installSuccess', {});
  await w.tap('Kapat');
  await check('closed');
  await w.walk("Başka Bir TV'ye Kur", 'Başla', 'İleri', 'İleri', 'Akıllı Kumanda');
  await check('k123');
  await w.tap('İleri');
  await check('keypad');
  await w.walk('Pencere Açıldı', 'İleri');
  await check('ip-smart');
}

// The page's own sizes, as a window tall enough for every screen shows them.
function ownSizes(w) {
  return w.page.evaluate(() => {
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return [css('h1', 'fontSize'), css('.shell', 'paddingTop'), css('.shell', 'paddingLeft'), css('.shell', 'paddingBottom')];
  });
}

// TVs that answered, but not on SDB, with the longest lines each case gives.
const NO_SDB = [
  { ip: '192.168.100.31', name: '[TV] Oturma Odası Samsung 65" QLED', model: 'QE65Q80T', developerMode: true,
    developerIP: HOST.split('.').reverse().join('.') },
  { ip: '192.168.100.32', name: '[TV] Çocuk Odası', model: 'UE43AU7100', developerMode: true, developerIP: HOST },
  { ip: '192.168.100.33', name: '', model: 'UE55TU8000', developerMode: false, developerIP: '0.0.0.0' },
];

describe('"TV bulunamadı" with TV lines fits', () => {
  const sizes = [['1280 x 650', LAPTOP], ['1280 x 800', LAPTOP_800], ['390 x 800', { width: 390, height: 800 }]];
  for (const [name, viewport] of sizes) {
    test('one, two and three TVs at ' + name + ': every line and button in the window, nothing scrolls', async () => {
      const w = await Wizard.open(browser, { viewport, intercept: true });
      try {
        const misses = [];
        await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
          'Yazıyı Gördüm');
        for (const count of [1, 2, 3]) {
          await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: NO_SDB.slice(0, count) });
          assert.equal(await w.heading(), 'TV bulunamadı');
          assert.equal(await w.page.locator('#stage .notv').count(), count);
          await sleep(50);
          const l = await layout(w);
          for (const p of l.parts) if (!inside(p, l)) misses.push(count + ' TVs: ' + p.what + ' ' + JSON.stringify(p));
          if (l.scrollHeight > l.height) misses.push(count + ' TVs: page is ' + l.scrollHeight + ' px high');
          // Each line's own link, and the screen's two buttons, all in the window.
          const links = await w.page.$$eval('#stage .notv button', (bs) => bs.map((b) => {
            const r = b.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
          }));
          assert.equal(links.length, count);
          for (const b of links) if (!inside(b, l)) misses.push(count + ' TVs: a line\'s link ' + JSON.stringify(b));
          assert.deepEqual(await w.labels(), ['‹ Geri', 'Tekrar Dene', "TV'nin IP Adresini Gir"]);
          await w.shot('fit-tv-lines-' + viewport.width + 'x' + viewport.height, count + '-tvs');
          await w.tap('Tekrar Dene');
        }
        assert.deepEqual(misses, []);
        w.assertClean();
      } finally {
        await w.close();
      }
    });
  }

  test('a rule stands between two TVs, none above the first', async () => {
    const w = await Wizard.open(browser, { viewport: LAPTOP, intercept: true });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
        'Yazıyı Gördüm');
      await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: NO_SDB });
      const rules = await w.page.$$eval('#stage .notv', (ls) => ls.map((l) => parseFloat(getComputedStyle(l).borderTopWidth)));
      assert.deepEqual(rules.map((r) => r > 0), [false, true, true]);
    } finally {
      await w.close();
    }
  });
});

describe('fits a laptop screen', () => {
  // Both wordings: the block's help is longer on a Mac.
  for (const [system, userAgent] of [['this system', undefined], ['a Mac', MAC_BROWSER]]) {
    test('at 1280 x 650 every picture, text and button is in the window, nothing scrolls (' + system + ')', async () => {
      const w = await Wizard.open(browser, { viewport: LAPTOP, intercept: true, userAgent });
      try {
        const misses = [];
        await everyScreen(w, async (key) => {
          await sleep(50);
          const l = await layout(w);
          for (const p of l.parts) if (!inside(p, l)) misses.push(key + ': ' + p.what + ' ' + JSON.stringify(p));
          if (l.scrollHeight > l.height) misses.push(key + ': page is ' + l.scrollHeight + ' px high');
          if (!userAgent) await w.shot('fit-1280x650', key);
        });
        assert.deepEqual(misses, []);
        w.assertClean();
      } finally {
        await w.close();
      }
    });

    test('at 1280 x 800 every screen keeps the page\'s own sizes and fits (' + system + ')', async () => {
      const w = await Wizard.open(browser, { viewport: LAPTOP_800, intercept: true, userAgent });
      try {
        const misses = [];
        await everyScreen(w, async (key) => {
          await sleep(50);
          const sizes = await ownSizes(w);
          if (sizes.join() !== '32px,24px,24px,28px') misses.push(key + ': sizes ' + sizes);
          const l = await layout(w);
          for (const p of l.parts) if (!inside(p, l)) misses.push(key + ': ' + p.what + ' ' + JSON.stringify(p));
          if (l.scrollHeight > l.height) misses.push(key + ': page is ' + l.scrollHeight + ' px high');
          if (!userAgent) await w.shot('fit-1280x800', key);
        });
        assert.deepEqual(misses, []);
        w.assertClean();
      } finally {
        await w.close();
      }
    });
  }

  test('at 1024 x 600 the primary button of every screen is in the window', async () => {
    const w = await Wizard.open(browser, { viewport: SMALL, intercept: true });
    try {
      const misses = [];
      let withPrimary = 0;
      await everyScreen(w, async (key) => {
        await sleep(50);
        const l = await layout(w);
        if (l.primary) {
          withPrimary++;
          if (!inside(l.primary, l)) misses.push(key + ': ' + JSON.stringify(l.primary));
        }
        await w.shot('fit-1024x600', key);
      });
      assert.deepEqual(misses, []);
      assert.ok(withPrimary >= 20, 'only ' + withPrimary + ' screens with a primary button');
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  // A zoomed browser: 125 % on a 1280 x 800 screen, 150 % on 1440 x 900.
  for (const [name, viewport, zoom] of [['125 % on 1280 x 800', LAPTOP_800, 1.25], ['150 % on 1440 x 900', { width: 1440, height: 900 }, 1.5]]) {
    test('at ' + name + ' the primary button of every screen and every help row is in the window', async () => {
      const w = await Wizard.open(browser, { viewport, zoom, intercept: true });
      try {
        const misses = [];
        let withPrimary = 0;
        const check = async (key) => {
          await sleep(50);
          const l = await layout(w);
          if (l.primary) {
            withPrimary++;
            if (!inside(l.primary, l)) misses.push(key + ': ' + JSON.stringify(l.primary));
          }
        };
        // The page lets the browser zoom it.
        assert.equal(await w.page.getAttribute('meta[name="viewport"]', 'content'), 'width=device-width, initial-scale=1.0');
        await everyScreen(w, check);
        for (const [message] of HELP_ROWS) {
          await w.event('installError', { stage: 'failed', message });
          await check('failed: ' + message.slice(0, 60));
        }
        await w.shot('fit-zoom-' + zoom, 'last-help-row');
        assert.deepEqual(misses, []);
        assert.ok(withPrimary >= 20 + HELP_ROWS.length, 'only ' + withPrimary + ' screens with a primary button');
        w.assertClean();
      } finally {
        await w.close();
      }
    });
  }

  test('the two remotes stand 28 px apart, centred, at every window size', async () => {
    for (const viewport of [TALL, LAPTOP, SMALL, { width: 400, height: 860 }]) {
      const w = await Wizard.open(browser, { viewport, intercept: true });
      try {
        await w.walk('Başla', 'İleri', 'İleri');
        const m = await w.page.evaluate(() => {
          const [a, b] = [...document.querySelectorAll('.pair svg')].map((s) => s.getBoundingClientRect());
          const [fa, fb] = [...document.querySelectorAll('.pair figure')].map((f) => f.getBoundingClientRect());
          const [ca, cb] = [...document.querySelectorAll('.pair figcaption')].map((c) => {
            const r = document.createRange();
            r.selectNodeContents(c);
            return r.getBoundingClientRect();
          });
          const stage = document.querySelector('#stage').getBoundingClientRect();
          return {
            gap: b.left - a.right,
            figureGap: fb.left - fa.right,
            offCentre: (a.left + b.right) / 2 - (stage.left + stage.right) / 2,
            sameWidth: a.width === b.width && fa.width === a.width && fb.width === b.width,
            captionGap: cb.left - ca.right,
          };
        });
        const at = viewport.width + 'x' + viewport.height;
        assert.ok(Math.abs(m.gap - 28) < 0.5, at + ': drawings ' + m.gap + ' px apart');
        assert.ok(Math.abs(m.figureGap - 28) < 0.5, at + ': figures ' + m.figureGap + ' px apart');
        assert.ok(Math.abs(m.offCentre) < 0.5, at + ': pair ' + m.offCentre + ' px off centre');
        assert.ok(m.sameWidth, at + ': a caption widened its figure');
        assert.ok(m.captionGap >= 6, at + ': captions ' + m.captionGap + ' px apart');
      } finally {
        await w.close();
      }
    }
  });

  test('tall windows keep the full-size look', async () => {
    const w = await Wizard.open(browser, { viewport: TALL, intercept: true });
    try {
      const look = await w.page.evaluate(() => {
        const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        return [css('h1', 'fontSize'), css('#actions .btn', 'paddingTop'), css('.circle', 'width'), css('.shell', 'paddingTop')];
      });
      assert.deepEqual(look, ['32px', '22px', '104px', '24px']);
    } finally {
      await w.close();
    }
  });
});

// Each row of the help table with a real text of its kind: the sentence that
// says what happened, and words the rest of the help must hold. The
// program's message itself stays in the details.
const EXPIRED = 'TV kurulumu başarısız oldu:\ninstall failed[118, -12], reason: Check certificate error : ' +
  ':Certificate in signature is expired.:<-7>';
const HELP_ROWS = [
  ['POST https://svdca.samsungqbe.com/apis/v3/distributors: Could not resolve host: svdca.samsungqbe.com',
    "Samsung'un izin (sertifika) sunucusuna ulaşılamadı.", 'İnternet bağlantınızı'],
  ["POST https://svdca.samsungqbe.com/apis/v3/distributors: Failed to connect to svdca.samsungqbe.com port 443 after 0 ms: Couldn't connect to server",
    "Samsung'un izin (sertifika) sunucusuna ulaşılamadı."],
  ['POST https://svdca.samsungqbe.com/apis/v3/distributors: Connection timed out after 40002 milliseconds',
    "Samsung'un izin (sertifika) sunucusuna ulaşılamadı."],
  ['Samsung sertifika sunucusunun güvenlik sertifikasına bu bilgisayar güvenmiyor; bağlantıya araya giren bir program ya da ' +
    'ağ karışıyor olabilir: POST https://svdca.samsungqbe.com/apis/v3/distributors: SSL certificate problem: unable to get local issuer certificate',
    "Bu bilgisayarda Samsung'la kurulan güvenli bağlantının arasına bir program giriyor.", "Sorun Samsung'un sunucusunda değil",
    'vekil sunucusu (proxy)', 'duraklatın ya da başka bir ağ deneyin'],
  ['POST https://svdca.samsungqbe.com/apis/v3/distributors: SSL certificate problem: certificate is not yet valid',
    "Samsung'un sunucusuyla güvenli bağlantı kurulamadı.", 'tarihinin ve saatinin'],
  ['POST https://svdca.samsungqbe.com/apis/v3/distributors: SSL certificate problem: unable to get local issuer certificate',
    "Samsung'un sunucusuyla güvenli bağlantı kurulamadı.", 'VPN'],
  ['Samsung sertifika sunucusu hatası (HTTP 503): <html><body>Service Unavailable</body></html>',
    "Samsung'un izin (sertifika) sunucusu şu an hizmet vermiyor.", 'bekleyin'],
  ['Samsung sertifika sunucusu hatası (HTTP 429): {"code":429,"message":"Too Many Requests"}',
    "Samsung'un izin (sertifika) sunucusu kısa sürede çok fazla istek aldı.", 'Birkaç dakika bekleyin', '“Tekrar Dene” düğmesini'],
  ['Samsung sertifika sunucusu hatası (HTTP 403): {"code":403,"message":"Forbidden"}',
    "Samsung'un izin (sertifika) sunucusu bu girişle izin vermedi.", 'yeniden giriş yapın'],
  ['Samsung sertifika sunucusu hatası (HTTP 400): {"code":400,"message":"Bad Request"}',
    "Samsung'un izin (sertifika) sunucusu bu girişle izin vermedi.", 'yeniden giriş yapın'],
  ['Samsung sertifika sunucusu hatası (HTTP 200): {"code":0,"message":"accepted"}',
    "Samsung'un izin (sertifika) sunucusu yanıt verdi ama izni göndermedi.", 'Birkaç dakika bekleyin'],
  ['Samsung sertifika sunucusu hatası (HTTP 404): Not Found',
    "Samsung'un izin (sertifika) sunucusu beklenmedik bir yanıt verdi.", "“Ayrıntıyı Kopyala” düğmesini tıklayın ve kopyalanan metni Dorvel'i aldığınız yere gönderin."],
  ['Samsung girişiniz doğrulanamadı. Tekrar deneyip Samsung hesabınızla yeniden giriş yapın.',
    'Samsung girişiniz doğrulanamadı.', 'yeniden giriş yapın'],
  ['Samsung girişinden gelen bilgiler geçersiz (satır sonu içeriyor). Tekrar deneyip Samsung hesabınızla yeniden giriş yapın.',
    'Samsung girişinden gelen bilgiler kullanılamadı.', 'yeniden giriş yapın'],
  ['Samsung hesabınızda kayıtlı bir e-posta adresi yok. account.samsung.com adresinde hesabınıza bir e-posta ekleyip tekrar deneyin.',
    'Samsung hesabınızda kayıtlı bir e-posta adresi yok; Samsung izni (sertifikayı) e-posta adresine verir.',
    'account.samsung.com adresinde', 'e-posta adresi ekleyin', "“Tekrar Dene” düğmesini tıklayın"],
  ['giriş dönüş adresi açılamadı (port 4794 başka bir uygulamada olabilir): listen tcp 127.0.0.1:4794: bind: Address already in use',
    'Samsung girişinin döneceği 4794 numaralı bağlantı noktasını başka bir program kullanıyor.',
    "Bu bağlantı noktasını kullanan programı kapatıp “Tekrar Dene” düğmesini tıklayın.", 'bilgisayarınızı yeniden başlatın',
    "Dorvel TV Kurulum'u yeniden açın"],
  ['Samsung girişi 10 dakika içinde tamamlanmadı. Tekrar deneyin.', 'Samsung girişi zamanında tamamlanmadı.'],
  ['dial tcp 192.168.1.20:26101: connect: Connection refused', 'TV bağlantıyı kabul etmedi ya da yarıda kesti.',
    "10 saniye bekleyin, fişi takıp TV'yi açın ve “Tekrar Dene” düğmesini tıklayın."],
  ['dial tcp 192.168.1.20:26101: i/o timeout', 'TV yanıt vermedi.', 'TV açık mı', 'aynı ağda mı', 'adres doğru mu'],
  ['dial tcp 192.168.1.20:26101: connect: Host is down', 'TV yanıt vermedi.', 'TV açık mı'],
  ['dial tcp 192.168.1.20:26101: connect: Network is unreachable', 'TV yanıt vermedi.', 'TV açık mı'],
  ['dial tcp 192.168.1.20:26101: connect: No route to host', 'TV yanıt vermedi.', 'TV açık mı'],
  ['dial tcp 192.168.1.:26101: lookup 192.168.1.: Name or service not known', 'Yazılan adres eksik ya da yanlış.',
    "Yeni TV'lerde: Ayarlar › Tüm Ayarlar › Bağlantı › Ağ › Ağ Durumu", "Eski TV'lerde: Ayarlar › Genel › Ağ › Ağ Durumu",
    "“TV'nin IP Adresini Gir” düğmesini tıklayıp", 'Settings › All Settings › Connection › Network › Network Status'],
  ['read tcp 192.168.1.20:26101: Connection reset by peer', 'TV bağlantıyı kabul etmedi ya da yarıda kesti.'],
  ['TV SDB el sıkışmasına (CNXN) yanıt vermedi', 'TV bağlantıyı kabul etmedi ya da yarıda kesti.'],
  ["Samsung'dan gelen izin bu sürümle kullanılamıyor (sertifika yetkilisi değişmiş olabilir). Dorvel TV Kurulum'un yeni sürümünü indirin.\n" +
    'sertifikayı veren: CN=Another Distributor CA,O=Samsung simulator; beklenen: CN=VD DEVELOPER Public CA Class,OU=VD,O=Samsung Electronics,C=KR',
    "Samsung'un verdiği izin (sertifika) Dorvel TV Kurulum'un bu sürümüyle kullanılamıyor.", 'sertifikasını değiştirmiş',
    'yeni sürümünü indirip', "Dorvel'i aldığınız yere"],
  ['TV kurulumu başarısız oldu:\ninstall failed[118, -11], reason: Author certificate not match :',
    "TV'de Dorvel'in başka bir kaynaktan kurulmuş bir kopyası var; Dorvel TV Kurulum onu izniniz olmadan kaldırmaz.",
    'Eski Kopyayı Kaldır ve Kur', "Dorvel'e gelin"],
  ['TV kurulumu başarısız oldu:\ninstall failed[118, -12], reason: Check certificate error : :Signature value is not valid.:<-4>',
    "TV, Dorvel TV Kurulum'un hazırladığı paketi kabul etmedi.", "Dorvel TV Kurulum'un en yeni sürümünü indirip",
    "Dorvel'i aldığınız yere"],
  ["Samsung'dan gelen izin bu TV için verilmemiş; TV bu izinle kurmaz.\n" +
    'sertifikadaki TV kimlikleri (DUID): 1.0#ANOTHERTVDUID; bu TV: 1.0#ABCDEFGHIJKLM',
    "Samsung'un verdiği izin (sertifika) bu TV için değil.", 'yeniden giriş yapın', "Dorvel'i aldığınız yere"],
  ['TV dosyayı aldığını doğrulamadı; bağlantı yarıda kesildi.', 'TV bağlantıyı kabul etmedi ya da yarıda kesti.'],
  [LONG_TV_ERROR, "TV, uygulamanın iznini (sertifikasını) kabul etmedi: izin bu TV'ye uymuyor.",
    "“Tekrar Dene” düğmesini tıklayın", "Dorvel'i aldığınız yere"],
  ['TV kurulumu başarısız oldu:\ninstall failed[118, -12], reason: Check certificate error : :Certificate in signature is not valid yet.:<-7>',
    "TV'nin tarihi ya da saati yanlış olabilir.", 'Otomatik olarak ayarlayın',
    'Ayarlar › Genel › Sistem Yöneticisi › Zaman › Saat › Saat Modu', 'Settings › General › System Manager › Time › Clock › Clock Mode'],
  [EXPIRED, 'TV, uygulamanın iznini (sertifikasını) süresi dolmuş sayıyor.', "saati çok ileride",
    "Saat doğruysa sorun TV'nizde değil, Dorvel TV Kurulum'un uygulama paketinde: paketin süresi dolmuş.", "Dorvel'i aldığınız yere"],
  ['TV kurulumu başarısız oldu:\ninstall failed[118012]', 'TV uygulamayı kuramadı.'],
  ['TV kurulumu başarısız oldu:\napp_id[DorvelSgTV.DorvelSamsung] install start\ninstalling[5]\ndownload failed[116]\ncmd_ret:0',
    "TV'de yeterli boş yer yok.", 'Ayarlar › Destek › Cihaz Bakımı › Depolamayı Yönet', 'Manage Storage', 'kullanmadığınız uygulamaları'],
  ['TV dosya aktarımını reddetti: No space left on device', "TV'de yeterli boş yer yok.", 'Cihaz Bakımı', 'Device Care'],
  ["TV'nin yanıtı çok uzun: 1 MiB sınırı aşıldı", 'TV beklenmedik, aşırı uzun bir yanıt verdi.'],
  ['geçersiz SDB paket boyutu: 4194305', 'TV beklenmedik, aşırı uzun bir yanıt verdi.'],
  ['TV bağlantısı kuruldu ancak DUID okunamadı ()', "TV'ye bağlanıldı ama TV kimlik numarasını (DUID) bildirmedi."],
  ["TV'nin ekranı kilitli ya da TV uyku modunda: TV'yi kumandayla uyandırın, ekran kilidi varsa açın. Sonra “Tekrar Dene” düğmesini tıklayın.",
    "TV'nin ekranı kilitli ya da TV uyku modunda; TV bu sırada bağlantıları kapatıyor.", 'uyandırın', 'kilidi'],
  ['open assets/DorvelSamsung.wgt: file does not exist', 'Bir sorun oldu.', "“Ayrıntıyı Kopyala” düğmesini tıklayın ve kopyalanan metni Dorvel'i aldığınız yere gönderin."],
];

describe('help for failures', () => {
  test('every row of the table on the failed screen, the message below it as it came', async () => {
    const w = await Wizard.open(browser, { viewport: LAPTOP, intercept: true });
    try {
      await w.walk('Başla');
      for (const [message, what, ...words] of HELP_ROWS) {
        await w.event('installError', { stage: 'failed', message });
        assert.equal(await w.heading(), 'Kurulum tamamlanamadı');
        assert.equal(await w.page.textContent('#stage .help .what'), what, message);
        const help = await w.page.textContent('#stage .help');
        for (const word of words) assert.ok(help.includes(word), message + ': ' + help);
        // A hotspot puts the computer on another network than the TV.
        assert.ok(!/paylaşım|hotspot/i.test(help), help);
        assert.ok(!help.includes('Mac'), 'no Mac wording off the Mac: ' + help);
        assert.equal(await w.page.textContent('#detailText'), message, 'the details hold the message as it came');
        assert.deepEqual(await w.labels(), ['‹ Geri', 'Tekrar Dene'], 'the copy button is not an action');
      }
      await w.event('installError', { stage: 'failed', message: '' });
      assert.equal(await w.page.textContent('#stage .help .what'), 'Bir sorun oldu.');
      assert.ok(!(await w.page.textContent('#stage .help')).includes('ayrıntı'), 'no details to speak of');
      assert.equal(await w.page.locator('#detailText').count(), 0, 'no details without a message');
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('a failed connect and the local-network block are explained on "TV bulunamadı"', async () => {
    const w = await Wizard.open(browser, { viewport: LAPTOP, intercept: true });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
        'Yazıyı Gördüm');
      await w.event('scanResult', { tvs: [], localIp: HOST });
      assert.equal(await w.page.locator('#stage .help').count(), 0, 'a plain empty search adds nothing');
      assert.equal(await w.page.locator('#detailText').count(), 0);

      await w.tap('Tekrar Dene');
      await w.event('scanResult', { tvs: [], localIp: HOST, localNetworkBlocked: true });
      // Off the Mac: a VPN or a firewall, and no word of the Mac.
      const blocked = await w.page.textContent('#stage .help');
      assert.ok(blocked.includes('VPN ya da güvenlik duvarı'), blocked);
      assert.ok(blocked.includes('Dorvel TV Kurulum'), blocked);
      assert.ok(!blocked.includes('Mac'), blocked);
      assert.equal(await w.page.locator('#stage p').count(), 0, 'only the block\'s help');
      await w.shot('help', 'notfound-blocked');

      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', '192.168.100.20');
      await w.tap('Bağlan');
      await w.event('tvConnected', { ok: false, ip: '192.168.100.20', error: CONNECT_ERROR });
      assert.equal(await w.page.textContent('#stage .help .what'), 'TV bağlantıyı kabul etmedi ya da yarıda kesti.');
      assert.equal(await w.page.textContent('#detailText'), CONNECT_ERROR);
      await w.shot('help', 'notfound-connect');

      await w.tap("TV'nin IP Adresini Gir");
      await w.page.fill('#manualIp', '192.168.100.20');
      await w.tap('Bağlan');
      await w.event('tvConnected', { ok: false, ip: '192.168.100.20', error: 'dial tcp 192.168.100.20:26101: connect: No route to host', localNetworkBlocked: true });
      assert.ok((await w.page.textContent('#stage .help')).includes('güvenlik duvarı'));
      assert.equal(await w.page.textContent('#detailText'), 'dial tcp 192.168.100.20:26101: connect: No route to host');
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('on a Mac the block\'s help names the prompt, the switch and its fault, and a VPN', async () => {
    const w = await Wizard.open(browser, { viewport: LAPTOP, intercept: true, userAgent: MAC_BROWSER });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
        'Yazıyı Gördüm');
      await w.event('scanResult', { tvs: [], localIp: HOST, localNetworkBlocked: true });
      assert.equal(await w.helpWhat(),
        "Mac, Dorvel TV Kurulum'un yerel ağdaki aygıtlara erişmesine izin vermiyor; bu yüzden TV bulunamıyor.");
      const help = await w.page.textContent('#stage .help');
      for (const words of ["Mac izin soruyorsa önce “İzin Ver”, sonra “Tekrar Dene” düğmesini tıklayın.",
        "Sistem Ayarları › Gizlilik ve Güvenlik › Yerel Ağ'da Dorvel TV Kurulum'un yanındaki düğmeyi açın",
        'güncellendikten ya da macOS yükseltildikten sonra kaybolmuş olabilir',
        "Dorvel TV Kurulum'u Yerel Ağ listesinden kaldırın (ya da düğmeyi kapatıp yeniden açın) ve Dorvel TV Kurulum'u yeniden açın",
        'VPN ya da güvenlik duvarı']) {
        assert.ok(help.includes(words), help);
      }
      assert.equal(await w.page.locator('#stage p').count(), 0, 'no questions and no note beside it');
      assert.equal(await w.page.locator('#stage .help').count(), 1);
      await w.shot('help', 'notfound-blocked-mac');

      // Help that holds on every system words it the same on a Mac: after a
      // restart there is no page to retry on, so it says to open the wizard again.
      await w.tap('Tekrar Dene');
      await w.event('scanResult', { tvs: [{ ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' }], localIp: HOST });
      await w.tap('Giriş Yap ve Kur');
      await w.event('installError', { stage: 'failed', message: PORT_TAKEN });
      assert.ok((await w.page.textContent('#stage .help')).includes("bilgisayarınızı yeniden başlatın ve Dorvel TV Kurulum'u yeniden açın"));
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('the copy button puts the program, the system, stage, time and message on the clipboard', async () => {
    const w = await Wizard.open(browser, { viewport: LAPTOP, intercept: true });
    try {
      await w.context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await w.walk('Başla');
      await w.event('installProgress', { stage: 'install', percent: 80 });
      await w.event('installError', { stage: 'failed', message: LONG_TV_ERROR });
      assert.equal(await w.detail(), LONG_TV_ERROR, 'the details show the message alone');
      await w.page.getByRole('button', { name: 'Ayrıntıyı Kopyala', exact: true }).click();
      await w.until(() => document.querySelector('.copy').textContent === 'Kopyalandı');
      const copied = await w.page.evaluate(() => navigator.clipboard.readText());
      const head = /^Dorvel TV Kurulum \d+\.\d+\.\d+, Linux \S+ \(\S+\)\nAşama: install\nZaman: (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\n\n/;
      assert.match(copied, head);
      assert.equal(copied.replace(head, ''), LONG_TV_ERROR);
      // The page's clock: the time the failure came, as the user's clock says.
      const year = await w.page.evaluate(() => new Date().getFullYear());
      assert.ok(head.exec(copied)[1].startsWith(String(year) + '-'), copied);

      // No e-mail address and never the bridge token.
      const token = /TOKEN = "([0-9a-f]{32})"/.exec(await w.page.content())[1];
      const withEmail = 'Samsung sertifika sunucusu hatası (HTTP 403): {"email":"kullanici@example.com","message":"Forbidden"}';
      await w.event('installProgress', { stage: 'cert_request', percent: 28 });
      await w.event('installError', { stage: 'failed', message: withEmail });
      assert.equal(await w.detail(), withEmail);
      await w.page.getByRole('button', { name: 'Ayrıntıyı Kopyala', exact: true }).click();
      await w.until(() => document.querySelector('.copy').textContent === 'Kopyalandı');
      const second = await w.page.evaluate(() => navigator.clipboard.readText());
      assert.ok(second.includes('\nAşama: cert_request\n'), second);
      assert.ok(second.endsWith('{"email":"<e-posta>","message":"Forbidden"}'), second);
      assert.ok(!second.includes('@') && !second.includes(token), second);
      assert.equal(await w.page.evaluate(() => getComputedStyle(document.querySelector('#detailText')).userSelect), 'text');
      const sizes = await w.page.evaluate(() => [document.querySelector('#detailText'), document.querySelector('#stage .help')]
        .map((el) => parseFloat(getComputedStyle(el).fontSize)));
      assert.ok(sizes[0] < sizes[1], 'the details are smaller than the help: ' + sizes);
      await w.shot('help', 'failed-copied');
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});
