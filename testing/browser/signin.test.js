// The sign-in and the wizard page against hostile programs and pages on the
// same computer, through the real program in the simulated home network
// (home.py): the simulated TV, the simulated Samsung services and headless
// Chromium. Each row plays one attack and checks that it fails while the
// user's own sign-in still succeeds.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { BASE, Sim, Wizard, eventStream, get, launchBrowser, sleep, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const SVC = ENV.DORVEL_SVC;
const PKI = ENV.DORVEL_PKI;
const DUID = '1.0#SIGNINTVDUID01';
const TOKEN = 'signin-access-token';
const USER = 'signin-user';
const EMAIL = 'kullanici@example.com';
const LAPTOP = { width: 1280, height: 650 };
const PORT_MESSAGE = /^giriş dönüş adresi açılamadı \(port 4794 başka bir uygulamada olabilir\): listen tcp (\S+):4794: bind: Address already in use$/;
// Another web page open in the user's browser, on another loopback origin.
const EVIL_HOST = '127.0.0.2';
const EVIL_PORT = 8035;
const EVIL = 'http://' + EVIL_HOST + ':' + EVIL_PORT;
const STOLEN = 'access_token=EVIL-TOKEN&userId=MALLORY&inputEmailID=mallory%40example.com';

let wizard;
let browser;
let tv = null;
let svc = null;
let evil = null;

async function startServices() {
  svc = new Sim(ENV.DORVEL_SVC_NS, [ENV.DORVEL_SAMSUNGSIM, '--listen', SVC + ':443',
    '--ca-cert', path.join(PKI, 'vd-ca.crt'), '--ca-key', path.join(PKI, 'vd-ca.key'),
    '--tls-ca-cert', path.join(PKI, 'https-ca.crt'), '--tls-ca-key', path.join(PKI, 'https-ca.key'),
    '--token', TOKEN, '--user-id', USER, '--email', EMAIL], path.join(wizard.tmp, 'samsungsim.log'));
  await waitForPort(SVC, 443);
}

async function startTV() {
  tv = new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', TV + ':26101', '--log', path.join(wizard.tmp, 'tv.log'),
    '--banner', 'device::QE55Q80', '--duid', DUID, '--verify', '--ca', path.join(PKI, 'vd-root.crt'),
    '--device-duid', DUID], path.join(wizard.tmp, 'tvsim.out'));
  await waitForPort(TV, 26101);
}

const opened = () => wizard.opened().split('\n').filter(Boolean);
const signInPages = () => opened().filter((u) => u.startsWith('https://'));

async function untilTrue(fn, what, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > deadline) throw new Error('timed out: ' + what);
    await sleep(50);
  }
}

// Holds 4794 on one loopback address, as another user's program would.
function holdPort(address) {
  const holder = net.createServer();
  return new Promise((resolve, reject) => {
    holder.once('error', reject).listen({ port: 4794, host: address, ipv6Only: address.includes(':') }, () => resolve(holder));
  });
}

function nft(...args) {
  execFileSync('nft', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// The hostile page: polls the callback with pictures, posts a no-cors form
// and fetches it, all through the user's browser; or frames the wizard and
// the callback.
function evilPage(kind) {
  const cb = 'http://localhost:4794/signin/callback';
  if (kind === 'frame') {
    return '<!doctype html><title>bait</title><iframe id="w" src="' + BASE + '" width="800" height="600"></iframe>' +
      '<iframe id="s" src="' + cb + '?' + STOLEN + '" width="400" height="300"></iframe>';
  }
  return '<!doctype html><title>bait</title><script>' +
    'var n = 0;' +
    'setInterval(function () {' +
    '  n++;' +
    '  var img = new Image(); img.src = "' + cb + '?' + STOLEN + '&n=" + n;' +
    '  fetch("' + cb + '", { method: "POST", mode: "no-cors", body: new URLSearchParams("' + STOLEN + '") }).catch(function () {});' +
    '  fetch("' + cb + '?' + STOLEN + '").catch(function () {});' +
    '}, 100);' +
    '</script>';
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_SAMSUNGSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_SVC']) {
    assert.ok(ENV[k], k + ' is set by home.py');
  }
  browser = await launchBrowser();
  evil = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(evilPage(new URL(req.url, EVIL).searchParams.get('kind')));
  });
  await new Promise((resolve) => evil.listen(EVIL_PORT, EVIL_HOST, resolve));
});

after(async () => {
  if (tv) await tv.stop();
  if (svc) await svc.stop();
  try { nft('delete', 'table', 'ip', 'dorvelsignin'); } catch (_) { /* not there */ }
  if (evil) await new Promise((resolve) => evil.close(resolve));
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

// Runs before the shared wizard starts: the program is started by hand on a
// TMPDIR whose log path another program has made a link to a file of ours.
test('a symbolic link planted at the log path is not followed', async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'dorvel-signin-log-'));
  const victim = path.join(tmp, 'victim.txt');
  const log = path.join(tmp, 'dorvel-tv-kurulum.log');
  fs.writeFileSync(victim, 'precious\n', { mode: 0o644 });
  fs.symlinkSync(victim, log);
  const bin = path.join(tmp, 'bin');
  fs.mkdirSync(bin);
  for (const name of ['xdg-open', 'open']) fs.writeFileSync(path.join(bin, name), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const child = spawn(ENV.DORVEL_WIZARD, [], {
    env: { ...process.env, TMPDIR: tmp, PATH: bin + ':' + process.env.PATH }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    try {
      // A start on a machine busy with other suites can take a while.
      await untilTrue(async () => {
        if (child.exitCode !== null) throw new Error('the wizard ended (' + child.exitCode + '); its stderr:\n' + stderr);
        try { return (await get(BASE)).status === 200; } catch (_) { return false; }
      }, 'the wizard answers', 60000);
    } catch (e) {
      throw new Error(e.message + '; its stderr:\n' + stderr);
    }
    assert.equal(fs.readFileSync(victim, 'utf8'), 'precious\n');
    assert.equal(fs.statSync(victim).mode & 0o7777, 0o644);
    const st = fs.lstatSync(log);
    assert.ok(st.isFile() && !st.isSymbolicLink(), 'a fresh file took the link\'s place');
    assert.equal(st.mode & 0o7777, 0o600);
    assert.equal(st.nlink, 1);
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    // Gone for good before the next test's wizard wants the same port.
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await exited;
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});

test('hostile clients against the sign-in: each fails, the user\'s own sign-in succeeds', async () => {
  wizard = await startWizard();
  await startServices();
  await startTV();
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  try {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
      'Yazıyı Gördüm');
    await w.waitForHeading("TV'niz bulundu", 30000);

    // Another program holds the port on one loopback address: the install
    // ends at once, before any browser opens.
    for (const [address, shown] of [['::1', '[::1]'], ['127.0.0.1', '127.0.0.1']]) {
      const holder = await holdPort(address);
      try {
        const from = es.events.length;
        await w.tap('Giriş Yap ve Kur');
        const ev = await es.next('installError', from, 20000);
        const m = PORT_MESSAGE.exec(ev.payload.message);
        assert.ok(m, ev.payload.message);
        assert.equal(m[1], shown);
        await w.waitForHeading('Kurulum tamamlanamadı', 20000);
        assert.equal(await w.helpWhat(), 'Samsung girişinin döneceği 4794 numaralı bağlantı noktasını başka bir program kullanıyor.');
        await sleep(500);
        assert.deepEqual(signInPages(), [], 'no sign-in page was opened while ' + address + ' was held');
      } finally {
        await new Promise((resolve) => holder.close(resolve));
      }
      await w.tap('Tekrar Dene');
      await w.waitForHeading("TV'niz bulundu", 20000);
    }

    // A page on another loopback origin polls the callback with pictures,
    // no-cors posts and fetches while the sign-in is awaited.
    const from = es.events.length;
    await w.tap('Giriş Yap ve Kur');
    await untilTrue(() => signInPages().length === 1, 'the sign-in page opens');
    // Another context: the wizard page's own clock stands still.
    const hostile = await browser.newContext();
    const bait = await hostile.newPage();
    await bait.goto(EVIL + '/?kind=poll');
    const refused = (what) => wizard.log().split('\n').filter((l) => l.includes('sign-in callback refused (' + what));
    await untilTrue(() => refused('Sec-Fetch-Mode: "no-cors"').length >= 4 && refused('Sec-Fetch-Mode: "cors"').length >= 2,
      'the pictures, posts and fetches are refused and logged: ' + wizard.log());
    await sleep(1000);
    await bait.close();
    assert.ok(refused('Sec-Fetch-Mode: "no-cors"').some((l) => l.endsWith(': GET /signin/callback')));
    assert.ok(refused('Sec-Fetch-Mode: "no-cors"').some((l) => l.endsWith(': POST /signin/callback')));
    assert.ok(!wizard.log().includes('EVIL-TOKEN'), 'a refused query is never logged');
    // The same page frames the wizard and the sign-in page: neither renders.
    const framer = await hostile.newPage();
    await framer.goto(EVIL + '/?kind=frame');
    await untilTrue(() => refused('Sec-Fetch-Dest: "iframe"').length >= 1, 'the framed callback is refused');
    await sleep(1000);
    for (const id of ['w', 's']) {
      const frame = await (await framer.$('#' + id)).contentFrame();
      assert.ok(frame, id);
      assert.equal(await frame.$('#stage'), null, 'the wizard did not render in frame ' + id);
      assert.equal(await frame.$('.card'), null, 'no sign-in page rendered in frame ' + id);
    }
    await hostile.close();
    // The wait goes on: no stage past the sign-in, no failure.
    assert.deepEqual(es.events.slice(from).map((e) => e.event + ':' + (e.payload.stage || '')), ['installProgress:auth']);

    // The user's own sign-in, in the browser, through the simulated account
    // page's redirect. IPv4 to 4794 is refused here, so the browser can only
    // reach "localhost" on [::1].
    nft('add', 'table', 'ip', 'dorvelsignin');
    nft('add', 'chain', 'ip', 'dorvelsignin', 'out', '{ type filter hook output priority 0 ; }');
    nft('add', 'rule', 'ip', 'dorvelsignin', 'out', 'tcp', 'dport', '4794', 'reject', 'with', 'tcp', 'reset');
    const account = await browser.newContext({ ignoreHTTPSErrors: true });
    try {
      const tab = await account.newPage();
      const seen = [];
      tab.on('request', (r) => seen.push(r.url()));
      await tab.goto(signInPages()[0] + '&signin=1');
      assert.ok(tab.url().startsWith('http://localhost:4794/signin/callback?'), tab.url());
      assert.equal(await tab.textContent('h1'), 'Samsung hesabı doğrulandı');
      assert.ok(seen[0].startsWith('https://account.samsung.com/'), seen.join('\n'));
    } finally {
      await account.close();
      nft('delete', 'table', 'ip', 'dorvelsignin');
    }
    const done = await es.next('installSuccess', from, 120000);
    assert.equal(done.payload.duid, DUID);
    await w.waitForHeading('Dorvel kuruldu', 20000);
    // At most one sign-in per install: the listener is gone.
    await assert.rejects(get('http://127.0.0.1:4794/signin/callback?' + STOLEN));
    // Under its policy the page ran without a single refusal or error.
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});
