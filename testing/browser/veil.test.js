// Many tabs of the wizard page in one browser of each engine
// (DORVEL_BROWSER_ENGINE; engines.js), against the real program in a
// network namespace with loopback only. The program keeps only the newest
// few event streams; a tab whose stream a newer one took over is veiled
// with a quiet notice, and its button takes the page back.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { BASE, startWizard } = require('./harness');
const { engineName, launch, sleep } = require('./engines');

const NOTICE = 'Dorvel TV Kurulum başka bir sekmede de açık. Orada devam edin ya da aşağıdaki düğmeyle burada devam edin.';
const SIZE = { width: 1024, height: 700 };
const ENGINE = engineName();

let wizard;
let browser;

before(async () => {
  assert.equal(process.env.DORVEL_HOST_IP || '', '', 'this suite runs without a host address');
  wizard = await startWizard();
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

async function until(page, fn, arg, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    // A page that is loading again cannot answer for a moment.
    if (await page.evaluate(fn, arg).catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(ENGINE + ': timed out waiting for ' + fn.toString());
    await sleep(50);
  }
}

function notice(page) {
  return page.evaluate(() => {
    const n = document.getElementById('elsewhere');
    return n ? n.textContent : null;
  });
}

// Wraps the page's event handler to write down the events it is handed.
function listen(page) {
  return page.evaluate(() => {
    const own = window.onDorvelInstallerEvent;
    window.dorvelSeen = [];
    window.onDorvelInstallerEvent = (name, payload) => {
      window.dorvelSeen.push(name);
      own(name, payload);
    };
  });
}

async function openTab() {
  const page = await browser.newPage(SIZE);
  await page.goto(BASE);
  await until(page, () => typeof window.onDorvelInstallerEvent === 'function' && document.querySelector('#stage h1') !== null);
  await listen(page);
  return page;
}

test(ENGINE + ': seven tabs, the newest works, the oldest are veiled, and one takes the page back', async () => {
  const tabs = [];
  try {
    for (let i = 0; i < 7; i++) {
      tabs.push(await openTab());
      await sleep(300); // each tab's stream opens before the next tab's
    }
    const newest = tabs[6];
    await newest.evaluate(() => window.DorvelInstallerBridge.scanForTvs());
    await until(newest, () => window.dorvelSeen.includes('scanResult'));
    await newest.evaluate(() => window.DorvelInstallerBridge.connectTv('127.0.0.1'));
    await until(newest, () => window.dorvelSeen.includes('tvConnected'));
    assert.equal(await notice(newest), null);

    // The three oldest lost their streams to newer tabs and say so.
    for (let i = 0; i < 3; i++) {
      await until(tabs[i], () => document.getElementById('elsewhere') !== null);
      assert.ok((await notice(tabs[i])).includes(NOTICE), 'tab ' + (i + 1));
    }
    for (let i = 3; i < 7; i++) assert.equal(await notice(tabs[i]), null, 'tab ' + (i + 1));

    // The button takes the page back: it loads again and is live, and the
    // oldest of the others now shows the notice.
    await tabs[0].evaluate(() => { window.dorvelStayed = true; });
    await tabs[0].click('#elsewhere button');
    await until(tabs[0], () => window.dorvelStayed === undefined && document.querySelector('#stage h1') !== null &&
      document.getElementById('elsewhere') === null);
    await until(tabs[3], () => document.getElementById('elsewhere') !== null);
    await listen(tabs[0]);
    await tabs[0].evaluate(() => window.DorvelInstallerBridge.scanForTvs());
    await until(tabs[0], () => window.dorvelSeen.includes('scanResult'));
    for (const [i, t] of tabs.entries()) {
      // The tab that loaded again has a fresh collector.
      assert.deepEqual(await t.problems(), [], ENGINE + ': tab ' + (i + 1) + ' reported problems');
    }
  } finally {
    for (const t of tabs.reverse()) await t.close().catch(() => {});
  }
});
