// Many tabs of the wizard page in one browser, against the real program in a
// network namespace with loopback only (its host address is empty, so a
// search sweeps nothing and a connect can only reach loopback). A browser
// keeps six connections to one host and every open page holds one for its
// event stream: the program keeps only the newest few streams, and a page
// whose stream a newer one took over says so quietly instead of reconnecting.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { BASE, launchBrowser, sleep, startWizard } = require('./harness');

const NOTICE = 'Bu sayfa başka bir sekmede açık';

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

async function until(page, fn, arg, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + fn.toString());
    await sleep(50);
  }
}

function notice(page) {
  return page.evaluate(() => {
    const n = document.getElementById('elsewhere');
    return n ? n.textContent : null;
  });
}

// Opens the page in a new tab and records the events it is handed.
async function openTab(context) {
  const page = await context.newPage();
  await page.goto(BASE, { timeout: 20000 });
  await until(page, () => typeof window.onDorvelInstallerEvent === 'function' && document.querySelector('#stage h1') !== null);
  await page.evaluate(() => {
    const own = window.onDorvelInstallerEvent;
    window.dorvelSeen = [];
    window.onDorvelInstallerEvent = (name, payload) => {
      window.dorvelSeen.push(name);
      own(name, payload);
    };
  });
  return page;
}

test('seven tabs: the newest loads and works, the oldest say that another tab holds the page', async () => {
  // One context: the tabs share the browser's connections to the host.
  const context = await browser.newContext();
  try {
    const tabs = [];
    for (let i = 0; i < 7; i++) {
      tabs.push(await openTab(context));
      await sleep(300); // each tab's stream opens before the next tab's
    }
    const newest = tabs[6];
    // The newest tab's commands reach the program and their events come back.
    await newest.evaluate(() => window.DorvelInstallerBridge.scanForTvs());
    await until(newest, () => window.dorvelSeen.includes('scanResult'));
    await newest.evaluate(() => window.DorvelInstallerBridge.connectTv('127.0.0.1'));
    await until(newest, () => window.dorvelSeen.includes('tvConnected'));
    assert.equal(await notice(newest), null);

    // The three oldest lost their streams to newer tabs and say so; the
    // four newest still follow the events.
    for (let i = 0; i < 3; i++) {
      await until(tabs[i], () => document.getElementById('elsewhere') !== null);
      assert.ok((await notice(tabs[i])).includes(NOTICE), 'tab ' + (i + 1));
    }
    for (let i = 3; i < 7; i++) assert.equal(await notice(tabs[i]), null, 'tab ' + (i + 1));

    // The button takes the page back: it loads again and is live, and the
    // oldest of the others now shows the notice.
    await Promise.all([
      tabs[0].waitForNavigation({ timeout: 20000 }),
      tabs[0].getByRole('button', { name: 'Bu sekmede devam et', exact: true }).click(),
    ]);
    await until(tabs[0], () => document.querySelector('#stage h1') !== null && document.getElementById('elsewhere') === null);
    await until(tabs[3], () => document.getElementById('elsewhere') !== null);
    await tabs[0].evaluate(() => {
      const own = window.onDorvelInstallerEvent;
      window.dorvelSeen = [];
      window.onDorvelInstallerEvent = (name, payload) => {
        window.dorvelSeen.push(name);
        own(name, payload);
      };
      window.DorvelInstallerBridge.scanForTvs();
    });
    await until(tabs[0], () => window.dorvelSeen.includes('scanResult'));
  } finally {
    await context.close();
  }
});
