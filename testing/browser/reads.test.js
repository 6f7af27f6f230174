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

const TO_SEARCH = ['Başla', 'İleri', 'İleri', 'Rakamlı kumanda', 'Pencere açıldı', 'İleri', 'İleri', 'TV açıldı',
  'Yazıyı gördüm'];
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

async function tvLines(w, tvs) {
  await w.walk(...TO_SEARCH);
  await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: tvs });
}

// Each row: how to reach the screen, the words it must hold, words it must
// not hold any more.
const TEXTS = [
  ['signing in while installing', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [{ ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' }], localIp: HOST });
    await w.tap('Giriş yap ve kur');
    await w.event('installProgress', { stage: 'auth', percent: 5 });
  }, ['Samsung girişi bekleniyor', 'Açılan sekmede Samsung hesabınızla giriş yapın', 'bu sekmeye dönün'],
  ['hesabı açılıyor']],
  ['the TV found', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [{ ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' }], localIp: HOST });
  }, ['hesabınızla giriş yapmanızı istiyor', "Giriş yap ve kur'a basınca Samsung giriş sayfası açılır", 'bu sekmeye dönün'],
  ['bunu istiyor', 'açılacak']],
  ['the sign-in port taken', (w) => failWith(w, PORT_TAKEN),
    ["Bu bağlantı noktasını kullanan programı kapatıp Tekrar dene'ye basın", 'bilgisayarınızı yeniden başlatın',
      "Dorvel TV Kurulum'u yeniden açın"], ["Mac'i", 'O programı']],
  ['the restart step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı kumanda', 'Pencere açıldı', 'İleri', 'İleri'),
    ['OK düğmesine basın', 'güç tuşunu TV kapanana kadar basılı tutun'], ["OK'a", 'güç tuşuna']],
  ['no DUID from the TV', (w) => failWith(w, 'TV bağlantısı kuruldu ancak DUID okunamadı ()'),
    ['TV kimlik numarasını (DUID) bildirmedi'], ["TV'nin kimlik"]],
  ['a Samsung TV line', (w) => tvLines(w, [OTHER_TV]),
    ["[TV] Mutfak — Developer mode açık ama Host PC IP'de başka bir adres yazılı",
      'bu bilgisayarın adresini (' + HOST + ') yazın', 'OK düğmesine basın'], ['TV: ', "OK'a", 'başka bir adres.']],
  ['a TV line without a Samsung name', (w) => tvLines(w, [{ ...OTHER_TV, name: '' }]), ['TV: UE55TU8000 — '], []],
  ['the address typed by hand', async (w) => {
    await w.walk(...TO_SEARCH);
    await w.event('scanResult', { tvs: [], localIp: HOST });
    await w.tap("TV'nin IP adresini gir");
  }, ["TV'nin IP adresini yazın", 'bulabilirsiniz; son sayıyı tamamlayın',
    'Ayarlar (Settings) › Genel (General) › Ağ (Network) › Ağ Durumu (Network Status)',
    '2022 ve sonraki modellerde Ayarlar (Settings) › Tüm Ayarlar (All Settings) › Bağlantı (Connection) › Ağ (Network) › ' +
    'Ağ Durumu (Network Status)'], ['yazar.']],
  ['the Apps step', (w) => w.walk('Başla'),
    ['Uygulamalar (Apps) sekmesini açın', 'Uygulamalar (Apps) sekmesine gelin', 'yön tuşlarının ortasındaki Seç'],
    ['kumandanın ortasındaki', "Apps'"]],
  ['the App Settings step', (w) => w.walk('Başla', 'İleri'),
    ['Ayarlar (Settings) satırına', 'Uygulama Ayarları (App Settings)'], ["Settings'e", ' Settings satırına']],
  ['the number keys step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı kumanda'),
    ['Uygulama Ayarları (App Settings) sayfası açıkken', 'Developer mode (Geliştirici modu) penceresi'], []],
  ['the Developer mode step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı kumanda', 'Pencere açıldı'),
    ['ona en son basacaksınız'], ['o en son']],
  ['the check step', (w) => w.walk('Başla', 'İleri', 'İleri', 'Rakamlı kumanda', 'Pencere açıldı', 'İleri', 'İleri',
    'TV açıldı'), ['Uygulamalar (Apps) › Uygulama Ayarları (App Settings) bölümüne girin'], ['→']],
  ['an old copy on the TV', (w) => failWith(w, 'TV kurulumu başarısız oldu:\ninstall failed[118, -11], reason: Author certificate not match :'),
    ['Uygulamalar (Apps) bölümünde', 'Sil (Delete)'], ["Sil'i", "Apps'te"]],
  ['the TV clock', (w) => failWith(w, NOT_VALID_YET),
    ['Ayarlar (Settings) › Genel (General) › Sistem Yöneticisi (System Manager) › Zaman (Time) › Saat (Clock) › ' +
      'Saat Modu (Clock Mode)'], []],
  ['a message no help knows', (w) => failWith(w, 'open assets/DorvelSamsung.wgt: file does not exist'),
    ["Ayrıntıyı Kopyala'ya basın ve Dorvel desteğine gönderin.", 'Ayrıntıyı Kopyala'], ['destek ekibine', 'yardım isterken']],
  ['a refused connection', (w) => failWith(w, 'dial tcp 192.168.1.20:26101: connect: Connection refused'),
    ["fişi takıp TV'yi açın ve Tekrar dene'ye basın"], []],
  ['the welcome', async () => {}, ['Kurulum birkaç dakika sürer'], []],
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
        for (const term of ['Sistem Yöneticisi (System Manager)', 'Saat Modu (Clock Mode)', "Tekrar dene'ye basın"]) {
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

// Every screen with the texts it can show; `check` runs on each.
async function everyScreen(w, check) {
  await check('welcome');
  const classic = [['Başla', 'apps'], ['İleri', 'menu'], ['İleri', 'remote'], ['Rakamlı kumanda', 'digits'],
    ['Pencere açılmadı', 'keypadhelp'], ['Pencere açıldı', 'devmode'], ['İleri', 'ip'], ['İleri', 'restart'],
    ['TV açıldı', 'verify'], ['Yazı görünmüyor', 'noverify'], ['Tekrar baktım, yazıyor', 'search']];
  for (const [label, key] of classic) {
    await w.tap(label);
    await check(key);
  }
  await w.event('scanResult', { tvs: [], localIp: HOST });
  await check('notfound');
  await w.tap('Tekrar dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, localNetworkBlocked: true });
  await check('notfound-blocked');
  await w.tap('Tekrar dene');
  await w.event('scanResult', { tvs: [], localIp: HOST, tvsWithoutSDB: [OTHER_TV, { ...OTHER_TV, developerMode: false }] });
  await check('notfound-tv-lines');
  await w.tap('Tekrar dene');
  await w.event('scanResult', { tvs: [{ ip: '192.168.100.30', banner: 'QE55Q80', duid: '', locked: true }], localIp: HOST });
  await check('notfound-locked');
  await w.tap("TV'nin IP adresini gir");
  await check('manual');
  await w.page.fill('#manualIp', '192.168.100.20');
  await w.tap('Bağlan');
  await check('connecting');
  await w.event('tvConnected', { ok: false, ip: '192.168.100.20', error: 'dial tcp 192.168.100.20:26101: connect: Connection refused' });
  await check('notfound-connect');
  await w.tap("TV'nin IP adresini gir");
  await w.page.fill('#manualIp', '192.168.100.20');
  await w.tap('Bağlan');
  await w.event('tvConnected', { ok: true, ip: '192.168.100.20', duid: '1.0#ABCDEFGHIJKLM' });
  await check('found');
  await w.tap('Giriş yap ve kur');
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
  await w.tap('Tekrar dene');
  await w.tap('Giriş yap ve kur');
  await w.event('installSuccess', {});
  await check('done');
  await w.walk('Bitir', 'Başla', 'İleri', 'İleri', 'Akıllı kumanda');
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
