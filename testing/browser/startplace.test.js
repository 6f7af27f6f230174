// The welcome screen of an app started from its disk image (or another
// volume, or a translocated copy). The served page is given the answer the
// program gives there; the decision itself is main/startplace.h's, tested
// in main_tests.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { BASE, Wizard, launchBrowser, startWizard } = require('./harness');

const HINT = "Dorvel TV Kurulum'u Uygulamalar klasörüne sürükleyip oradan açarsanız bir dahaki sefere daha kolay bulursunuz.";
let wizard;
let browser;

before(async () => {
  wizard = await startWizard();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (wizard) await wizard.stop();
});

test('the welcome screen suggests Applications once, under its text, only when the program says so', async () => {
  const w = await Wizard.open(browser);
  try {
    assert.equal(await w.note(), null, 'started from Applications (as here): no hint');
    let served = '';
    await w.context.route(BASE, async (route) => {
      const res = await route.fetch();
      served = await res.text();
      // The changed bridge script no longer matches the hash the page's
      // policy allows: this answer goes without the policy.
      const headers = { ...res.headers() };
      delete headers['content-security-policy'];
      await route.fulfill({ response: res, headers,
        body: served.replace('var OUTSIDE_APPLICATIONS = false;', 'var OUTSIDE_APPLICATIONS = true;') });
    });
    await w.page.reload();
    await w.until(() => document.querySelector('#stage h1') !== null);
    assert.ok(served.includes('var OUTSIDE_APPLICATIONS = false;'), 'the bridge carries the answer');
    assert.equal(await w.note(), HINT);
    const body = await w.body();
    assert.ok(body.startsWith('Kurulum yaklaşık 10 dakika sürer.'), body);
    assert.ok(body.endsWith(HINT), body);
    assert.equal(body.split(HINT).length, 2, 'said once');
    await w.walk('Başla');
    assert.ok(!(await w.body()).includes(HINT), 'only the welcome screen says it');
    w.assertClean();
  } finally {
    await w.close();
  }
});
