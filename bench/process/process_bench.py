#!/usr/bin/env python3
"""Whole-program measurements of the wizard, in network namespaces of its
own (the simulated home network of the end-to-end suite):

- start-up: from exec to the first byte of the served page;
- idle CPU: the wizard with one page (event stream) open, over 30 s;
- install: time from "installProgress" "sign_wgt" to "installSuccess"
  against the push of the same package bytes alone (the "push" phase of
  -selftest-install: first "push" line to the "install" line);
- peak memory (VmHWM) of the wizard process after an install;
- sign-in to push: time from sending the sign-in callback to the first
  "push" progress event (the first pushed byte follows it at once), median
  of five installs (alone with --only signin); in the same installs, the
  time from "cert_csr" to "cert_request" (the key is made while the sign-in
  is awaited, so building the request takes milliseconds: goal, a median
  under 50 ms);
- peak memory against hostile TVs, in a fresh wizard: its idle peak, its
  peak after one and after many connects to a TV that floods the DUID
  stream, and its peak while a TV stalls after announcing a 4 MiB packet.

Usage: process_bench.py --build-dir DIR --source-dir DIR [--idle-seconds N]
                        [--flood-connects N] [--only hostile|signin]
"""

import argparse
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "testing", "e2e"))
import client  # noqa: E402
import e2e  # noqa: E402
import lan  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime


def startup(s):
    """Seconds from exec to the first byte of "/"."""
    stub = os.path.join(s.work, "bin")
    tmp = os.path.join(s.work, "tmp")
    env = dict(os.environ, PATH=stub + ":" + os.environ["PATH"], TMPDIR=tmp)
    t0 = time.monotonic()
    p = subprocess.Popen([s.wizard_bin], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        while True:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", 47940, timeout=5)
                conn.request("GET", "/", headers={"Host": client.HOST})
                resp = conn.getresponse()
                resp.read(1)
                t = time.monotonic() - t0
                conn.close()
                return t
            except OSError:
                time.sleep(0.001)
    finally:
        p.kill()
        p.wait()


def connect_error(s):
    s.page.post("/api/connect", {"ip": lan.LAN_TV})
    ev = s.page.until({"tvConnected"}, 30)[-1]
    return ev["payload"].get("error")


def hostile(s, a, out):
    """Peak memory of a fresh wizard against TVs that flood or stall."""
    if s.wizard:
        s.wizard.stop()
        time.sleep(0.3)
    s.start_wizard()
    pid = s.wizard.p.pid
    time.sleep(1)
    out["fresh_idle_peak_mb"] = e2e.status_kb(pid, "VmHWM") / 1024.0

    s.start_tv("--fault", "flood-duid")
    for i in range(a.flood_connects):
        err = connect_error(s)
        if err != e2e.CAP_ERROR:
            raise SystemExit("flooding TV: connect %d ended with %r" % (i + 1, err))
        if i == 0:
            out["flood_peak_1_connect_mb"] = e2e.status_kb(pid, "VmHWM") / 1024.0
    out["flood_peak_%d_connects_mb" % a.flood_connects] = e2e.status_kb(pid, "VmHWM") / 1024.0
    out["flood_rss_after_mb"] = e2e.status_kb(pid, "VmRSS") / 1024.0

    s.start_tv("--fault", "announce-4mib")
    e2e.reset_peak(pid)
    before = e2e.status_kb(pid, "VmRSS")
    err = connect_error(s)
    if not err or not err.endswith(": i/o timeout"):
        raise SystemExit("stalled 4 MiB packet: connect ended with %r" % err)
    out["stall_4mib_growth_mb"] = (e2e.status_kb(pid, "VmHWM") - before) / 1024.0


def signin_to_push(s, out, installs=5):
    """Median time from the sign-in callback to the first "push" event, and
    from "cert_csr" to "cert_request"."""
    gaps = []
    csr_gaps = []
    for _ in range(installs):
        stamps = {}
        before = e2e.start_install(s, lan.LAN_TV, e2e.DUID)
        e2e.play_browser_sign_in(e2e.sign_in_url(s, before), stamps)
        while True:
            ev = s.page.next_event(120)
            if ev["event"] == "installProgress":
                stamps.setdefault(ev["payload"]["stage"], time.monotonic())
            if ev["event"] in ("installSuccess", "installError"):
                break
        if ev["event"] != "installSuccess":
            raise SystemExit("install failed: %s" % ev)
        gaps.append((stamps["push"] - stamps["callback"]) * 1000)
        csr_gaps.append((stamps["cert_request"] - stamps["cert_csr"]) * 1000)
        time.sleep(0.5)  # the gate is released after the outcome event
    gaps.sort()
    csr_gaps.sort()
    out["signin_to_push_median_ms"] = gaps[len(gaps) // 2]
    out["signin_to_push_max_ms"] = gaps[-1]
    out["csr_to_request_median_ms"] = csr_gaps[len(csr_gaps) // 2]
    out["csr_to_request_max_ms"] = csr_gaps[-1]


def inner(a):
    s = e2e.Setup(a)
    out = {}
    try:
        s.start_services()
        s.start_tv()
        if a.only == ["hostile"]:
            hostile(s, a, out)
            return report(out)
        if a.only == ["signin"]:
            s.start_wizard()
            signin_to_push(s, out)
            return report(out)
        os.makedirs(os.path.join(s.work, "bin"), exist_ok=True)
        os.makedirs(os.path.join(s.work, "tmp"), exist_ok=True)
        # Start-up, best of five cold starts.
        s.start_wizard()  # writes the xdg-open stand-in
        s.wizard.stop()
        time.sleep(0.3)
        out["startup_ms"] = min(startup(s) for _ in range(5)) * 1000

        s.start_wizard()
        pid = s.wizard.p.pid
        c0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(a.idle_seconds)
        c1, t1 = cpu_seconds(pid), time.monotonic()
        out["idle_cpu_percent"] = 100.0 * (c1 - c0) / (t1 - t0)
        out["idle_seconds"] = t1 - t0

        # One install, timed by the events' arrival.
        before = e2e.start_install(s, lan.LAN_TV, e2e.DUID)
        e2e.play_browser_sign_in(e2e.sign_in_url(s, before))
        stamps = {}
        while True:
            ev = s.page.next_event(120)
            now = time.monotonic()
            if ev["event"] == "installProgress":
                stamps.setdefault(ev["payload"]["stage"], now)
            if ev["event"] in ("installSuccess", "installError"):
                stamps[ev["event"]] = now
                break
        if "installSuccess" not in stamps:
            raise SystemExit("install failed: %s" % ev)
        out["install_after_sign_ms"] = (stamps["installSuccess"] - stamps["sign_wgt"]) * 1000
        out["wizard_peak_rss_mb"] = e2e.status_kb(pid, "VmHWM") / 1024.0

        # The push alone, with the same package bytes as the TV received.
        signed = os.path.join(s.work, "signed.wgt")
        # A package of the same size and layout, re-signed by the self-test.
        key = os.path.join(s.work, "key.der")
        pem = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
                             check=True, capture_output=True).stdout
        subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-out", key],
                       input=pem, check=True, capture_output=True)
        cert = os.path.join(s.pki, "distributor.crt")
        subprocess.run([s.wizard_bin, "-selftest-resign", key, cert, signed], check=True)
        pushes = []
        for _ in range(3):
            p = subprocess.Popen([s.wizard_bin, "-selftest-install", lan.LAN_TV, signed],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            first_push = install_line = None
            for line in p.stdout:
                now = time.monotonic()
                if first_push is None and re.match(r"\[52%\] push:", line):
                    first_push = now
                if install_line is None and re.match(r"\[75%\] install:", line):
                    install_line = now
            p.wait()
            if first_push and install_line:
                pushes.append(install_line - first_push)
        out["push_alone_ms"] = min(pushes) * 1000
        out["install_vs_push"] = out["install_after_sign_ms"] / out["push_alone_ms"]
        signin_to_push(s, out)
        hostile(s, a, out)
    finally:
        s.stop()
    return report(out)


def report(out):
    for k, v in out.items():
        print("%-28s %10.2f" % (k, v))
    goals = []
    if "idle_cpu_percent" in out:
        goals.append("idle CPU < 0.5 %% of a core: %s" % ("met" if out["idle_cpu_percent"] < 0.5 else "MISSED"))
        goals.append("peak memory < 40 MB: %s" % ("met" if out["wizard_peak_rss_mb"] < 40 else "MISSED"))
    if "csr_to_request_median_ms" in out:
        goals.append("cert_csr -> cert_request median < 50 ms: %s" %
                     ("met" if out["csr_to_request_median_ms"] < 50 else "MISSED"))
    flood = [v for k, v in out.items() if k.startswith("flood_peak_")]
    if flood:
        goals.append("peak against a flooding TV < 40 MB: %s" % ("met" if max(flood) < 40 else "MISSED"))
    print("goals: " + "; ".join(goals))
    return 0


def outer(a):
    if os.geteuid() != 0:
        print("process_bench: needs root for network namespaces", file=sys.stderr)
        return 1
    net = lan.Lan("b%d" % os.getpid())
    work = tempfile.mkdtemp(prefix="dorvel-bench-")
    try:
        net.up()
        argv = [sys.executable, os.path.abspath(__file__), "--inner", "--work", work,
                "--build-dir", a.build_dir, "--source-dir", a.source_dir,
                "--tv-ns", net.tv, "--svc-ns", net.svc, "--idle-seconds", str(a.idle_seconds),
                "--flood-connects", str(a.flood_connects)]
        for name in a.only or []:
            argv += ["--only", name]
        return lan.run_in_home(net, work, os.path.join(a.source_dir, "testing", "pki"), argv,
                               account_host=e2e.ACCOUNT_HOST, cert_host=e2e.CERT_HOST)
    finally:
        net.down()
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    p.add_argument("--idle-seconds", type=float, default=30)
    p.add_argument("--flood-connects", type=int, default=20)
    p.add_argument("--inner", action="store_true")
    p.add_argument("--work")
    p.add_argument("--tv-ns")
    p.add_argument("--svc-ns")
    p.add_argument("--only", action="append")
    a = p.parse_args()
    a.build_dir = os.path.abspath(a.build_dir)
    a.source_dir = os.path.abspath(a.source_dir)
    return inner(a) if a.inner else outer(a)


if __name__ == "__main__":
    sys.exit(main())
