#!/usr/bin/env python3
"""The whole install, end to end, with the executable a user gets.

The wizard runs in the "pc" namespace of a simulated home network (lan.py),
the simulated TV in "tv" on port 26101, the simulated Samsung services in
"svc" on port 443. Inside the wizard's own mount namespace the two Samsung
host names resolve to the services through a private hosts file and the
system CA bundle is one that trusts the test CA: standard files, no hooks in
the program. A stand-in xdg-open records what the wizard asks the browser to
open; this script then plays the browser and the page.

Usage: e2e.py --build-dir DIR --source-dir DIR [--only NAME ...]
"""

import argparse
import http.client
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client  # noqa: E402
import lan  # noqa: E402

DUID = "1.0#E2ETVDUID0001"
APP_ID = "DorvelSgTV.DorvelSamsung"
ACCOUNT_HOST = "account.samsung.com"
CERT_HOST = "svdca.samsungqbe.com"
TOKEN = "e2e-access-token"
USER = "e2e-user"
EMAIL = "kullanici@example.com"

CAP_ERROR = "TV'nin yanıtı çok uzun: 1 MiB sınırı aşıldı"
# A generous ceiling for the wizard's resident memory: a TV that could make it
# collect output until the deadline drives it far beyond (the measured figure
# is in bench/RESULTS.md).
PEAK_LIMIT_KB = 64 * 1024

CLOCK_WAIT_MS = 3000
# How long the wizard waits for the page's answer about another copy.
CONSENT_WAIT_MS = 4000
STAGES = ["auth:5", "cert_csr:15", "cert_request:28", "sign_wgt:40", "connect:45", "push:52"]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---------------------------------------------------------------- outer side

def outer(args):
    if os.geteuid() != 0:
        print("e2e: needs root for network namespaces", file=sys.stderr)
        return 1
    net = lan.Lan()
    work = tempfile.mkdtemp(prefix="dorvel-e2e-")
    try:
        net.up()
        inner_argv = [sys.executable, os.path.abspath(__file__), "--inner", "--work", work,
                      "--build-dir", args.build_dir, "--source-dir", args.source_dir,
                      "--tv-ns", net.tv, "--svc-ns", net.svc]
        for name in args.only or []:
            inner_argv += ["--only", name]
        return lan.run_in_home(net, work, os.path.join(args.source_dir, "testing", "pki"), inner_argv,
                               timeout=args.timeout, account_host=ACCOUNT_HOST, cert_host=CERT_HOST)
    finally:
        net.down()
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- inner side

class Proc:
    """A child process that is killed when the test is done with it."""

    def __init__(self, argv, log, env=None):
        self.log = log
        self.p = subprocess.Popen(argv, stdout=open(log, "ab"), stderr=subprocess.STDOUT, env=env,
                                  start_new_session=True)

    def stop(self):
        if self.p.poll() is None:
            os.killpg(self.p.pid, signal.SIGKILL)
            self.p.wait()


class Setup:
    def __init__(self, a):
        self.a = a
        self.work = a.work
        self.pki = os.path.join(a.source_dir, "testing", "pki")
        self.tvsim_bin = os.path.join(a.build_dir, "testing", "tvsim", "tvsim")
        self.sim_bin = os.path.join(a.build_dir, "testing", "samsungsim", "samsungsim")
        self.wizard_bin = os.path.join(a.build_dir, "main", "dorvel-tv-kurulum")
        self.tv = None
        self.svc = None
        self.wizard = None
        self.opened = os.path.join(self.work, "opened.txt")

    def start_services(self, *extra):
        if self.svc:
            self.svc.stop()
        argv = ["ip", "netns", "exec", self.a.svc_ns, self.sim_bin, "--listen", lan.SVC + ":443",
                "--ca-cert", os.path.join(self.pki, "vd-ca.crt"), "--ca-key", os.path.join(self.pki, "vd-ca.key"),
                "--tls-ca-cert", os.path.join(self.pki, "https-ca.crt"),
                "--tls-ca-key", os.path.join(self.pki, "https-ca.key"),
                "--token", TOKEN, "--user-id", USER, "--email", EMAIL] + list(extra)
        self.svc = Proc(argv, os.path.join(self.work, "samsungsim.log"))
        client.wait_for_port((lan.SVC, 443), 20)

    def start_tv(self, *extra):
        if self.tv:
            self.tv.stop()
        self.tv_log = os.path.join(self.work, "tv-packets-%d.log" % time.monotonic_ns())
        argv = ["ip", "netns", "exec", self.a.tv_ns, self.tvsim_bin, "--listen", lan.LAN_TV + ":26101",
                "--log", self.tv_log, "--banner", "device::QE55Q80", "--duid", DUID,
                "--verify", "--ca", os.path.join(self.pki, "vd-root.crt"), "--device-duid", DUID] + list(extra)
        self.tv = Proc(argv, os.path.join(self.work, "tvsim.out"))
        client.wait_for_port((lan.LAN_TV, 26101), 20)

    def tv_lines(self):
        try:
            with open(self.tv_log, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start_wizard(self):
        stub = os.path.join(self.work, "bin")
        os.makedirs(stub, exist_ok=True)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        tmp = os.path.join(self.work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        # The countdown for a TV clock a little behind: seconds, not minutes.
        env = dict(os.environ, PATH=stub + ":" + os.environ["PATH"], TMPDIR=tmp,
                   DORVEL_TEST_CLOCK_WAIT_MS=str(CLOCK_WAIT_MS), DORVEL_TEST_CONSENT_WAIT_MS=str(CONSENT_WAIT_MS))
        self.wizard = Proc([self.wizard_bin], os.path.join(self.work, "wizard.out"), env=env)
        self.page = client.Wizard()

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def stop(self):
        for p in (self.wizard, self.tv, self.svc):
            if p:
                p.stop()


def sign_in_url(setup, before, seconds=10):
    """The sign-in page address that the wizard opened after `before` urls."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        urls = setup.opened_urls()[before:]
        for u in urls:
            if u.startswith("https://"):
                return u
        time.sleep(0.05)
    raise Failure("the wizard opened no sign-in page; opened: %s" % setup.opened_urls())


def play_browser_sign_in(url, stamps=None):
    """Signs in on the simulated account page and follows its redirect to
    the wizard's loopback callback, as a browser would. With `stamps`, the
    time the callback is sent goes to stamps["callback"]."""
    parts = urllib.parse.urlsplit(url)
    check(parts.hostname == ACCOUNT_HOST, "sign-in page on %s" % parts.hostname)
    check(parts.path == "/mobile/account/check.do", "sign-in path %s" % parts.path)
    q = urllib.parse.parse_qs(parts.query)
    check(q.get("redirect_uri") == ["http://localhost:4794/signin/callback"], "redirect_uri %s" % q)
    ctx = ssl.create_default_context()  # the system bundle: our test CA in this namespace
    conn = http.client.HTTPSConnection(parts.hostname, 443, context=ctx, timeout=20)
    conn.request("GET", parts.path + "?" + parts.query + "&signin=1")
    resp = conn.getresponse()
    resp.read()
    location = resp.getheader("Location")
    conn.close()
    if resp.status != 302:
        return None
    cb = urllib.parse.urlsplit(location)
    check(cb.hostname == "localhost" and cb.port == 4794, "redirect to %s" % location)
    conn = http.client.HTTPConnection("localhost", 4794, timeout=20)
    if stamps is not None:
        stamps["callback"] = time.monotonic()
    conn.request("GET", cb.path + "?" + cb.query)
    page = conn.getresponse().read().decode()
    conn.close()
    return page


def progress_of(events):
    return ["%s:%s" % (e["payload"]["stage"], e["payload"]["percent"])
            for e in events if e["event"] == "installProgress"]


def start_install(setup, ip, duid):
    before = len(setup.opened_urls())
    setup.page.post("/api/install", {"ip": ip, "duid": duid})
    return before


def check_success_events(events, ip):
    stages = progress_of(events)
    check(stages[:6] == STAGES, "first stages %s" % stages[:6])
    check(stages[-3:] == ["install:93", "launch:95", "done:100"] or stages[-2:] == ["launch:95", "done:100"],
          "last stages %s" % stages[-3:])
    percents = [int(s.split(":")[1]) for s in stages]
    last = events[-1]
    check(last["event"] == "installSuccess", "outcome %s" % client.summary([last]))
    check(last["payload"] == {"appId": APP_ID, "duid": DUID, "ip": ip}, "success payload %s" % last["payload"])
    return percents


def sanitized_build(build_dir):
    """True when the build carries a sanitizer runtime: its memory figures
    are the runtime's, not the wizard's."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("DORVEL_SANITIZE:"):
                    return line.strip().split("=", 1)[1] != ""
    except FileNotFoundError:
        pass
    return False


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise Failure("no %s for process %d" % (key, pid))


def reset_peak(pid):
    """Starts the process's peak resident size (VmHWM) afresh from now."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def page_status():
    conn = http.client.HTTPConnection(*client.WIZARD, timeout=10)
    try:
        conn.request("GET", "/", headers={"Host": client.HOST})
        resp = conn.getresponse()
        resp.read()
        return resp.status
    finally:
        conn.close()


def new_stream_greets(token):
    """Whether a further event stream opens with its greeting."""
    conn = http.client.HTTPConnection(*client.WIZARD, timeout=10)
    try:
        conn.request("GET", "/api/events?token=" + token, headers={"Host": client.HOST})
        resp = conn.getresponse()
        return resp.status == 200 and resp.readline() == b": hello\n"
    finally:
        conn.close()


class PageLoad:
    """Fetches the page over and over on a thread of its own while a case
    runs; every answer must be a 200."""

    def __init__(self):
        self.statuses = []
        self._stop = threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def _run(self):
        while True:  # at least one load, however quickly the case ends
            try:
                self.statuses.append(page_status())
            except OSError as e:
                self.statuses.append(repr(e))
            if self._stop.is_set():
                return

    def stop(self):
        self._stop.set()
        self._t.join(15)
        return self.statuses


def wait_for_tv_line(setup, text, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        hits = [l for l in setup.tv_lines() if text in l]
        if hits:
            return hits
        time.sleep(0.05)
    raise Failure("the TV never logged %r" % text)


def connect_to_good_tv(s):
    """A fresh, well-behaved TV: the wizard connects as ever."""
    s.start_tv()
    s.page.post("/api/connect", {"ip": lan.LAN_TV})
    ev = s.page.until({"tvConnected"}, 20)[-1]
    check(ev["payload"] == {"ok": True, "ip": lan.LAN_TV, "banner": "QE55Q80", "duid": DUID},
          "tvConnected after the fault %s" % ev["payload"])


# ------------------------------------------------------------------ the cases

def wizard_log_size(s):
    try:
        return os.path.getsize(os.path.join(s.work, "tmp", "dorvel-tv-kurulum.log"))
    except FileNotFoundError:
        return 0


def wizard_log_since(s, start):
    with open(os.path.join(s.work, "tmp", "dorvel-tv-kurulum.log"), "rb") as f:
        f.seek(start)
        return f.read().decode("utf-8")


def check_logged(s, start, message, times=1):
    """`message` is logged `times` times since `start`, in the log file and
    on the wizard's standard error alike."""
    log = wizard_log_since(s, start)
    found = [l for l in log.splitlines() if l[20:] == message]
    check(len(found) == times, "%d log lines %r, %d wanted:\n%s" % (len(found), message, times, log[-2000:]))
    with open(os.path.join(s.work, "wizard.out"), encoding="utf-8", errors="replace") as f:
        err = f.read()
    for line in found:
        check(line + "\n" in err, "log line not on standard error: %r" % line)


def case_scan_and_install(s):
    log_start = wizard_log_size(s)  # earlier cases may have logged failures
    s.page.post("/api/scan", {})
    ev = s.page.until({"scanResult"}, 30)[-1]
    check(ev["payload"]["localIp"] == lan.LAN_PC, "localIp %s" % ev["payload"]["localIp"])
    check(sorted(ev["payload"]) == ["localIp", "tvs"], "scanResult members %s" % sorted(ev["payload"]))
    tvs = ev["payload"]["tvs"]
    check(tvs == [{"ip": lan.LAN_TV, "banner": "QE55Q80", "duid": DUID}], "tvs %s" % tvs)

    s.page.post("/api/connect", {"ip": "  " + lan.LAN_TV + " "})
    ev = s.page.until({"tvConnected"}, 20)[-1]
    check(ev["payload"] == {"ok": True, "ip": lan.LAN_TV, "banner": "QE55Q80", "duid": DUID},
          "tvConnected %s" % ev["payload"])

    before = start_install(s, lan.LAN_TV, DUID)
    page = play_browser_sign_in(sign_in_url(s, before))
    check(page and "Samsung hesabı doğrulandı" in page, "callback page %r" % (page or "")[:200])
    events = s.page.until({"installSuccess", "installError"}, 120)
    percents = check_success_events(events, lan.LAN_TV)
    check(percents == sorted(percents), "progress went backwards without a retry: %s" % percents)
    lines = s.tv_lines()
    check(any("INSTALL-RESULT ok" in l for l in lines), "the TV did not accept the package: %s" %
          [l for l in lines if "INSTALL" in l])
    check(any("LAUNCH " + APP_ID in l for l in lines), "the TV never launched the app")
    # The TV's daemon allows 4096 bytes a packet: the push keeps to it.
    sizes = [int(l.split()[5]) for l in lines if " RECV WRTE 10 " in l]
    check(sizes and max(sizes) == 4096 and len(sizes) > 500, "push packets: %d, largest %s" %
          (len(sizes), max(sizes) if sizes else None))
    with open(os.path.join(s.work, "tmp", "dorvel-tv-kurulum.log"), "rb") as f:
        f.seek(log_start)
        log = f.read().decode("utf-8")
    check("install failed" not in log and "installSuccess" in log, "the log misses the install")
    check(TOKEN not in log, "the access token is in the log")


def case_retry_after_mid_push_close(s):
    s.start_tv("--fault", "close-mid-push", "--fault-count", "1")
    log_start = wizard_log_size(s)
    before = start_install(s, lan.LAN_TV, DUID)
    play_browser_sign_in(sign_in_url(s, before))
    events = s.page.until({"installSuccess", "installError"}, 120)
    percents = check_success_events(events, lan.LAN_TV)
    i = percents.index(45)
    check(45 in percents[i + 1:], "progress never fell back to connect 45: %s" % progress_of(events))
    check_retry_said(events)
    check(any("LAUNCH " + APP_ID in l for l in s.tv_lines()), "the TV never launched the app")
    check_logged(s, log_start, "install attempt 1 failed, retrying: read tcp %s:26101: EOF" % lan.LAN_TV)
    check("install failed" not in wizard_log_since(s, log_start), "an install that succeeded logged a failure")


def check_retry_said(events):
    """The second attempt is announced on the progress line, once, before
    its connect."""
    stages = progress_of(events)
    retries = [e["payload"] for e in events if e["event"] == "installProgress" and e["payload"]["stage"] == "retry"]
    check(retries == [{"stage": "retry", "percent": 45, "message": "Bir sorun oldu, yeniden deneniyor…"}],
          "retry events %s" % retries)
    at = stages.index("retry:45")
    check("connect:45" in stages[:at] and "connect:45" in stages[at + 1:], "the retry is not between the attempts: %s" % stages)


def push_always_fails(s, fault, message):
    s.start_tv("--fault", fault, "--fault-count", "-1")
    log_start = wizard_log_size(s)
    before = start_install(s, lan.LAN_TV, DUID)
    play_browser_sign_in(sign_in_url(s, before))
    events = s.page.until({"installSuccess", "installError"}, 120)
    last = events[-1]
    check(last["event"] == "installError" and last["payload"] == {"stage": "failed", "message": message},
          "outcome %s" % client.summary([last]))
    check(progress_of(events).count("connect:45") == 2, "two attempts expected: %s" % progress_of(events))
    check_retry_said(events)
    check(not any("LAUNCH" in l for l in s.tv_lines()), "launched after a failed push")
    check_logged(s, log_start, "install attempt 1 failed, retrying: " + message)
    check_logged(s, log_start, "install failed: " + message)


def case_tv_always_closes_mid_push(s):
    push_always_fails(s, "close-mid-push", "read tcp %s:26101: EOF" % lan.LAN_TV)


def case_tv_resets_mid_push(s):
    push_always_fails(s, "reset-mid-push", "read tcp %s:26101: Connection reset by peer" % lan.LAN_TV)


def run_install(s, consent=None):
    """The install's events to its end. Asked about another copy, the page
    answers `consent` ("remove" or "cancel"; None: it never answers)."""
    before = start_install(s, lan.LAN_TV, DUID)
    play_browser_sign_in(sign_in_url(s, before))
    events = s.page.until({"installSuccess", "installError", "uninstallConsent"}, 180)
    if events[-1]["event"] == "uninstallConsent":
        if consent:
            s.page.post("/api/uninstallConsent", {"answer": consent})
        events += s.page.until({"installSuccess", "installError"}, 180)
    return events


def case_install_failure_classes(s):
    """Each way the TV refuses an install: whether the page was asked about
    an uninstall, whether the user's copy was uninstalled, whether the
    install was tried again, and what the page gets. An uninstall runs only
    where the TV names another author's copy, and only after the page said
    yes; a failure the TV does not explain gets one more attempt, a refused
    signature none."""
    tail = r"\ncmd_ret:0$"
    refused = r"^TV kurulumu başarısız oldu:\n.*Check certificate error : :.*"
    other_copy = r"^TV kurulumu başarısız oldu:\n.*Author certificate not match :" + tail
    cases = [
        # TV options, the page's answer, outcome message pattern (None: success), asked, uninstalled,
        # attempts, log line
        (["--install-fails", "<-1>"], None, refused + "<-1>" + tail, False, False, 1,
         "install attempt 1 failed, not retried (package signature refused): "),
        (["--install-fails", "<-3>"], None, r"^TV kurulumu başarısız oldu:\n.*Invalid certificate chain.*<-3>" + tail,
         False, False, 1, "install attempt 1 failed, not retried (certificate chain refused): "),
        (["--install-fails", "<-4>"], None, refused + "<-4>" + tail, False, False, 1,
         "install attempt 1 failed, not retried (package signature refused): "),
        (["--install-fails", "<-5>"], None, refused + "<-5>" + tail, False, False, 1,
         "install attempt 1 failed, not retried (package signature refused): "),
        (["--install-fails", "<-9>"], None, refused + "<-9>" + tail, False, False, 1,
         "install attempt 1 failed, not retried (package signature refused): "),
        (["--install-fails", "[116]"], None, r"^TV kurulumu başarısız oldu:\n.*download failed\[116\]" + tail,
         False, False, 1, "install attempt 1 failed, not retried (no free space): "),
        # Failures the TV does not explain: one more whole attempt, never an uninstall.
        (["--install-fails", "[118]"], None, r"^TV kurulumu başarısız oldu:\n.*install failed\[118\]" + tail,
         False, False, 2, "install attempt 1 failed, retrying: "),
        (["--install-fails", "[118012]"], None, r"^TV kurulumu başarısız oldu:\n.*install failed\[118012\]" + tail,
         False, False, 2, "install attempt 1 failed, retrying: "),
        (["--install-fails", "empty"], None, r"^TV kurulumu başarısız oldu:\n$", False, False, 2,
         "install attempt 1 failed, retrying: "),
        (["--install-fails", "cut"], None, r"^TV kurulumu başarısız oldu:\n.*installing\[27\]$", False, False, 2,
         "install attempt 1 failed, retrying: "),
        # The sync writer died after the data: the file is not on the TV.
        (["--sync-verdict", "clse"], None, r"^TV dosyayı aldığını doğrulamadı; bağlantı yarıda kesildi\.$",
         False, False, 2, "install attempt 1 failed, retrying: "),
        # Refused mid-push with its reason: pushing again meets the same answer.
        (["--sync-fail-early", "No space left on device"], None, r"^TV dosya aktarımını reddetti: No space left on device$",
         False, False, 1, "install attempt 1 failed, not retried (push refused): "),
        # Another author's copy: the page is asked first.
        (["--install-fails", "-11"], "remove", None, True, True, 2, "uninstall DorvelSgTV answered: "),
        (["--install-fails", "-12", "--uninstall", "app"], "remove", None, True, True, 2,
         "uninstall DorvelSgTV.DorvelSamsung answered: "),
        (["--install-fails", "-11"], "cancel", other_copy, True, False, 1, "the user chose to keep the other copy"),
        (["--install-fails", "-11"], None, other_copy, True, False, 1,
         "no answer about the other copy within the time allowed; it stays"),
    ]
    for options, consent, pattern, asked, uninstalled, attempts, logged in cases:
        s.start_tv(*options)
        log_start = wizard_log_size(s)
        events = run_install(s, consent)
        last = events[-1]
        stages = progress_of(events)
        where = "%s %s: %s" % (options, consent, client.summary([last]))
        if pattern is None:
            check(last["event"] == "installSuccess", where)
        else:
            check(last["event"] == "installError" and re.match(pattern, last["payload"]["message"], re.S), where)
            check("\r" not in last["payload"]["message"], "a CR in the message: %r" % last["payload"]["message"])
        was_asked = [e for e in events if e["event"] == "uninstallConsent"]
        check(len(was_asked) == (1 if asked else 0), "%s: asked %d times" % (options, len(was_asked)))
        check(stages.count("connect:45") == attempts, "%s: attempts %s" % (options, stages))
        check(("uninstall:75" in stages) == uninstalled, "%s: uninstall stage %s" % (options, stages))
        tv_uninstalls = [l for l in s.tv_lines() if " UNINSTALL " in l]
        check(bool(tv_uninstalls) == uninstalled, "%s: the TV's uninstalls %s" % (options, tv_uninstalls))
        log = wizard_log_since(s, log_start)
        check(any(l[20:].startswith(logged) for l in log.splitlines()), "%s: no log line %r:\n%s" % (options, logged, log[-1500:]))
        # The TV's words stay on one log line each.
        check(not any(l and not l[:4].isdigit() for l in log.splitlines()), "a log line not of its own:\n%s" % log[-1500:])
        time.sleep(0.5)


def case_clock_behind_fresh_certificate(s):
    """<-7> right after the certificate was issued: a countdown, then one more
    attempt without an uninstall."""
    s.start_tv("--install-fails", "<-7>", "--install-fails-times", "1")
    log_start = wizard_log_size(s)
    events = run_install(s)
    check_success_events(events, lan.LAN_TV)
    waits = [e["payload"] for e in events if e["event"] == "installProgress" and e["payload"]["stage"] == "clock_wait"]
    check(waits == [{"stage": "clock_wait", "percent": 75, "seconds": CLOCK_WAIT_MS // 1000,
                     "message": "TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın."}],
          "countdown events %s" % waits)
    stages = progress_of(events)
    check(stages.count("connect:45") == 2 and "uninstall:75" not in stages, "stages %s" % stages)
    check(not any(" UNINSTALL " in l for l in s.tv_lines()), "the TV was asked to uninstall")
    check(any(l[20:].startswith("install attempt 1 failed, the TV's clock is behind the new certificate; retrying in 3 s: ")
              for l in wizard_log_since(s, log_start).splitlines()), "no countdown log line")


def case_launch_fails(s):
    s.start_tv("--launch", "fail")
    events = run_install(s)
    last = events[-1]
    check(last["event"] == "installSuccess" and last["payload"] == {"appId": APP_ID, "duid": DUID, "ip": lan.LAN_TV,
                                                                     "launched": False}, client.summary([last]))
    check(progress_of(events)[-1] == "done:100", "last stage %s" % progress_of(events)[-1])


def case_cert_service_401(s):
    s.start_services("--distributors", "401")
    log_start = wizard_log_size(s)
    before = start_install(s, lan.LAN_TV, DUID)
    play_browser_sign_in(sign_in_url(s, before))
    events = s.page.until({"installSuccess", "installError"}, 120)
    last = events[-1]
    want = "Samsung girişiniz doğrulanamadı. Tekrar deneyip Samsung hesabınızla yeniden giriş yapın."
    check(last["event"] == "installError" and last["payload"] == {"stage": "failed", "message": want},
          "outcome %s" % client.summary([last]))
    check(progress_of(events) == ["auth:5", "cert_csr:15", "cert_request:28"], "stages %s" % progress_of(events))
    check_logged(s, log_start, "install failed: " + want)
    check("install attempt" not in wizard_log_since(s, log_start), "a retry before the push")


CERT_UNUSABLE = ("Samsung'dan gelen izin bu sürümle kullanılamıyor (sertifika yetkilisi değişmiş olabilir). "
                 "Dorvel TV Kurulum'un yeni sürümünü indirin.")

CERT_OTHER_TV = "Samsung'dan gelen izin bu TV için verilmemiş; TV bu izinle kurmaz."


def case_unusable_certificate(s):
    # The certificate service answers with a certificate that no TV takes:
    # the install stops before the package is signed, and the TV is never
    # contacted.
    rows = [("other-ca", "sertifikayı veren: CN=Another Distributor CA,O=Samsung simulator; beklenen: "
             "CN=VD DEVELOPER Public CA Class,OU=VD,O=Samsung Electronics,C=KR"),
            ("same-name-ca", "sertifika, aynı adı taşıyan başka bir yetkilinin anahtarıyla imzalanmış: "
             "CN=VD DEVELOPER Public CA Class,OU=VD,O=Samsung Electronics,C=KR"),
            ("other-key", "sertifikadaki açık anahtar, sertifika isteğindeki anahtar değil"),
            # For another TV: only the TV itself would refuse it, after the push.
            ("other-duid", "sertifikadaki TV kimlikleri (DUID): 1.0#ANOTHERTVDUID; bu TV: " + DUID, CERT_OTHER_TV)]
    for mode, reason, *first in rows:
        s.start_services("--issue", mode)
        s.start_tv()
        log_start = wizard_log_size(s)
        before = start_install(s, lan.LAN_TV, DUID)
        play_browser_sign_in(sign_in_url(s, before))
        events = s.page.until({"installSuccess", "installError"}, 120)
        last = events[-1]
        head = first[0] if first else CERT_UNUSABLE
        want = head + "\n" + reason
        check(last["event"] == "installError" and last["payload"] == {"stage": "failed", "message": want},
              "%s: outcome %s" % (mode, client.summary([last])))
        check(progress_of(events) == ["auth:5", "cert_csr:15", "cert_request:28"],
              "%s: stages %s" % (mode, progress_of(events)))
        check(not any(" CNXN " in l for l in s.tv_lines()), "%s: the wizard connected to the TV" % mode)
        log = wizard_log_since(s, log_start)
        # On one log line: its line break written as an escape.
        check("install failed: " + head + "\\n" + reason + "\n" in log, "%s: the failure is not logged" % mode)
        check("install attempt" not in log, "%s: a retry" % mode)
        time.sleep(0.5)  # the gate opens just after the outcome event


def case_certificate_read_once(s):
    """The service's answer with the CA certificate after the distributor
    certificate, or with text before it: its first certificate alone is
    checked and goes into the package, and the TV takes it."""
    for mode in ("with-ca", "text-before"):
        s.start_services("--issue", mode)
        s.start_tv()
        events = run_install(s)
        check_success_events(events, lan.LAN_TV)
        check(any("VERIFY ok" in l for l in s.tv_lines()), "%s: the TV did not verify the package" % mode)
        time.sleep(0.5)


def case_no_email(s):
    s.start_services("--signin", "no-email")
    before = start_install(s, lan.LAN_TV, DUID)
    play_browser_sign_in(sign_in_url(s, before))
    events = s.page.until({"installSuccess", "installError"}, 60)
    last = events[-1]
    want = ("Samsung hesabınızda kayıtlı bir e-posta adresi yok. " + ACCOUNT_HOST +
            " adresinde hesabınıza bir e-posta ekleyip tekrar deneyin.")
    check(last["event"] == "installError" and last["payload"]["message"] == want,
          "outcome %s" % client.summary([last]))
    check(progress_of(events) == ["auth:5"], "stages %s" % progress_of(events))


def case_second_request_dropped(s):
    before = start_install(s, lan.LAN_TV, DUID)
    url = sign_in_url(s, before)
    first = s.page.drain(1.0)
    s.page.post("/api/install", {"ip": lan.LAN_TV, "duid": DUID})
    extra = s.page.drain(2.0)
    check(progress_of(first) == ["auth:5"] and extra == [],
          "second request produced events: %s / %s" % (client.summary(first), client.summary(extra)))
    check(len([u for u in s.opened_urls()[before:] if u.startswith("https://")]) == 1,
          "a second sign-in page was opened")
    play_browser_sign_in(url)
    events = s.page.until({"installSuccess", "installError"}, 120)
    check_success_events(first + events, lan.LAN_TV)
    check(s.page.drain(1.0) == [], "events after the outcome")


def case_flooding_tv(s):
    # The TV answers "0 getduid" with 64 KiB packets without end. The wizard
    # stops at its output cap, keeps serving the page meanwhile, and its
    # memory stays small.
    pid = s.wizard.p.pid
    s.start_tv("--fault", "flood-duid")
    reset_peak(pid)
    rss_before = status_kb(pid, "VmRSS")
    load = PageLoad()
    try:
        s.page.post("/api/connect", {"ip": lan.LAN_TV})
        ev = s.page.until({"tvConnected"}, 20)[-1]
        flood = wait_for_tv_line(s, " FLOOD ", 10)
    finally:
        statuses = load.stop()
    check(ev["payload"] == {"ok": False, "ip": lan.LAN_TV, "error": CAP_ERROR}, "tvConnected %s" % ev["payload"])
    packets = int(flood[0].split()[2])
    check(packets >= 16, "the TV sent only %d packets: %s" % (packets, flood[0]))
    check(statuses and all(st == 200 for st in statuses),
          "page answers during the flood: %s" % sorted(set(map(str, statuses))))
    check(page_status() == 200, "the page is not served after the flood")
    check(new_stream_greets(s.page.token), "a new event stream got no greeting after the flood")
    peak = status_kb(pid, "VmHWM")
    print("  flooding TV (%d packets of 64 KiB sent): wizard peak %.1f MiB, resident before %.1f MiB, "
          "%d page loads meanwhile" % (packets, peak / 1024.0, rss_before / 1024.0, len(statuses)), flush=True)
    # A sanitizer's runtime keeps freed memory back and adds its own
    # (about 16 MiB under ThreadSanitizer), so there only the growth is
    # bounded.
    check(peak - rss_before < PEAK_LIMIT_KB, "the flood grew the wizard by %d kB" % (peak - rss_before))
    if not sanitized_build(s.a.build_dir):
        check(peak < PEAK_LIMIT_KB, "wizard peak %d kB during the flood" % peak)
    connect_to_good_tv(s)


def case_tv_announces_4mib_and_stalls(s):
    # The DUID answer starts with a header announcing 4 MiB, then nothing
    # comes. The connect ends at its deadline with the timeout error; in the
    # meantime the page, a new event stream and a whole scan are served.
    s.start_tv("--fault", "announce-4mib", "--fault-count", "1")
    t0 = time.monotonic()
    s.page.post("/api/connect", {"ip": lan.LAN_TV})
    wait_for_tv_line(s, " 4194304 header only", 10)
    check(page_status() == 200, "the page is not served during the stall")
    check(new_stream_greets(s.page.token), "a new event stream got no greeting during the stall")
    s.page.post("/api/scan", {})  # its probe meets the TV well again (the fault fired once)
    events = s.page.until({"tvConnected"}, 30)
    took = time.monotonic() - t0
    names = [e["event"] for e in events]
    check("scanResult" in names, "no scan result during the stall: %s" % client.summary(events))
    scan = events[names.index("scanResult")]["payload"]
    check(scan["tvs"] == [{"ip": lan.LAN_TV, "banner": "QE55Q80", "duid": DUID}], "tvs %s" % scan["tvs"])
    ev = events[-1]
    check(ev["payload"] == {"ok": False, "ip": lan.LAN_TV, "error": "read tcp %s:26101: i/o timeout" % lan.LAN_TV},
          "tvConnected %s" % ev["payload"])
    print("  stalled 4 MiB packet: connect failed after %.1f s, scan answered meanwhile" % took, flush=True)
    connect_to_good_tv(s)


def case_stray_stream_packets(s):
    # Before each of its packets the TV sends packets of streams that were
    # never opened (one holds a DUID-shaped line): scan, connect and install
    # go through unchanged, and no stray is acknowledged.
    s.start_tv("--fault", "stray-streams")
    case_scan_and_install(s)
    lines = s.tv_lines()
    strays = [l for l in lines if l.endswith(" stray")]
    check(len(strays) > 50, "only %d stray packets were sent" % len(strays))
    errors = [l for l in lines if " ERROR " in l]
    check(not errors, "the TV complained: %s" % errors[:5])


CASES = [
    ("scan_and_install", case_scan_and_install),
    ("second_request_dropped", case_second_request_dropped),
    ("retry_after_mid_push_close", case_retry_after_mid_push_close),
    ("tv_always_closes_mid_push", case_tv_always_closes_mid_push),
    ("cert_service_401", case_cert_service_401),
    ("unusable_certificate", case_unusable_certificate),
    ("certificate_read_once", case_certificate_read_once),
    ("no_email", case_no_email),
    ("flooding_tv", case_flooding_tv),
    ("tv_announces_4mib_and_stalls", case_tv_announces_4mib_and_stalls),
    ("stray_stream_packets", case_stray_stream_packets),
    ("tv_resets_mid_push", case_tv_resets_mid_push),
    ("install_failure_classes", case_install_failure_classes),
    ("clock_behind_fresh_certificate", case_clock_behind_fresh_certificate),
    ("launch_fails", case_launch_fails),
]


def inner(a):
    s = Setup(a)
    passed = failed = 0
    try:
        s.start_services()
        s.start_tv()
        s.start_wizard()
        for name, fn in CASES:
            if a.only and name not in a.only:
                continue
            # Each case starts from the default services and TV.
            s.start_services()
            s.start_tv()
            t0 = time.monotonic()
            try:
                fn(s)
                passed += 1
                print("PASS %s (%.1f s)" % (name, time.monotonic() - t0), flush=True)
            except Exception as e:  # noqa: BLE001 - every failure is reported, then the next case runs
                failed += 1
                print("FAIL %s: %s" % (name, e), flush=True)
                traceback.print_exc()
                for log in ("wizard.out", "tvsim.out", "samsungsim.log"):
                    path = os.path.join(s.work, log)
                    if os.path.exists(path):
                        with open(path, errors="replace") as f:
                            tail = f.read()[-3000:]
                        print("---- %s (tail)\n%s" % (log, tail), flush=True)
            # Let the wizard settle: the outcome event comes before the
            # install gate is released.
            time.sleep(0.5)
    finally:
        s.stop()
    print("%d passed, %d failed" % (passed, failed), flush=True)
    return 0 if failed == 0 and passed > 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    p.add_argument("--only", action="append")
    p.add_argument("--timeout", type=int, default=900)
    p.add_argument("--inner", action="store_true")
    p.add_argument("--work")
    p.add_argument("--tv-ns")
    p.add_argument("--svc-ns")
    a = p.parse_args()
    a.build_dir = os.path.abspath(a.build_dir)
    a.source_dir = os.path.abspath(a.source_dir)
    return inner(a) if a.inner else outer(a)


if __name__ == "__main__":
    sys.exit(main())
