// One driver for the three browser engines the page must work in, so that a
// test is written once and runs in each (DORVEL_BROWSER_ENGINE):
//   chromium  Debian's chromium through playwright-core (headless)
//   firefox   Debian's firefox-esr through WebDriver BiDi (puppeteer-core,
//             no geckodriver; headless)
//   webkit    WebKitGTK's MiniBrowser through webkit2gtk-driver (W3C
//             WebDriver over HTTP). It has no headless mode: it draws on an
//             Xvfb of its own, started with -displayfd so that runs side by
//             side each get a free display. WebDriver has no console events
//             there, so errors are caught inside the page (also in the other
//             two, beside their own events).
//
// A page offers what every engine can do the same way: go to an address,
// evaluate a function in the page, click an element or a button by its
// label as a user does, type into a field, and list the problems the page
// had (console errors, uncaught errors, failed requests where the engine
// tells of them). Pages of one browser share its connections, as tabs do.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const ENGINES = ['chromium', 'firefox', 'webkit'];
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Collects the page's console errors and uncaught errors inside the page.
// Before the page's own scripts where the engine allows it (chromium,
// firefox); after each load in webkit, where WebDriver can only run scripts
// in a loaded page.
const COLLECTOR = `(() => {
  if (window.__dorvelProblems) return;
  const list = window.__dorvelProblems = [];
  const error = console.error;
  console.error = function (...args) {
    list.push('console error: ' + args.map((a) => (a && a.message) || String(a)).join(' '));
    return error.apply(this, args);
  };
  window.addEventListener('error', (e) => list.push('page error: ' + e.message));
  window.addEventListener('unhandledrejection', (e) => list.push('page error: ' + ((e.reason && e.reason.message) || e.reason)));
})();`;

// Marks the one element that `selector` (and, when given, the label) names,
// so that the engine can click it as a user would.
function markTarget([selector, label, mark]) {
  for (const old of document.querySelectorAll('[data-dorvel-target]')) old.removeAttribute('data-dorvel-target');
  const all = [...document.querySelectorAll(selector)].filter((e) => label === null || e.textContent === label);
  if (all.length !== 1) return all.length;
  all[0].setAttribute('data-dorvel-target', mark);
  return 1;
}

let marks = 0;

class Page {
  constructor(browser) {
    this.browser = browser;
    this.native = [];
  }

  // Clicks the element `selector` names (with text `label`, when given).
  async click(selector, label = null) {
    const mark = String(++marks);
    const n = await this.evaluate(markTarget, [selector, label, mark]);
    if (n !== 1) throw new Error(n + ' elements match ' + selector + (label === null ? '' : ' "' + label + '"'));
    await this.clickMarked('[data-dorvel-target="' + mark + '"]');
  }

  clickButton(label) { return this.click('#actions button', label); }

  // Problems the page had since it loaded: those seen inside it and those
  // the engine reported.
  async problems() {
    return [...new Set([...this.native, ...await this.inside()])];
  }

  // What the collector inside the page saw. In webkit a page that loaded
  // again by itself (a reload of its own, a link) has none until now: it
  // starts one, and what happened while that page loaded goes unseen.
  async inside() {
    const list = await this.evaluate(() => window.__dorvelProblems || null);
    if (list !== null) return list;
    if (!this.collectsAfterLoad) return ['the problem collector is missing'];
    await this.evaluate(new Function(COLLECTOR));
    return [];
  }

  async goto(url) {
    await this.navigate(url);
    await this.evaluate(new Function(COLLECTOR));
  }

  async reload() {
    await this.reloadPage();
    await this.evaluate(new Function(COLLECTOR));
  }
}

// ---------------------------------------------------------------- chromium

class ChromiumPage extends Page {
  static async open(browser, viewport) {
    const p = new ChromiumPage(browser);
    p.page = await browser.context.newPage();
    await p.page.setViewportSize(viewport);
    await p.page.addInitScript(COLLECTOR);
    p.page.on('pageerror', (e) => p.native.push('page error: ' + e.message));
    p.page.on('requestfailed', (r) => {
      const why = r.failure() ? r.failure().errorText : '';
      // The event stream is cut on purpose when the page goes away.
      if (/\/api\/(events|alive)$/.test(new URL(r.url()).pathname) && why.includes('ERR_ABORTED')) return;
      p.native.push('request failed: ' + r.url() + ' ' + why);
    });
    return p;
  }

  navigate(url) { return this.page.goto(url); }
  reloadPage() { return this.page.reload(); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  clickMarked(sel) { return this.page.click(sel); }
  async type(selector, text) { await this.page.fill(selector, text); }
  close() { return this.page.close(); }
}

async function launchChromium() {
  const { chromium } = require('playwright-core');
  const b = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  // The sign-in page's certificate is not under test here.
  const context = await b.newContext({ ignoreHTTPSErrors: true });
  return { context, newPage: (v) => ChromiumPage.open({ context }, v), close: () => b.close() };
}

// ---------------------------------------------------------------- firefox

class FirefoxPage extends Page {
  static async open(browser, viewport) {
    const p = new FirefoxPage(browser);
    p.page = await browser.b.newPage();
    await p.page.setViewport(viewport);
    await p.page.evaluateOnNewDocument(COLLECTOR);
    p.page.on('pageerror', (e) => {
      const text = String(e.message || e);
      // Firefox gives up a quiet event stream when the network changes (it
      // does here as the namespaces settle) and says so; the page opens the
      // stream again by itself.
      if (/^The connection to \S+\/api\/events\?\S* was interrupted while the page was loading\.$/.test(text)) return;
      p.native.push('page error: ' + text);
    });
    p.page.on('console', (m) => { if (m.type() === 'error') p.native.push('console error: ' + m.text()); });
    return p;
  }

  // The tab a user works in is the one in front: Firefox slows the timers
  // of a tab in the background down to nothing after a while.
  async front() {
    if (this.browser.front !== this) {
      await this.page.bringToFront();
      this.browser.front = this;
    }
  }

  async navigate(url) { await this.front(); return this.page.goto(url); }
  async reloadPage() { await this.front(); return this.page.reload(); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  async clickMarked(sel) { await this.front(); return this.page.click(sel); }
  async type(selector, text) {
    await this.front();
    await this.page.$eval(selector, (e) => { e.value = ''; });
    await this.page.type(selector, text);
  }
  close() {
    if (this.browser.front === this) this.browser.front = null;
    return this.page.close();
  }
}

async function launchFirefox() {
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-firefox-'));
  const b = await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    userDataDir: profile,
    acceptInsecureCerts: true, // the sign-in page's certificate is not under test here
    extraPrefsFirefox: { 'network.http.http3.enable': false, 'app.update.enabled': false },
  });
  return {
    b,
    newPage(v) { return FirefoxPage.open(this, v); },
    async close() {
      await b.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------- webkit

function wd(port, method, url, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port, method, path: url,
      headers: data ? { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': data.length } : {},
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        let v;
        try { v = JSON.parse(Buffer.concat(chunks).toString('utf8')).value; } catch (e) { return reject(e); }
        if (res.statusCode >= 400) return reject(new Error('WebDriver ' + method + ' ' + url + ': ' + (v && (v.error + ': ' + v.message))));
        resolve(v);
      });
    });
    req.on('error', reject);
    req.setTimeout(120000, () => req.destroy(new Error('WebDriver timeout: ' + method + ' ' + url)));
    if (data) req.write(data);
    req.end();
  });
}

// Starts a program and waits for what it writes on descriptor 3 (Xvfb's
// display number).
function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    x.stderr.on('data', (d) => { err += d; });
    x.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ x, display: ':' + out.trim() });
    });
    x.on('exit', (c) => reject(new Error('Xvfb ended (' + c + '): ' + err)));
  });
}

class WebKitPage extends Page {
  static async open(browser, viewport, handle) {
    const p = new WebKitPage(browser);
    p.collectsAfterLoad = true;
    p.handle = handle || (await browser.cmd('POST', '/window/new', { type: 'window' })).handle;
    await p.focus();
    await browser.cmd('POST', '/window/rect', { width: viewport.width, height: viewport.height });
    return p;
  }

  // Every command goes to the window it is for; one at a time.
  async focus() {
    if (this.browser.current !== this.handle) {
      await this.browser.cmd('POST', '/window', { handle: this.handle });
      this.browser.current = this.handle;
    }
  }

  run(fn) {
    const b = this.browser;
    const next = b.queue.then(async () => { await this.focus(); return fn(); });
    b.queue = next.catch(() => {});
    return next;
  }

  navigate(url) { return this.run(() => this.browser.cmd('POST', '/url', { url })); }
  reloadPage() { return this.run(() => this.browser.cmd('POST', '/refresh', {})); }
  evaluate(fn, arg) {
    const script = 'return (' + fn.toString() + ').apply(null, arguments);';
    return this.run(() => this.browser.cmd('POST', '/execute/sync', { script, args: arg === undefined ? [] : [arg] }));
  }

  clickMarked(sel) {
    return this.run(async () => {
      const el = await this.browser.cmd('POST', '/element', { using: 'css selector', value: sel });
      await this.browser.cmd('POST', '/element/' + Object.values(el)[0] + '/click', {});
    });
  }

  type(selector, text) {
    return this.run(async () => {
      const el = Object.values(await this.browser.cmd('POST', '/element', { using: 'css selector', value: selector }))[0];
      await this.browser.cmd('POST', '/element/' + el + '/clear', {});
      await this.browser.cmd('POST', '/element/' + el + '/value', { text });
    });
  }

  close() {
    return this.run(async () => {
      await this.browser.cmd('DELETE', '/window');
      this.browser.current = null;
    });
  }
}

async function launchWebKit() {
  const { x, display } = await startXvfb();
  // Inside the test's own network namespace: a fixed port cannot clash.
  const port = 4444;
  // Xvfb has no GPU: the MiniBrowser draws without accelerated compositing.
  const driver = spawn('WebKitWebDriver', ['--port=' + port], {
    env: { ...process.env, DISPLAY: display, WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  driver.stdout.on('data', (d) => { log += d; });
  driver.stderr.on('data', (d) => { log += d; });
  const stopAll = () => {
    for (const p of [driver, x]) if (p.exitCode === null) p.kill('SIGKILL');
  };
  let session;
  for (let i = 0; ; i++) {
    try {
      session = await wd(port, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            acceptInsecureCerts: true, // the sign-in page's certificate is not under test here
            'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
          },
        },
      });
      break;
    } catch (e) {
      if (i > 100) { stopAll(); throw new Error('no WebDriver session: ' + e.message + '\n' + log); }
      await sleep(100);
    }
  }
  const id = session.sessionId;
  const b = {
    current: null,
    queue: Promise.resolve(),
    // A failed command tells what the driver and the browser said last.
    cmd: (method, url, body) => wd(port, method, '/session/' + id + url, body).catch((e) => {
      throw new Error(e.message + '\nWebKitWebDriver and MiniBrowser said:\n' + log.slice(-3000));
    }),
  };
  b.current = await b.cmd('GET', '/window');
  let first = b.current; // the window the session opened with, used by the first page
  return {
    async newPage(v) {
      const h = first;
      first = null;
      return WebKitPage.open(b, v, h);
    },
    async close() {
      await wd(port, 'DELETE', '/session/' + id).catch(() => {});
      stopAll();
    },
  };
}

// ---------------------------------------------------------------- entry

function engineName() {
  const name = process.env.DORVEL_BROWSER_ENGINE || 'chromium';
  if (!ENGINES.includes(name)) throw new Error('DORVEL_BROWSER_ENGINE must be one of ' + ENGINES.join(', '));
  return name;
}

// The browser of the engine this run is for: newPage({width, height}) and
// close().
const NEEDS = {
  chromium: ['/usr/bin/chromium'],
  firefox: ['/usr/bin/firefox-esr'],
  webkit: ['/usr/bin/WebKitWebDriver', '/usr/bin/Xvfb', MINIBROWSER],
};

function launch(name = engineName()) {
  const missing = NEEDS[name].filter((f) => !fs.existsSync(f));
  if (missing.length) {
    return Promise.reject(new Error(missing.join(', ') + ' missing: run scripts/setup-debian.sh'));
  }
  return { chromium: launchChromium, firefox: launchFirefox, webkit: launchWebKit }[name]();
}

module.exports = { ENGINES, engineName, launch, sleep };
