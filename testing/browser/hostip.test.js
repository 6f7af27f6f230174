// The wizard page with a host address: run.sh puts the program into a
// network namespace whose only other interfaces are a veth pair, one end with
// this address and the other with none, so nothing can answer. No command reaches the program here: the
// browser catches the page's POSTs, and events are handed to the page.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { BASE, DESKTOP, NARROW, Wizard, get, launchBrowser, startWizard } = require('./harness');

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

test('the served page hands over the host address', async () => {
  const res = await get(BASE);
  assert.match(res.body.toString('utf8'), new RegExp('var HOST_IP = "' + HOST.replace(/\./g, '\\.') + '", TOKEN = "'));
});

for (const [viewport, dir] of [[DESKTOP, 'desktop-hostip'], [NARROW, 'narrow-hostip']]) {
  test('IP words, TV window boxes and the manual field at ' + viewport.width + ' px', async () => {
    const parts = HOST.split('.');
    const w = await Wizard.open(browser, { viewport, intercept: true });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı');
      assert.deepEqual(await w.ipBoxes(), ['', '', '', ''], 'boxes stay empty while On is chosen');

      await w.tap('İleri');
      assert.ok((await w.body()).startsWith('Dört kutuya sırayla şu sayıları yazın: ' + parts.join(' · ') + '. Kutuya gelin,'));
      assert.deepEqual((await w.bold()).slice(0, 4), parts);
      assert.deepEqual(await w.ipBoxes(), parts);
      assert.deepEqual(await w.hot(), [parts[0]], 'first box highlighted');
      await w.shot(dir, 'ip');

      await w.tap('İleri');
      assert.deepEqual(await w.ipBoxes(), parts);
      assert.deepEqual(await w.hot(), ['OK']);
      await w.shot(dir, 'restart');

      await w.walk('TV Açıldı', 'Yazıyı Gördüm');
      assert.equal((await w.postsTo('/api/scan', 1)).length, 1, 'scan caught in the browser');
      await w.event('scanResult', { tvs: [] });
      assert.equal(await w.heading(), 'TV bulunamadı');
      assert.ok((await w.body()).includes("TV'deki Host PC IP kutularına " + parts.join(' · ') + ' yazdınız mı?'));
      await w.shot(dir, 'notfound');

      await w.tap("TV'nin IP Adresini Gir");
      const prefix = parts.slice(0, 3).join('.') + '.';
      assert.equal(await w.page.inputValue('#manualIp'), prefix);
      await w.shot(dir, 'manual');
      await w.page.fill('#manualIp', prefix + '23');
      await w.tap('Bağlan');
      assert.equal(await w.heading(), "TV'ye bağlanılıyor");
      assert.deepEqual((await w.postsTo('/api/connect', 1)).map((p) => p.body), [{ ip: prefix + '23' }]);
      w.assertClean();
    } finally {
      await w.close();
    }
    assert.ok(!wizard.log().includes('scanResult'), 'the program never scanned');
  });
}

test('the manual field and its hint follow the mask of the network searched', async () => {
  const res = await get(BASE);
  assert.match(res.body.toString('utf8'), /var HOST_PREFIX = 24;/, 'the namespace address is a /24');
  const cases = [
    // localIp, localPrefix (absent: a /24), field, hint
    ['192.168.1.23', undefined, '192.168.1.', 'ilk üç sayı hazır, yalnızca sonuncusunu ekleyin.'],
    ['192.168.1.23', 23, '192.168.', 'ilk iki sayı hazır, son iki sayıyı ekleyin.'],
    ['10.20.5.7', 22, '10.20.', 'ilk iki sayı hazır, son iki sayıyı ekleyin.'],
    ['10.20.5.7', 8, '10.', 'ilk sayı hazır, son üç sayıyı ekleyin.'],
    ['192.168.1.130', 25, '192.168.1.', 'ilk üç sayı hazır, yalnızca sonuncusunu ekleyin.'],
  ];
  for (const [localIp, localPrefix, field, hint] of cases) {
    const w = await Wizard.open(browser, { viewport: DESKTOP, intercept: true });
    try {
      await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
        'Yazıyı Gördüm');
      const payload = { localIp, tvs: [] };
      if (localPrefix !== undefined) payload.localPrefix = localPrefix;
      await w.event('scanResult', payload);
      assert.equal(await w.heading(), 'TV bulunamadı');
      await w.tap("TV'nin IP Adresini Gir");
      assert.equal(await w.page.inputValue('#manualIp'), field, localIp + '/' + localPrefix);
      const body = await w.body();
      assert.ok(body.includes(hint), body);
      // Wider than a /24: no word of a last number alone.
      if (localPrefix !== undefined && localPrefix < 24) assert.ok(!body.includes('son sayı'), body);
      w.assertClean();
    } finally {
      await w.close();
    }
  }
});
