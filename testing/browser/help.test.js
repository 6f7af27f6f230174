// The help for failures, produced by the real program: home.py runs this
// file in the simulated home network of the end-to-end suite, where the
// wizard finds the simulated TV and signs in at the simulated Samsung
// services, which each case starts with the fault it needs. The page shows
// one sentence on what happened and one on what to do, and the program's
// own message exactly as the event carried it.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { MAC_BROWSER, Sim, Wizard, eventStream, fetchOnce, launchBrowser, sleep, startWizard, waitForPort } = require('./harness');

const ENV = process.env;
const TV = ENV.DORVEL_LAN_TV;
const SVC = ENV.DORVEL_SVC;
const PKI = ENV.DORVEL_PKI;
const DUID = '1.0#HELPTVDUID0001';
const TOKEN = 'help-access-token';
const USER = 'help-user';
const EMAIL = 'kullanici@example.com';
const LAPTOP = { width: 1280, height: 650 };
const TD = '“Tekrar Dene” düğmesini tıklayın';

let wizard;
let browser;
let tv = null;
let svc = null;

// The services' HTTPS certificate comes from the test CA that this network
// trusts, unless `extra` names another.
async function startServices(...extra) {
  if (svc) await svc.stop();
  const tls = extra.includes('--tls-ca-cert') ? [] :
    ['--tls-ca-cert', path.join(PKI, 'https-ca.crt'), '--tls-ca-key', path.join(PKI, 'https-ca.key')];
  svc = new Sim(ENV.DORVEL_SVC_NS, [ENV.DORVEL_SAMSUNGSIM, '--listen', SVC + ':443',
    '--ca-cert', path.join(PKI, 'vd-ca.crt'), '--ca-key', path.join(PKI, 'vd-ca.key'), ...tls,
    '--token', TOKEN, '--user-id', USER, '--email', EMAIL, ...extra], path.join(wizard.tmp, 'samsungsim.log'));
  await waitForPort(SVC, 443);
}

async function stopServices() {
  if (svc) await svc.stop();
  svc = null;
}

async function startTV(...extra) {
  await stopTV();
  tv = new Sim(ENV.DORVEL_TV_NS, [ENV.DORVEL_TVSIM, '--listen', TV + ':26101', '--log', path.join(wizard.tmp, 'tv.log'),
    '--banner', 'device::QE55Q80', '--duid', DUID, '--verify', '--ca', path.join(PKI, 'vd-root.crt'),
    '--device-duid', DUID, ...extra], path.join(wizard.tmp, 'tvsim.out'));
  await waitForPort(TV, 26101);
}

async function stopTV() {
  if (tv) await tv.stop();
  tv = null;
}

// Plays the browser: signs in on the simulated account page and brings its
// redirect back to the program's callback. `beforeCallback` runs between.
async function signIn(openedBefore, beforeCallback) {
  const deadline = Date.now() + 15000;
  let url;
  while (!url) {
    url = wizard.opened().split('\n').filter(Boolean).slice(openedBefore).find((u) => u.startsWith('https://'));
    if (!url) {
      if (Date.now() > deadline) throw new Error('no sign-in page opened: ' + wizard.opened());
      await sleep(50);
    }
  }
  // The sign-in page's own certificate is not under test here.
  const page = await fetchOnce(https, url + '&signin=1', { rejectUnauthorized: false });
  assert.equal(page.statusCode, 302, 'the simulated sign-in redirects');
  if (beforeCallback) await beforeCallback();
  await fetchOnce(http, page.headers.location);
}

function openedCount() {
  return wizard.opened().split('\n').filter(Boolean).length;
}

// Starts an install from "TV'niz bulundu" and returns the message of the
// "installError" that ends it, once the failed screen shows it.
async function failingInstall(w, es, beforeCallback) {
  assert.equal(await w.heading(), "TV'niz bulundu");
  const from = es.events.length;
  const opened = openedCount();
  await w.tap('Giriş Yap ve Kur');
  await signIn(opened, beforeCallback);
  // Some rows push the whole package twice (the first attempt and its
  // retry) before the error: minutes on a machine busy with other suites.
  const ev = await es.next('installError', from, 360000);
  await w.waitForHeading('Kurulum tamamlanamadı', 20000);
  assert.equal(await w.detail(), ev.payload.message, 'the details hold the event\'s message as it came');
  return ev.payload.message;
}

// Starts an install whose sign-in cannot begin and returns the message of
// the "installError" that ends it, once the failed screen shows it.
async function failingInstallBeforeSignIn(w, es) {
  assert.equal(await w.heading(), "TV'niz bulundu");
  const from = es.events.length;
  await w.tap('Giriş Yap ve Kur');
  const ev = await es.next('installError', from);
  await w.waitForHeading('Kurulum tamamlanamadı', 20000);
  assert.equal(await w.detail(), ev.payload.message, 'the details hold the event\'s message as it came');
  return ev.payload.message;
}

// The help on the screen holds every one of `words`.
async function helpSays(w, ...words) {
  const help = await w.page.textContent('#stage .help');
  for (const word of words) assert.ok(help.includes(word), help);
}

// Connects by address (the TV's unless given) from "TV bulunamadı" and
// returns the "tvConnected" event, once the page shows "TV bulunamadı" again.
async function failingConnect(w, es, address = TV) {
  await w.tap("TV'nin IP Adresini Gir");
  await w.page.fill('#manualIp', address);
  const from = es.events.length;
  await w.tap('Bağlan');
  const ev = await es.next('tvConnected', from, 30000);
  assert.equal(ev.payload.ok, false);
  await w.waitForHeading('TV bulunamadı');
  assert.equal(await w.detail(), ev.payload.error, 'the details hold the event\'s error as it came');
  return ev;
}

function nft(...args) {
  execFileSync('nft', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

before(async () => {
  for (const k of ['DORVEL_TVSIM', 'DORVEL_SAMSUNGSIM', 'DORVEL_TV_NS', 'DORVEL_SVC_NS', 'DORVEL_LAN_TV', 'DORVEL_SVC']) {
    assert.ok(ENV[k], k + ' is set by home.py');
  }
  wizard = await startWizard();
  browser = await launchBrowser();
});

after(async () => {
  await stopTV();
  await stopServices();
  try { nft('delete', 'table', 'ip', 'dorvelblock'); } catch (_) { /* not there */ }
  try { nft('delete', 'table', 'ip', 'dorveldrop'); } catch (_) { /* not there */ }
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

test('each failure explained on the page, through the real program', async () => {
  await startServices();
  await startTV();
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  const es = eventStream();
  const shot = (name) => w.shot('help-real', name);
  try {
    // A real search finds the simulated TV.
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
      'Yazıyı Gördüm');
    await w.waitForHeading("TV'niz bulundu", 30000);
    const scan = es.events.find((e) => e.event === 'scanResult');
    assert.deepEqual(Object.keys(scan.payload), ['localIp', 'tvs'], 'an unblocked search keeps its members');

    // The certificate names other TVs only: stopped before the push.
    await startServices('--issue', 'other-duid');
    let message = await failingInstall(w, es);
    assert.equal(message, "Samsung'dan gelen izin bu TV için verilmemiş; TV bu izinle kurmaz.\n" +
      'sertifikadaki TV kimlikleri (DUID): 1.0#ANOTHERTVDUID; bu TV: ' + DUID);
    assert.equal(await w.helpWhat(), "Samsung'un verdiği izin (sertifika) bu TV için değil.");
    await helpSays(w, '“Tekrar Dene” düğmesini tıklayın ve Samsung hesabınızla yeniden giriş yapın.', "Dorvel'i aldığınız yere");
    await shot('cert-other-tv');
    await w.tap('Tekrar Dene');

    // The certificate service answers 500.
    await startServices('--distributors', '500');
    message = await failingInstall(w, es);
    assert.match(message, /^Samsung sertifika sunucusu hatası \(HTTP 500\)/);
    assert.equal(await w.helpWhat(), "Samsung'un izin (sertifika) sunucusu şu an hizmet vermiyor.");
    await shot('service-500');
    await w.tap('Tekrar Dene');

    // Its certificate names other hosts: the TLS handshake is refused.
    await startServices('--host', 'elsewhere.example');
    message = await failingInstall(w, es);
    assert.match(message, /^POST https:\/\/[^ ]+: .*SSL/);
    assert.equal(await w.helpWhat(), "Samsung'un sunucusuyla güvenli bağlantı kurulamadı.");
    await shot('service-tls');
    await w.tap('Tekrar Dene');

    // Something on this computer reads HTTPS: the service answers with a
    // certificate from a CA this computer does not trust (here the
    // distributor CA, which signs no server certificate this network knows).
    await startServices('--tls-ca-cert', path.join(PKI, 'vd-ca.crt'), '--tls-ca-key', path.join(PKI, 'vd-ca.key'));
    message = await failingInstall(w, es);
    assert.match(message, new RegExp('^Samsung sertifika sunucusunun güvenlik sertifikasına bu bilgisayar güvenmiyor; ' +
      'bağlantıya araya giren bir program ya da ağ karışıyor olabilir: POST https://[^ ]+: SSL certificate problem: '));
    assert.equal(await w.helpWhat(), "Bu bilgisayarda Samsung'la kurulan güvenli bağlantının arasına bir program giriyor.");
    await helpSays(w, "Sorun Samsung'un sunucusunda değil", 'duraklatın ya da başka bir ağ deneyin', TD);
    await shot('service-intercepted');
    await w.tap('Tekrar Dene');

    // The service goes away between the sign-in and the certificate request.
    await startServices();
    message = await failingInstall(w, es, stopServices);
    assert.match(message, /^POST https:\/\/[^ ]+: Failed to connect to /);
    assert.equal(await w.helpWhat(), "Samsung'un izin (sertifika) sunucusuna ulaşılamadı.");
    await shot('service-unreachable');
    await w.tap('Tekrar Dene');

    // The sign-in is refused (401): the program's message is Turkish already.
    await startServices('--distributors', '401');
    message = await failingInstall(w, es);
    assert.equal(message, 'Samsung girişiniz doğrulanamadı. Tekrar deneyip Samsung hesabınızla yeniden giriş yapın.');
    assert.equal(await w.helpWhat(), 'Samsung girişiniz doğrulanamadı.');
    await w.tap('Tekrar Dene');

    // The certificate service refuses the request (403).
    await startServices('--distributors', '403');
    message = await failingInstall(w, es);
    assert.equal(message, 'Samsung sertifika sunucusu hatası (HTTP 403): {"code":403,"message":"Forbidden"}');
    assert.equal(await w.helpWhat(), "Samsung'un izin (sertifika) sunucusu bu girişle izin vermedi.");
    await helpSays(w, "“Tekrar Dene” düğmesini tıklayın ve Samsung hesabınızla yeniden giriş yapın.");
    await shot('service-403');
    await w.tap('Tekrar Dene');

    // The account has no e-mail: the help is the instruction itself.
    await startServices('--signin', 'no-email');
    message = await failingInstall(w, es);
    const host = /^Samsung hesabınızda kayıtlı bir e-posta adresi yok\. (\S+) adresinde hesabınıza bir e-posta ekleyip tekrar deneyin\.$/.exec(message);
    assert.ok(host, message);
    assert.equal(await w.helpWhat(),
      'Samsung hesabınızda kayıtlı bir e-posta adresi yok; Samsung izni (sertifikayı) e-posta adresine verir.');
    await helpSays(w, host[1] + ' adresinde Samsung hesabınıza girip bir e-posta adresi ekleyin.', "“Tekrar Dene” düğmesini tıklayın");
    await shot('no-email');
    await w.tap('Tekrar Dene');

    // Another program holds the sign-in port.
    await startServices();
    const holder = net.createServer();
    await new Promise((resolve, reject) => holder.once('error', reject).listen(4794, '127.0.0.1', resolve));
    try {
      message = await failingInstallBeforeSignIn(w, es);
    } finally {
      await new Promise((resolve) => holder.close(resolve));
    }
    assert.match(message, /^giriş dönüş adresi açılamadı \(port 4794 /);
    assert.equal(await w.helpWhat(), 'Samsung girişinin döneceği 4794 numaralı bağlantı noktasını başka bir program kullanıyor.');
    await helpSays(w, "Bu bağlantı noktasını kullanan programı kapatıp “Tekrar Dene” düğmesini tıklayın.",
      "bilgisayarınızı yeniden başlatın ve Dorvel TV Kurulum'u yeniden açın");
    await shot('port-4794-taken');
    await w.tap('Tekrar Dene');

    // The TV refuses the package, or never confirms the push.
    await startServices();
    const tvCases = [
      // A refused signature without a row of its own: not tried again.
      [['--install-fails', '<-4>'], /\[118, -12\].*Check certificate error.*<-4>/,
        "TV, Dorvel TV Kurulum'un hazırladığı paketi kabul etmedi.", 'tv-4-refused',
        ["Dorvel TV Kurulum'un en yeni sürümünü indirip", "Dorvel'i aldığınız yere"]],
      // The sync writer died after the data, twice: the file is not on the TV.
      [['--sync-verdict', 'clse'], /^TV dosyayı aldığını doğrulamadı; bağlantı yarıda kesildi\.$/,
        'TV bağlantıyı kabul etmedi ya da yarıda kesti.', 'push-unconfirmed', ['Developer mode']],
      [['--device-duid', '1.0#ANOTHERTV0002'], /\[118, -12\].*Invalid certificate chain.*<-3>/,
        "TV, uygulamanın iznini (sertifikasını) kabul etmedi: izin bu TV'ye uymuyor.", 'tv-12-chain',
        ["“Tekrar Dene” düğmesini tıklayın", "Dorvel'i aldığınız yere"]],
      [['--tv-clock', '2020-01-01 00:00:00'], /\[118, -12\].*not valid yet.*<-7>/,
        "TV'nin tarihi ya da saati yanlış olabilir.", 'tv-7-clock', ['Otomatik olarak ayarlayın']],
      // The TV's clock far ahead: every certificate has run out.
      [['--tv-clock', '2100-01-01 00:00:00'], /\[118, -12\].*is expired.*<-7>/,
        'TV, uygulamanın iznini (sertifikasını) süresi dolmuş sayıyor.', 'tv-7-expired',
        ["TV'nin saati çok ileride olabilir", 'Ayarlar › Genel › Sistem Yöneticisi › Zaman › Saat', 'Saat doğruysa sorun TV\'nizde değil',
          "Dorvel'i aldığınız yere"]],
    ];
    for (const [options, pattern, what, name, words] of tvCases) {
      await startTV(...options);
      message = await failingInstall(w, es);
      assert.match(message, pattern);
      assert.equal(await w.helpWhat(), what, message);
      await helpSays(w, ...words);
      await shot(name);
      await w.tap('Tekrar Dene');
    }

    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('a connect refused, or answered without end, explained on "TV bulunamadı"', async () => {
  await stopTV();
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  await w.toWelcome();
  const es = eventStream();
  try {
    // No TV listens: a search finds nothing, a connect is refused and
    // nothing answers on the info port either: no TV has that address.
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
      'Yazıyı Gördüm');
    await w.waitForHeading('TV bulunamadı', 30000);
    assert.equal(await w.helpWhat(), null, 'an empty search adds no help');
    let ev = await failingConnect(w, es);
    assert.equal(ev.payload.error, 'dial tcp ' + TV + ':26101: connect: Connection refused');
    assert.ok(!('localNetworkBlocked' in ev.payload), 'a refused connect is not the block');
    assert.equal(ev.payload.noTVThere, true);
    assert.equal(await w.helpWhat(), 'Bu adres yanıt vermedi.');
    await helpSays(w, "Eski TV'lerde: Ayarlar › Genel › Ağ › Ağ Durumu");
    await shot(w, 'connect-refused');

    // The address as the field starts (the network's prefix), sent as it is.
    const prefix = TV.replace(/\d+$/, '');
    ev = await failingConnect(w, es, prefix);
    assert.equal(ev.payload.error, 'Yazılan adres eksik ya da yanlış (' + prefix + ').');
    assert.equal(await w.helpWhat(), 'Yazılan adres eksik ya da yanlış.');
    await helpSays(w, "Eski TV'lerde: Ayarlar › Genel › Ağ › Ağ Durumu",
      "“TV'nin IP Adresini Gir” düğmesini tıklayıp adresi yeniden yazın.");
    await shot(w, 'connect-cut-short');

    // A TV address that never answers: its packets go nowhere.
    nft('add', 'table', 'ip', 'dorveldrop');
    nft('add', 'chain', 'ip', 'dorveldrop', 'out', '{ type filter hook output priority 0; }');
    nft('add', 'rule', 'ip', 'dorveldrop', 'out', 'ip', 'daddr', TV, 'tcp', 'dport', '26101', 'drop');
    try {
      ev = await failingConnect(w, es);
    } finally {
      nft('delete', 'table', 'ip', 'dorveldrop');
    }
    assert.equal(ev.payload.error, 'dial tcp ' + TV + ':26101: i/o timeout');
    assert.ok(!('localNetworkBlocked' in ev.payload));
    assert.equal(await w.helpWhat(), 'TV yanıt vermedi.');
    await helpSays(w, 'TV açık mı, bu bilgisayarla aynı ağda mı, adres doğru mu?');
    await shot(w, 'connect-timeout');

    // A TV that answers without end.
    await startTV('--fault', 'flood-duid');
    ev = await failingConnect(w, es);
    assert.equal(ev.payload.error, "TV'nin yanıtı çok uzun: 1 MiB sınırı aşıldı");
    assert.equal(await w.helpWhat(), 'TV beklenmedik, aşırı uzun bir yanıt verdi.');
    await shot(w, 'tv-too-long');
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

test('the local-network block: the kernel refuses the subnet at once, as macOS does', async () => {
  await startTV();
  // The page words the block's help for the system its browser runs on.
  const w = await Wizard.open(browser, { viewport: LAPTOP, userAgent: MAC_BROWSER });
  await w.toWelcome();
  const es = eventStream();
  // Like macOS for an app without the permission: every address of the own
  // subnet answers "No route to host" at once. Only inside this namespace.
  // The kernel rate-limits the ICMP errors it makes (this namespace's
  // limits only); macOS refuses every connect.
  for (const [name, value] of [['icmp_ratelimit', '0'], ['icmp_msgs_per_sec', '100000'], ['icmp_msgs_burst', '10000']]) {
    fs.writeFileSync('/proc/sys/net/ipv4/' + name, value);
  }
  nft('add', 'table', 'ip', 'dorvelblock');
  nft('add', 'chain', 'ip', 'dorvelblock', 'out', '{ type filter hook output priority 0; }');
  // TCP only: the rejection itself is an ICMP packet to our own address.
  nft('add', 'rule', 'ip', 'dorvelblock', 'out', 'ip', 'protocol', 'tcp',
    'ip', 'daddr', ENV.DORVEL_HOST_IP.replace(/\.\d+$/, '.0/24'), 'reject', 'with', 'icmp', 'type', 'host-unreachable');
  try {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı');
    let from = es.events.length;
    await w.tap('Yazıyı Gördüm');
    const scan = await es.next('scanResult', from, 30000);
    assert.deepEqual(scan.payload.tvs, []);
    assert.equal(scan.payload.localNetworkBlocked, true);
    await w.waitForHeading('TV bulunamadı');
    await helpSays(w, "Mac izin soruyorsa önce “İzin Ver”, sonra “Tekrar Dene” düğmesini tıklayın.",
      "Sistem Ayarları › Gizlilik ve Güvenlik › Yerel Ağ'da Dorvel TV Kurulum'un yanındaki düğmeyi açın",
      "Dorvel TV Kurulum'u Yerel Ağ listesinden kaldırın", 'VPN ya da güvenlik duvarı');
    assert.equal(await w.page.locator('#stage p').count(), 0, 'only the block\'s help');
    await shot(w, 'blocked-search');

    const ev = await failingConnect(w, es);
    assert.equal(ev.payload.error, 'dial tcp ' + TV + ':26101: connect: No route to host');
    assert.equal(ev.payload.localNetworkBlocked, true);
    assert.ok((await w.page.textContent('#stage .help')).includes('Yerel Ağ'));
    await shot(w, 'blocked-connect');

    // Allowed again: the next search finds the TV, and says nothing more.
    nft('delete', 'table', 'ip', 'dorvelblock');
    from = es.events.length;
    await w.tap('Tekrar Dene');
    const again = await es.next('scanResult', from, 30000);
    assert.deepEqual(Object.keys(again.payload), ['localIp', 'tvs']);
    await w.waitForHeading("TV'niz bulundu", 30000);
    w.assertClean();
  } finally {
    try { nft('delete', 'table', 'ip', 'dorvelblock'); } catch (_) { /* already gone */ }
    es.close();
    await w.close();
  }
});

function shot(w, name) { return w.shot('help-real', name); }

// A TV whose clock is a little behind the certificate issued moments ago
// refuses it as not yet valid (<-7>): the page counts down and the install
// is tried again by itself, without removing the installed copy. The TV
// then installs, but fails to start the app: the done screen says it is
// installed and how to open it. home.py shortens the countdown.
test('the countdown for a TV clock a little behind, then the done screen after a failed launch', async () => {
  await startServices();
  await startTV('--install-fails', '<-7>', '--install-fails-times', '1', '--launch', 'fail');
  const tvLogPath = path.join(wizard.tmp, 'tv.log');
  const tvLogStart = fs.existsSync(tvLogPath) ? fs.statSync(tvLogPath).size : 0;
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  await w.toWelcome();
  const es = eventStream();
  try {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
      'Yazıyı Gördüm');
    await w.waitForHeading("TV'niz bulundu", 30000);
    const from = es.events.length;
    const opened = openedCount();
    await w.tap('Giriş Yap ve Kur');
    await signIn(opened);

    const wait = await nextStage(es, from, 'clock_wait');
    const seconds = wait.payload.seconds;
    assert.ok(Number.isInteger(seconds) && seconds > 0, JSON.stringify(wait.payload));
    assert.equal(wait.payload.message, "TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın.");
    await w.until(() => document.querySelector('#countdown') && document.querySelector('#countdown').textContent !== '');
    assert.equal(await w.heading(), 'Kuruluyor');
    assert.equal(await w.page.textContent('#progressText'),
      "TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın.");
    const shown = () => w.page.textContent('#countdown');
    const pad = (s) => Math.floor(s / 60) + ':' + ('0' + (s % 60)).slice(-2);
    assert.equal(await shown(), pad(seconds));
    await w.page.clock.fastForward(2000);
    await w.until((t) => document.querySelector('#countdown').textContent === t, pad(seconds - 2));
    await shot(w, 'clock-countdown');

    const done = await es.next('installSuccess', from, 120000);
    assert.equal(done.payload.launched, false);
    await w.waitForHeading('Dorvel kuruldu', 20000);
    const body = await w.body();
    assert.ok(body.startsWith("Dorvel TV'nize kuruldu."), body);
    assert.ok(!body.includes('açıldı'), body);
    assert.ok(body.includes('Uygulamalar (Apps)') && body.includes('listenin en sonundadır'), body);
    assert.ok((await w.note()).includes("Büyük bir TV yazılım güncellemesinden sonra Dorvel kaybolursa Dorvel TV Kurulum'u yeniden çalıştırın"));
    await shot(w, 'done-not-launched');

    // Tried twice on the TV, the user's copy never uninstalled.
    const stages = es.events.slice(from).filter((e) => e.event === 'installProgress').map((e) => e.payload.stage);
    assert.ok(!stages.includes('uninstall'), stages.join(' '));
    assert.equal(stages.filter((s) => s === 'connect').length, 2, stages.join(' '));
    const tvLog = fs.readFileSync(tvLogPath).subarray(tvLogStart).toString('utf8');
    assert.ok(!/ UNINSTALL /.test(tvLog), 'the TV was asked to uninstall');
    assert.equal((tvLog.match(/ INSTALL-RESULT /g) || []).length, 2);
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

// Another author's copy on the TV: the page asks before anything is
// removed. "Vazgeç" ends the install with its help and the copy stays;
// "Eski Kopyayı Kaldır ve Kur" removes it and installs.
test('the consent screen before another copy is removed, both answers', async () => {
  await startServices();
  await startTV('--install-fails', '-11');
  const tvLogPath = path.join(wizard.tmp, 'tv.log');
  const tvLog = () => fs.readFileSync(tvLogPath).toString('utf8');
  const w = await Wizard.open(browser, { viewport: LAPTOP });
  await w.toWelcome();
  const es = eventStream();
  const asked = async (from) => {
    const opened = openedCount();
    await w.tap('Giriş Yap ve Kur');
    await signIn(opened);
    await es.next('uninstallConsent', from);
    await w.waitForHeading("TV'de Dorvel'in başka bir kopyası var", 20000);
    const labels = await w.labels();
    assert.ok(labels.includes('Eski Kopyayı Kaldır ve Kur') && labels.includes('Vazgeç'), labels.join(' | '));
    assert.ok(!labels.includes('‹ Geri'), labels.join(' | '));
    const body = await w.body();
    assert.ok(body.includes('başka bir kaynaktan kurulmuş') && body.includes('ayarları ve girişleri silinir'), body);
  };
  try {
    await w.walk('Başla', 'İleri', 'İleri', 'Rakamlı Kumanda', 'Pencere Açıldı', 'İleri', 'İleri', 'TV Açıldı',
      'Yazıyı Gördüm');
    await w.waitForHeading("TV'niz bulundu", 30000);

    let from = es.events.length;
    await asked(from);
    await shot(w, 'consent');
    await w.tap('Vazgeç');
    const error = await es.next('installError', from);
    await w.waitForHeading('Kurulum tamamlanamadı', 20000);
    assert.match(error.payload.message, /\[118, -11\], reason: Author certificate not match/);
    assert.equal(await w.detail(), error.payload.message);
    assert.equal(await w.helpWhat(),
      "TV'de Dorvel'in başka bir kaynaktan kurulmuş bir kopyası var; Dorvel TV Kurulum onu izniniz olmadan kaldırmaz.");
    await helpSays(w, 'Eski Kopyayı Kaldır ve Kur', "Dorvel'e gelin");
    await shot(w, 'consent-declined');
    assert.ok(!/ UNINSTALL /.test(tvLog()), 'the TV was asked to uninstall');
    let stages = es.events.slice(from).filter((e) => e.event === 'installProgress').map((e) => e.payload.stage);
    assert.equal(stages.filter((x) => x === 'connect').length, 1, stages.join(' '));
    await w.tap('Tekrar Dene');

    await w.waitForHeading("TV'niz bulundu");
    from = es.events.length;
    await asked(from);
    await w.tap('Eski Kopyayı Kaldır ve Kur');
    await es.next('installSuccess', from);
    await w.waitForHeading('Dorvel kuruldu', 20000);
    stages = es.events.slice(from).filter((e) => e.event === 'installProgress').map((e) => e.payload.stage);
    assert.equal(stages.filter((x) => x === 'uninstall').length, 1, stages.join(' '));
    assert.equal((tvLog().match(/ UNINSTALL /g) || []).length, 1);
    w.assertClean();
  } finally {
    es.close();
    await w.close();
  }
});

// The first "installProgress" of `stage` after `from`.
async function nextStage(es, from, stage, ms = 120000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const ev = es.events.slice(from).find((e) => e.event === 'installProgress' && e.payload.stage === stage);
    if (ev) return ev;
    if (Date.now() > deadline) throw new Error('no ' + stage + '; got ' + JSON.stringify(es.events.slice(from)));
    await sleep(50);
  }
}
