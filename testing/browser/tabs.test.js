// Many tabs of the wizard page in one browser, against the real program in a
// network namespace with loopback only (its host address is empty, so a
// search sweeps nothing and a connect can only reach loopback). A browser
// keeps six connections to one host and every open page holds one for its
// event stream: the program keeps only the newest few streams, and a page
// whose stream a newer one took over says so quietly instead of reconnecting.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const http = require('node:http');
const { BASE, get, launchBrowser, sleep, startWizard } = require('./harness');

const NOTICE = 'Dorvel TV Kurulum başka bir sekmede de açık. Orada devam edin ya da aşağıdaki düğmeyle burada devam edin.';
const WAITING = 'Diğer sekmede kurulum sürüyor; bittiğinde burada devam edebilirsiniz.';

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
    // A page that is loading again has no context to ask for a moment.
    if (await page.evaluate(fn, arg).catch(() => false)) return;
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
      tabs[0].getByRole('button', { name: 'Bu Sekmede Devam Et', exact: true }).click(),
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

// Another page in the same browser, from another loopback port, makes the
// browser ask for the stream over and over (the answers are opaque to it):
// without the token every request is refused, and the wizard's tab keeps
// its stream.
test('a foreign page cannot take the stream from the wizard tab', async () => {
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><script>
      window.rounds = 0;
      async function attack() {
        for (let i = 0; i < 10; i++) {
          const asks = [];
          for (let j = 0; j < 4; j++) {
            asks.push(fetch('${BASE}api/events', { mode: 'no-cors', cache: 'no-store' }).catch(() => {}));
          }
          const es = new EventSource('${BASE}api/events');
          await Promise.all(asks);
          await new Promise((r) => setTimeout(r, 100));
          es.close();
          window.rounds++;
        }
      }
      attack();
    </script>`);
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  const context = await browser.newContext();
  try {
    const tab = await openTab(context);
    await sleep(300);
    const other = await context.newPage();
    await other.goto('http://127.0.0.1:' + foreign.address().port + '/', { timeout: 20000 });
    await until(other, () => window.rounds === 10, undefined, 60000);
    assert.equal(await notice(tab), null);
    assert.ok(!(await tab.evaluate(() => window.dorvelSeen.includes('streamReplaced'))));
    await tab.evaluate(() => window.DorvelInstallerBridge.scanForTvs());
    await until(tab, () => window.dorvelSeen.includes('scanResult'));
  } finally {
    await context.close();
    foreign.close();
  }
});

// The sign-in callback with credentials but no e-mail address: the running
// install ends at once with its error, without leaving this machine.
async function endInstall() {
  for (let i = 0; i < 100; i++) {
    try {
      const r = await get('http://127.0.0.1:4794/signin/callback?access_token=A&userId=U');
      if (r.status === 200) return;
    } catch (_) { /* the listener is not up yet */ }
    await sleep(100);
  }
  throw new Error('the sign-in listener never answered');
}

// Five tabs: the first runs an install and loses its stream to the fifth.
// Its button waits while the install runs (a fresh page would hide it),
// and once every newer tab is closed it takes the page back by itself and
// keeps the program alive beyond its three idle minutes.
test('a veiled tab waits while its install runs, then takes the page back by itself', async () => {
  const context = await browser.newContext();
  try {
    const first = await openTab(context);
    await first.evaluate(() => window.DorvelInstallerBridge.startSamsungLoginAndInstall('127.0.0.1', 'DUID'));
    await until(first, () => window.dorvelSeen.includes('installProgress'));
    const newer = [];
    for (let i = 0; i < 4; i++) {
      newer.push(await openTab(context));
      await sleep(300);
    }
    await until(first, () => document.getElementById('elsewhere') !== null);
    assert.ok((await notice(first)).includes(NOTICE));
    const button = () => first.evaluate(() => document.querySelector('#elsewhere button').disabled);
    await until(first, () => document.querySelector('#elsewhere button').disabled === true);
    // It says why it waits.
    assert.equal(await first.textContent('#elsewhere button'), WAITING);
    // A click while it waits does nothing: the install's screen stays.
    await first.evaluate(() => { window.dorvelStayed = true; });
    await first.evaluate(() => document.querySelector('#elsewhere button').click());
    await sleep(500);
    assert.equal(await first.evaluate(() => window.dorvelStayed), true);
    assert.equal(await button(), true);

    // The install ends; the newest tabs hear of it, and the button is free
    // again (the veiled tab asks every 15 s).
    await endInstall();
    await until(newer[3], () => window.dorvelSeen.includes('installError'));
    await until(first, () => document.querySelector('#elsewhere button').disabled === false, undefined, 40000);
    assert.equal(await first.textContent('#elsewhere button'), 'Bu Sekmede Devam Et');

    // Every newer tab closes: the first takes the page back by itself.
    for (const t of newer) await t.close();
    const closedAt = Date.now();
    await until(first, () => window.dorvelStayed === undefined && document.querySelector('#stage h1') !== null &&
      document.getElementById('elsewhere') === null, undefined, 40000);
    // Beyond the program's three idle minutes, it still serves this tab.
    await sleep(Math.max(0, closedAt + 200000 - Date.now()));
    await first.evaluate(() => {
      const own = window.onDorvelInstallerEvent;
      window.dorvelSeen = [];
      window.onDorvelInstallerEvent = (name, payload) => {
        window.dorvelSeen.push(name);
        own(name, payload);
      };
      window.DorvelInstallerBridge.scanForTvs();
    });
    await until(first, () => window.dorvelSeen.includes('scanResult'));
  } finally {
    await context.close();
  }
});

// The newer tabs close while the install still runs: the veiled tab takes
// the stream back without loading again and follows the install to its end.
test('a veiled tab left alone during an install follows it to its end', async () => {
  const context = await browser.newContext();
  try {
    const first = await openTab(context);
    await first.evaluate(() => window.DorvelInstallerBridge.startSamsungLoginAndInstall('127.0.0.1', 'DUID'));
    await until(first, () => window.dorvelSeen.includes('installProgress'));
    const newer = [];
    for (let i = 0; i < 4; i++) {
      newer.push(await openTab(context));
      await sleep(300);
    }
    await until(first, () => document.getElementById('elsewhere') !== null);
    await first.evaluate(() => { window.dorvelStayed = true; });
    for (const t of newer) await t.close();
    // Its stream opens again with the install's state: the sign-in it waits for.
    await until(first, () => document.getElementById('elsewhere') === null &&
      document.querySelector('#stage h1').textContent === 'Samsung girişi bekleniyor', undefined, 40000);
    await endInstall();
    await until(first, () => window.dorvelSeen.includes('installError'));
    assert.equal(await first.evaluate(() => window.dorvelStayed), true, 'the tab did not load again');
    assert.notEqual(await first.textContent('#stage h1'), 'Samsung girişi bekleniyor');
  } finally {
    await context.close();
  }
});
