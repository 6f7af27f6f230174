// Test harness of the browser suite: starts the real wizard program, opens
// the served page in Debian's headless Chromium and offers small helpers to
// read the screen, press buttons and hand events to the page.
//
// run.sh starts every suite inside a network namespace of its own, so the
// program's host address is either empty (loopback only) or an address on a
// dummy interface that nothing answers on. Command POSTs of the page can be
// caught in the browser (intercept: true) so that event tests decide alone
// which events arrive.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BASE = 'http://127.0.0.1:47940/';
const ARTIFACTS = path.join(__dirname, 'artifacts');
const DESKTOP = { width: 1280, height: 860 };
const NARROW = { width: 400, height: 860 };

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function get(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.setTimeout(5000, () => req.destroy(new Error('timeout: ' + url)));
  });
}

// Opens the program's event stream beside the page, as the page opens it
// (with the token read from the served page); `onResponse` gets the
// response. The handle's destroy() ends it.
function openEvents(onResponse) {
  let req = null;
  let closed = false;
  get(BASE).then((r) => {
    if (closed) return;
    const m = /TOKEN = "([0-9a-f]+)"/.exec(r.body.toString('utf8'));
    req = http.get({
      host: '127.0.0.1', port: 47940, path: '/api/events?token=' + (m ? m[1] : ''), headers: { Host: '127.0.0.1:47940' },
    }, onResponse);
    req.on('error', () => {});
  }, () => {});
  return {
    destroy() {
      closed = true;
      if (req) req.destroy();
    },
  };
}

// Starts the wizard with a private TMPDIR and stand-ins for the browser
// openers that only write down the address they were given.
async function startWizard() {
  const exe = process.env.DORVEL_WIZARD;
  assert.ok(exe && fs.existsSync(exe), 'DORVEL_WIZARD must name the built wizard program');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-browser-'));
  const bin = path.join(tmp, 'bin');
  fs.mkdirSync(bin);
  const opened = path.join(tmp, 'opened.txt');
  for (const name of ['xdg-open', 'open']) {
    fs.writeFileSync(path.join(bin, name), '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "' + opened + '"\n', { mode: 0o755 });
  }
  let stderr = '';
  const child = spawn(exe, [], {
    env: { ...process.env, TMPDIR: tmp, PATH: bin + ':' + process.env.PATH },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));

  // A start on a machine busy with other suites can take a while; one that
  // ends is told at once.
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      const res = await get(BASE);
      if (res.status === 200) break;
    } catch (_) { /* not listening yet */ }
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error('wizard did not come up; its stderr:\n' + stderr);
    }
    await sleep(100);
  }
  return {
    tmp,
    log: () => stderr,
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : ''),
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

function launchBrowser() {
  // launch() gives every run a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// One open wizard page with its problem log and the commands it posted.
class Wizard {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.problems = [];
    this.posts = [];
  }

  // `userAgent` plays another system's browser (the page words some help
  // for the system it runs on).
  // `zoom` plays the browser's zoom: the window's size in CSS pixels
  // shrinks by it and each CSS pixel takes that many screen pixels.
  static async open(browser, { viewport = DESKTOP, intercept = false, path = '', userAgent, zoom = 1, init } = {}) {
    const css = { width: Math.round(viewport.width / zoom), height: Math.round(viewport.height / zoom) };
    const context = await browser.newContext({ viewport: css, deviceScaleFactor: zoom, ...(userAgent ? { userAgent } : {}) });
    const page = await context.newPage();
    const w = new Wizard(context, page);
    page.on('console', (m) => { if (m.type() === 'error') w.problems.push('console error: ' + m.text()); });
    page.on('pageerror', (e) => w.problems.push('page error: ' + e.message));
    page.on('requestfailed', (r) => {
      const why = r.failure() ? r.failure().errorText : '';
      // The event stream is cut on purpose when the page goes away.
      if (/^\/api\/(events|alive)$/.test(new URL(r.url()).pathname) && why.includes('ERR_ABORTED')) return;
      w.problems.push('request failed: ' + r.url() + ' ' + why);
    });
    page.on('response', (r) => { if (r.status() >= 400) w.problems.push('HTTP ' + r.status() + ': ' + r.url()); });
    page.on('request', (r) => {
      if (!r.url().startsWith(BASE)) w.problems.push('request outside the wizard: ' + r.url());
    });
    if (intercept) {
      await page.route(/\/api\/(scan|connect|install)$/, (route) => {
        const req = route.request();
        w.posts.push({
          path: new URL(req.url()).pathname,
          method: req.method(),
          token: req.headers()['x-dorvel-token'],
          body: req.postDataJSON(),
        });
        return route.fulfill({ status: 204 });
      });
    }
    // A stopped clock makes the 500 ms click guard exact: time moves only
    // when a test moves it.
    const start = Date.now();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
    // A script of the test's own that runs before the page's, from the first
    // load on (a reload to bring it in would cut off that load's files).
    if (init) await page.addInitScript(init);
    await page.goto(BASE + path);
    await w.until(() => document.querySelector('#stage h1') !== null);
    return w;
  }

  async close() {
    await this.context.close();
  }

  // Polls a page function until it returns true (the page's own timers are
  // stopped, so the polling runs here).
  async until(fn, arg, timeout = 10000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await this.page.evaluate(fn, arg)) return;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + fn.toString());
      await sleep(25);
    }
  }

  async waitForHeading(title, timeout) {
    await this.until((t) => {
      const h = document.querySelector('#stage h1');
      return h !== null && h.textContent === t;
    }, title, timeout);
  }

  heading() { return this.page.textContent('#stage h1'); }

  // The body paragraph as the user reads it (notes included), or null.
  body() {
    return this.page.evaluate(() => {
      const p = document.querySelector('#stage p');
      return p ? p.textContent : null;
    });
  }

  note() {
    return this.page.evaluate(() => {
      const n = document.querySelector('#stage .note');
      return n ? n.textContent : null;
    });
  }

  // The help sentence that says what went wrong, or null.
  helpWhat() {
    return this.page.evaluate(() => {
      const h = document.querySelector('#stage .help .what');
      return h ? h.textContent : null;
    });
  }

  // The program's own message in the details block, or null.
  detail() {
    return this.page.evaluate(() => {
      const d = document.querySelector('#detailText');
      return d ? d.textContent : null;
    });
  }

  bold() { return this.page.$$eval('#stage p b', (bs) => bs.map((b) => b.textContent)); }

  // Buttons from top to bottom with their classes.
  buttons() {
    return this.page.$$eval('#actions button', (bs) => bs.map((b) => ({ label: b.textContent, cls: b.className })));
  }

  async labels() { return (await this.buttons()).map((b) => b.label); }

  dots() {
    return this.page.$$eval('#dots i', (is) => ({ count: is.length, lit: is.filter((i) => i.className === 'on').length }));
  }

  ipBoxes() { return this.page.$$eval('#stage .ipbox', (bs) => bs.map((b) => b.textContent)); }

  hot() { return this.page.$$eval('#stage .hot', (hs) => hs.map((h) => h.textContent)); }

  // Moves the page's clock past the click guard and clicks a button.
  async tap(label) {
    await this.page.clock.fastForward(600);
    await this.press(label);
  }

  // Clicks without moving the clock.
  press(label) {
    return this.page.getByRole('button', { name: label, exact: true }).click();
  }

  async walk(...labels) {
    for (const l of labels) await this.tap(l);
  }

  // The commands posted to one path so far, after waiting until there are
  // at least `count` of them (the page sends them without waiting, so they
  // may still be on their way when a click returns).
  async postsTo(path, count = 0, timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const list = this.posts.filter((p) => p.path === path);
      if (list.length >= count) {
        if (count === 0) await sleep(300); // long enough for a stray one to show
        return this.posts.filter((p) => p.path === path);
      }
      if (Date.now() > deadline) return list;
      await sleep(25);
    }
  }

  event(name, payload) {
    return this.page.evaluate(([n, p]) => window.onDorvelInstallerEvent(n, p), [name, payload]);
  }

  back() { return this.page.evaluate(() => window.dorvelBack()); }

  // A page opened within minutes of an install's end shows that end (the
  // program tells every page that opens): from there back to the welcome
  // screen, as a user would go.
  async toWelcome() {
    await sleep(500);  // the install's state comes down the page's stream first
    const h = await this.heading();
    if (h === 'Dorvel kuruldu') {
      if ((await this.labels()).includes('Bitir')) {
        await this.tap('Bitir');
      } else {
        await this.tap('Kapat');
        await this.tap("Başka Bir TV'ye Kur");
      }
    } else if (h === 'Kurulum tamamlanamadı') {
      while (await this.back()) { /* to the bottom of the history */ }
    }
    await this.until(() => [...document.querySelectorAll('#actions button')].some((b) => b.textContent === 'Başla'));
  }

  async shot(dir, name) {
    const folder = path.join(ARTIFACTS, dir);
    fs.mkdirSync(folder, { recursive: true });
    await this.page.screenshot({ path: path.join(folder, name + '.png'), fullPage: true });
  }

  assertClean() {
    assert.deepEqual(this.problems, [], 'the page reported problems');
  }
}

// The sentences as the server rewrites them for a browser off the Mac.
const SERVED = {
  welcome: 'Kurulum yaklaşık 10 dakika sürer. Gerekenler: TV kumandası, Samsung hesabınızın e-posta adresi ve parolası, ' +
    'bu bilgisayarla aynı ağa (Wi-Fi ya da kablo) bağlı bir TV.',
  notfoundStart: 'TV açık ve bu bilgisayarla aynı ağda mı?',
  notfoundNote: 'Bazı TV\'ler yeni IP\'yi ancak fişten çekilip takılınca alır.',
  found: 'Samsung, uygulamayı TV\'nize kurmak için Samsung hesabınızla giriş yapmanızı istiyor. “Giriş Yap ve Kur” düğmesini ' +
    'tıklayınca Samsung\'un giriş sayfası yeni bir sekmede açılır; parolanızı yalnızca orada girersiniz. Giriş yaptıktan ' +
    'sonra bu sekmeye dönün.',
};
// What a Mac's browser gets in addition.
const SERVED_MAC = {
  welcome: SERVED.welcome + ' Mac, yerel ağınızdaki aygıtları bulma ve onlara bağlanma izni isterse “İzin Ver” düğmesini tıklayın.',
  notfoundNote: 'Mac\'te Sistem Ayarları › Gizlilik ve Güvenlik › Yerel Ağ\'da Dorvel TV Kurulum açık olmalı. ' +
    SERVED.notfoundNote,
};

// Chrome on a Mac, as it names itself.
const MAC_BROWSER = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/120.0.0.0 Safari/537.36';

// A simulator started inside a network namespace of the test, ended with
// its whole process group.
class Sim {
  constructor(ns, argv, log) {
    this.out = fs.openSync(log, 'a');
    this.p = spawn('ip', ['netns', 'exec', ns, ...argv], { stdio: ['ignore', this.out, this.out], detached: true });
    this.exited = new Promise((resolve) => this.p.on('exit', resolve));
  }

  async stop() {
    if (this.p.exitCode === null && this.p.signalCode === null) {
      try { process.kill(-this.p.pid, 'SIGKILL'); } catch (_) { /* gone */ }
      await this.exited;
    }
    fs.closeSync(this.out);
  }
}

async function waitForPort(host, port, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const s = net.connect({ host, port });
      s.on('connect', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error('nothing listens on ' + host + ':' + port);
    await sleep(100);
  }
}

// The program's events as they come down the stream, read beside the page.
function eventStream() {
  const events = [];
  const req = openEvents((res) => {
    let buf = '';
    res.setEncoding('utf8');
    res.on('data', (d) => {
      buf += d;
      let i;
      while ((i = buf.indexOf('\n\n')) >= 0) {
        for (const line of buf.slice(0, i).split('\n')) {
          if (line.startsWith('data: ')) events.push(JSON.parse(line.slice(6)));
        }
        buf = buf.slice(i + 2);
      }
    });
  });
  return {
    events,
    close: () => req.destroy(),
    async next(name, from, ms = 120000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const ev = events.slice(from).find((e) => e.event === name);
        if (ev) return ev;
        if (Date.now() > deadline) throw new Error('no ' + name + ' event; got ' + JSON.stringify(events.slice(from)));
        await sleep(50);
      }
    },
  };
}

function fetchOnce(mod, url, options = {}) {
  return new Promise((resolve, reject) => {
    const req = mod.get(url, options, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    });
    req.on('error', reject);
    req.setTimeout(20000, () => req.destroy(new Error('timeout: ' + url)));
  });
}

module.exports = {
  BASE, DESKTOP, MAC_BROWSER, NARROW, SERVED, SERVED_MAC, Sim, Wizard, eventStream, fetchOnce, get, launchBrowser, openEvents, sleep, startWizard, waitForPort,
};
