// The whole guide and an install driven by the keyboard alone, with what a
// screen reader is given at each screen: Chromium's own accessibility tree
// (read over the DevTools protocol, so this file runs in Chromium only).
// run.sh gives the program a host address on a veth pair where nothing
// answers; the browser catches every command, so no search or connect
// reaches the program.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { Wizard, launchBrowser, startWizard } = require('./harness');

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

// The tree as Chromium hands it to assistive technology: every node that is
// not ignored, with its role, name and the properties a test reads.
async function axTree(w) {
  if (!w.cdp) w.cdp = await w.context.newCDPSession(w.page);
  const { nodes } = await w.cdp.send('Accessibility.getFullAXTree');
  return nodes.filter((n) => !n.ignored).map((n) => {
    const props = {};
    for (const p of n.properties || []) props[p.name] = p.value && p.value.value;
    return { role: n.role && n.role.value, name: n.name ? n.name.value : '', value: n.value && n.value.value, props };
  });
}

// The element with the focus (the document itself counts as focused too).
function focusedNode(tree) {
  return tree.filter((n) => n.props.focused === true && n.role !== 'RootWebArea').pop() || null;
}

function named(tree, role) {
  return tree.filter((n) => n.role === role).map((n) => n.name);
}

// The page's clock is stopped: it moves past the click guard before every key.
async function key(w, name) {
  await w.page.clock.fastForward(600);
  await w.page.keyboard.press(name);
}

// Each screen change: the heading has the focus and is read as a level-one
// heading with the screen's title; every button has its name.
async function expectScreen(w, title) {
  await w.waitForHeading(title);
  const tree = await axTree(w);
  const focused = focusedNode(tree);
  assert.ok(focused, title + ': nothing has the focus');
  assert.deepEqual([focused.role, focused.name, focused.props.level], ['heading', title, 1], title);
  const labels = await w.labels();
  const buttons = named(tree, 'button');
  for (const l of labels) assert.ok(buttons.includes(l), title + ': no button "' + l + '" in ' + JSON.stringify(buttons));
  return tree;
}

// Tab from the heading reaches the primary button first.
async function expectFirstTab(w, label) {
  await key(w, 'Tab');
  const focused = focusedNode(await axTree(w));
  assert.deepEqual(focused && [focused.role, focused.name], ['button', label]);
}

// The guide's screens in order: title, the button Tab reaches first, and
// how the screen is left (Return on the heading presses the primary button;
// a choice has no default and is pressed from its own focus).
const GUIDE = [
  ["Dorvel'i Samsung TV'nize kuralım", 'Başla', 'Enter'],
  ["TV'de Uygulamalar (Apps) sekmesini açın", 'İleri', 'Enter'],
  ['Uygulama Ayarları (App Settings) bölümüne girin', 'İleri', 'Enter'],
  ['Kumandanız hangisi?', 'Rakamlı Kumanda', 'Tab Enter'],
  ["Kumandada 1 2 3 4 5'e basın", 'Pencere Açıldı', 'Enter'],
  ["Developer mode'u On'a getirin", 'İleri', 'Enter'],
  ["Host PC IP'ye bu sayıları yazın", 'İleri', 'Enter'],
  ['Şimdi alttaki OK düğmesine basın', 'TV Açıldı', 'Enter'],
  ['Ayar tuttu mu? Kontrol edelim', 'Yazıyı Gördüm', 'Enter'],
];

describe('the keyboard alone', () => {
  test('walks the guide, a search, a typed address and an install, read right at every screen', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      for (const [i, [title, first, move]] of GUIDE.entries()) {
        await expectScreen(w, title);
        // A choice is pressed from its own focus; elsewhere every second
        // screen is left with Tab and Return, the others with Return alone.
        if (move === 'Tab Enter' || i % 2 === 1) await expectFirstTab(w, first);
        await key(w, 'Enter');
      }
      await w.waitForHeading("TV'niz aranıyor");
      assert.equal((await w.postsTo('/api/scan', 1)).length, 1);

      // Escape goes back a screen where Back is offered, and not on welcome.
      await w.event('scanResult', { tvs: [], localIp: HOST });
      await expectScreen(w, 'TV bulunamadı');
      await key(w, 'Escape');
      await expectScreen(w, 'Ayar tuttu mu? Kontrol edelim');
      await key(w, 'Enter');
      await w.event('scanResult', { tvs: [], localIp: HOST });
      await expectScreen(w, 'TV bulunamadı');
      await expectFirstTab(w, 'Tekrar Dene');
      await key(w, 'Tab');
      assert.equal(await w.page.evaluate(() => document.activeElement.textContent), "TV'nin IP Adresini Gir");
      await key(w, 'Enter');

      // The typed address: the field has the focus, after the prefix; Return connects.
      await w.waitForHeading("TV'nin IP adresi");
      const field = focusedNode(await axTree(w));
      assert.deepEqual([field.role, field.name], ['textbox', "TV'nin IP adresi"]);
      const prefix = HOST.replace(/\d+$/, '');
      assert.deepEqual(await w.page.evaluate(() => {
        const f = document.activeElement;
        return [f.id, f.value, f.selectionStart];
      }), ['manualIp', prefix, prefix.length]);
      await w.page.keyboard.type('20');
      await key(w, 'Enter');
      await w.waitForHeading("TV'ye bağlanılıyor");
      assert.deepEqual((await w.postsTo('/api/connect', 1)).map((p) => p.body), [{ ip: prefix + '20' }]);
      await w.event('tvConnected', { ok: true, ip: prefix + '20', duid: '1.0#ABCDEFGHIJKLM' });
      await expectScreen(w, "TV'niz bulundu");
      await key(w, 'Enter');

      // The install: a live progress line, a progress bar with its value,
      // and no way back.
      await w.waitForHeading('Kuruluyor');
      assert.equal((await w.postsTo('/api/install', 1)).length, 1);
      await w.event('installProgress', { stage: 'push', percent: 60 });
      let tree = await axTree(w);
      const bar = tree.find((n) => n.role === 'progressbar');
      assert.ok(bar, 'no progress bar in ' + JSON.stringify(named(tree, 'progressbar')));
      assert.deepEqual([bar.name, bar.value, bar.props.valuemin, bar.props.valuemax], ['Kurulum', 60, 0, 100]);
      assert.deepEqual(await w.page.evaluate(() => [document.getElementById('progressText').getAttribute('aria-live'),
        document.getElementById('progressText').textContent]), ['polite', "Uygulama TV'ye gönderiliyor"]);
      assert.ok(tree.some((n) => n.props.live === 'polite'), 'the progress line is a live region');
      await key(w, 'Escape');
      assert.equal(await w.heading(), 'Kuruluyor', 'Escape does not leave an install');

      // The outcome is said.
      await w.event('installSuccess', {});
      tree = await expectScreen(w, 'Dorvel kuruldu');
      const status = tree.find((n) => n.role === 'status');
      assert.ok(status && status.props.live === 'polite', 'no status region: ' + JSON.stringify(status));
      assert.equal(await w.page.textContent('#announce'), "Dorvel kuruldu ve TV'de açıldı.");
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('a failed install is said with what went wrong, and Return tries again', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await key(w, 'Enter');
      await expectScreen(w, "TV'de Uygulamalar (Apps) sekmesini açın");
      await w.event('installError', { stage: 'failed', message: 'dial tcp 192.168.1.20:26101: connect: Connection refused' });
      await expectScreen(w, 'Kurulum tamamlanamadı');
      assert.equal(await w.page.textContent('#announce'), 'Kurulum tamamlanamadı. TV bağlantıyı kabul etmedi ya da yarıda kesti.');
      // The copy button stands before the buttons, but Tab goes to the primary first.
      await expectFirstTab(w, 'Tekrar Dene');
      await key(w, 'Enter');
      await w.waitForHeading("TV'niz aranıyor");
      w.assertClean();
    } finally {
      await w.close();
    }
  });

  test('under the other-tab veil nothing takes the focus or a key, and the waiting button says why', async () => {
    const w = await Wizard.open(browser, { intercept: true });
    try {
      await key(w, 'Enter');
      await w.event('installError', { stage: 'failed', message: 'x' });
      await expectScreen(w, 'Kurulum tamamlanamadı');
      await w.event('streamReplaced', {});
      let tree = await axTree(w);
      let focused = focusedNode(tree);
      assert.deepEqual(focused && [focused.role, focused.name], ['button', 'Bu Sekmede Devam Et']);
      const dialog = tree.find((n) => n.role === 'dialog');
      assert.ok(dialog && dialog.name.startsWith('Dorvel TV Kurulum başka bir sekmede de açık.'), JSON.stringify(dialog));
      // The screen below is gone from the tree and from Tab.
      assert.ok(!named(tree, 'button').includes('Tekrar Dene'), JSON.stringify(named(tree, 'button')));
      assert.ok(!named(tree, 'heading').includes('Kurulum tamamlanamadı'));
      for (let i = 0; i < 4; i++) {
        await key(w, 'Tab');
        assert.equal(await w.page.evaluate(() => !!document.activeElement.closest('.shell')), false, 'Tab reached under the veil');
      }
      // Escape and Return reach nothing below (Return on the veil's own
      // button would load the page again, which is that button's job).
      await w.page.evaluate(() => document.activeElement.blur());
      await key(w, 'Escape');
      await key(w, 'Enter');
      assert.equal(await w.heading(), 'Kurulum tamamlanamadı', 'a key changed the screen under the veil');
      assert.equal((await w.postsTo('/api/scan')).length, 0);

      // An install runs in the other tab: the button waits and says why.
      await w.page.focus('#elsewhere button');
      await w.event('elsewhere', { installing: true, streams: 1 });
      tree = await axTree(w);
      const wait = 'Diğer sekmede kurulum sürüyor; bittiğinde burada devam edebilirsiniz.';
      const button = tree.find((n) => n.role === 'button' && n.name === wait);
      assert.ok(button, JSON.stringify(named(tree, 'button')));
      assert.equal(button.props.disabled, true);
      focused = focusedNode(tree);
      assert.ok(focused && focused.role !== 'RootWebArea' && (await w.page.evaluate(() =>
        !!document.activeElement.closest('#elsewhere'))), 'the veil keeps the focus while its button waits');
      // A click on the place of a button below lands on the veil.
      const box = await w.page.evaluate(() => {
        const r = [...document.querySelectorAll('#actions button')].pop().getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await w.page.clock.fastForward(600);
      await w.page.mouse.click(box.x, box.y);
      assert.equal(await w.heading(), 'Kurulum tamamlanamadı');
      assert.equal((await w.postsTo('/api/scan')).length, 0);
      w.assertClean();
    } finally {
      await w.close();
    }
  });
});
