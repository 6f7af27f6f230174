#!/usr/bin/env python3
"""Hostile local clients against the real wizard executable.

Runs inside a private network namespace of its own (loopback, plus a veth
pair whose far end answers nothing, as the "LAN" of the scan and connect
floods): nothing leaves this machine. Every row starts a fresh wizard,
measures its baseline, attacks it while a prober loads the page every
100 ms, and checks: at least 90 % of page loads answered within 1 s,
resident memory under 64 MB, threads under 64, no crash; afterwards
threads, descriptors and memory back near the baseline.

    hostile.py --build-dir BUILD [--only ROW ...] [--table]

Needs root (unshare -n, prlimit). --table prints the measured figures as a
Markdown table (for bench/RESULTS.md)."""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORT = 47940
HOST = "127.0.0.1:%d" % PORT
SIGNIN = 4794
LAN_ME = "10.77.0.1"       # this computer's address in the namespace
LAN_SILENT = "10.77.0.77"  # an address on its /24 that never answers

RSS_LIMIT_KB = 64 * 1024
THREAD_LIMIT = 64


class Failure(Exception):
    pass


# ---------------------------------------------------------------- helpers

def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def sockets(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            n += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return n


def connect(port=PORT, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def request(method, path, body=b"", headers=None, port=PORT, timeout=1.0):
    """One request on a fresh connection; (status, body) or (0, b"")."""
    h = {"Host": "127.0.0.1:%d" % port, "Connection": "close"}
    h.update(headers or {})
    if body or method == "POST":
        h["Content-Length"] = str(len(body))
    raw = ("%s %s HTTP/1.1\r\n" % (method, path)).encode()
    raw += b"".join(("%s: %s\r\n" % kv).encode() for kv in h.items()) + b"\r\n" + body
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.settimeout(timeout)
        s.sendall(raw)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
        s.close()
    except OSError:
        return 0, b""
    m = re.match(rb"HTTP/1\.1 (\d+)", out)
    return (int(m.group(1)) if m else 0), out.partition(b"\r\n\r\n")[2]


class Sampler:
    """Peak threads and memory of the wizard, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.threads = 0
        self.rss = 0
        self.stop_ = threading.Event()
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        while not self.stop_.is_set():
            try:
                self.threads = max(self.threads, status(self.pid, "Threads"))
                self.rss = max(self.rss, status(self.pid, "VmRSS"))
            except (FileNotFoundError, ProcessLookupError):
                return
            time.sleep(0.02)

    def stop(self):
        self.stop_.set()
        self.t.join()


class Prober:
    """Loads the page every 100 ms; counts the loads answered within 1 s."""

    def __init__(self, port=PORT, path="/"):
        self.port, self.path = port, path
        self.times = []
        self.stop_ = threading.Event()
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        while not self.stop_.is_set():
            t0 = time.monotonic()
            st, _ = request("GET", self.path, port=self.port, timeout=1.0)
            took = time.monotonic() - t0
            self.times.append(took if st == 200 else float("inf"))
            time.sleep(max(0.0, 0.1 - took))

    def stop(self):
        self.stop_.set()
        self.t.join()

    def within(self):
        return sum(1 for t in self.times if t <= 1.0) / max(1, len(self.times))

    def p90(self):
        ts = sorted(self.times)
        return ts[int(len(ts) * 0.9)] if ts else float("inf")


class Sockets:
    """Attack connections, closed together; bounded by the caller."""

    def __init__(self):
        self.socks = []

    def open(self, n, port=PORT, first=b""):
        for _ in range(n):
            try:
                s = socket.socket()
                s.settimeout(2.0)
                s.connect(("127.0.0.1", port))
                if first:
                    s.sendall(first)
                s.setblocking(False)
                self.socks.append(s)
            except OSError:
                s.close()

    def drip(self, data):
        for s in self.socks:
            try:
                s.send(data)
            except OSError:
                pass

    def closed_count(self):
        n = 0
        for s in self.socks:
            try:
                # What the server said before closing (a farewell) is read
                # past, so that its end is seen.
                while True:
                    if s.recv(65536) == b"":
                        n += 1
                        break
            except BlockingIOError:
                pass
            except OSError:
                n += 1
        return n

    def close(self):
        for s in self.socks:
            s.close()
        self.socks = []


def flood_send(port, head, total, conns, chunk=65536):
    """`conns` connections that each send `head` and then up to `total`
    bytes of filler, as fast as the server takes them."""
    def one():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=3.0)
            s.sendall(head)
            sent = 0
            filler = b"a" * chunk
            while sent < total:
                sent += s.send(filler)
        except OSError:
            pass  # refused and closed: the defence
        finally:
            try:
                s.close()
            except Exception:
                pass
    ts = [threading.Thread(target=one) for _ in range(conns)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(30)


# ---------------------------------------------------------------- the wizard

class Wizard:
    def __init__(self, build_dir, work, nofile=None):
        self.work = work
        stub = os.path.join(work, "bin")
        os.makedirs(stub, exist_ok=True)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        self.log = os.path.join(tmp, "dorvel-tv-kurulum.log")
        env = dict(os.environ, PATH=stub + ":" + os.environ["PATH"], TMPDIR=tmp)
        argv = [os.path.join(build_dir, "main", "dorvel-tv-kurulum")]
        if nofile:
            argv = ["prlimit", "--nofile=%d:%d" % (nofile, nofile), "--"] + argv
        self.out = open(os.path.join(work, "wizard.out"), "ab")
        self.p = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT, env=env)
        until = time.monotonic() + 20
        while request("GET", "/")[0] != 200:
            if time.monotonic() > until or self.p.poll() is not None:
                raise Failure("the wizard did not start")
            time.sleep(0.05)
        page = request("GET", "/")[1].decode("utf-8", "replace")
        self.token = re.search(r'TOKEN = "([0-9a-f]+)"', page).group(1)
        self.pid = self.p.pid

    def stream_request(self):
        """The request a wizard page opens its event stream with."""
        return b"GET /api/events?token=" + self.token.encode() + b" HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\n\r\n"

    def command(self, path, obj):
        return request("POST", path, json.dumps(obj).encode(), {"X-Dorvel-Token": self.token})[0]

    def events(self, name):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read().count("event " + name + " ")
        except FileNotFoundError:
            return 0

    def baseline(self):
        time.sleep(0.5)
        return {"threads": status(self.pid, "Threads"), "fds": fds(self.pid), "rss": status(self.pid, "VmRSS")}

    def alive(self):
        return self.p.poll() is None

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        self.out.close()


# ---------------------------------------------------------------- the attacks
# Each takes the wizard and returns extra notes; the frame measures.

def slow_headers(w):
    s = Sockets()
    try:
        s.open(2000, first=b"GET / HTTP/1.1\r\n")
        for _ in range(24):  # 12 s: past the 10 s head deadline
            s.drip(b"X")
            time.sleep(0.5)
        closed = s.closed_count()
        if closed < len(s.socks):
            # Room made for newer ones is not enough: every head runs out of time.
            raise Failure("%d of %d slow heads still open after 12 s" % (len(s.socks) - closed, len(s.socks)))
        return "%d of 2000 closed by the server" % closed
    finally:
        s.close()


def idle_flood_then_install(nofile, count):
    def attack(w):
        s = Sockets()
        try:
            s.open(count)
            time.sleep(2)
            st = w.command("/api/install", {"ip": LAN_SILENT, "duid": "X"})
            if st != 204:
                raise Failure("install refused: %d" % st)
            # The sign-in listener opens and answers, flood or not.
            until = time.monotonic() + 10
            while request("GET", "/", port=SIGNIN)[0] != 200:
                if time.monotonic() > until:
                    raise Failure("the sign-in listener never answered")
                time.sleep(0.1)
            time.sleep(2)
            return "%d idle connections; sign-in listener up" % len(s.socks)
        finally:
            s.close()
    return attack


def held_at_cap(count, first):
    """`count` connections that each send `first` (bytes, or a function of
    the wizard) and then hold on for 6 s: more than the cap at a descriptor
    limit of 256, so page loads need the server to make room."""
    def attack(w):
        s = Sockets()
        try:
            s.open(count, first=first(w) if callable(first) else first)
            time.sleep(6)
            return "%d held, %d closed by the server" % (len(s.socks), s.closed_count())
        finally:
            s.close()
    return attack


def big_headers(w):
    flood_send(PORT, b"GET / HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\nX-Pad: ", 1 << 20, 200)
    return ""


def endless_chunk_line_and_trailer(port):
    def attack(w):
        head = b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\n\r\n" % port
        flood_send(port, head + b"1;", 8 << 20, 8)
        flood_send(port, head + b"1\r\na\r\n0\r\nX-T: ", 8 << 20, 8)
        return ""
    return attack


def streams_not_reading(w):
    s = Sockets()
    try:
        for _ in range(1000):
            try:
                c = socket.socket()
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
                c.settimeout(2.0)
                c.connect(("127.0.0.1", PORT))
                c.sendall(w.stream_request())
                c.setblocking(False)
                s.socks.append(c)
            except OSError:
                c.close()
        sent = 0
        for i in range(300):
            # A connect to an address that is not one fails at once: one
            # "tvConnected" each, fanned out to every stream.
            if w.command("/api/connect", {"ip": "no-tv:%d" % i}) == 204:
                sent += 1
            time.sleep(0.005)
        time.sleep(2)
        return "%d streams, %d events" % (len(s.socks), w.events("tvConnected"))
    finally:
        s.close()


def streams_come_and_go(w):
    done = [0]

    def worker(n):
        for _ in range(n):
            try:
                c = socket.create_connection(("127.0.0.1", PORT), timeout=2.0)
                c.sendall(w.stream_request())
                c.recv(256)
                c.close()
                done[0] += 1
            except OSError:
                pass
    ts = [threading.Thread(target=worker, args=(5000,)) for _ in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(120)
    return "%d streams opened and closed" % done[0]


def scan_flood(w):
    before = w.events("scanResult")
    answered = 0
    for _ in range(6 * 39):  # 39 per second for 6 s
        answered += w.command("/api/scan", {}) == 204
        time.sleep(1 / 39)
    time.sleep(5)
    sweeps = w.events("scanResult") - before
    if sweeps > 6:
        raise Failure("%d sweeps for one flood: scans do not join" % sweeps)
    return "%d scans answered, %d sweeps" % (answered, sweeps)


def connect_flood(w):
    answered = busy = 0
    for _ in range(3 * 300):  # 300 per second for 3 s
        st = w.command("/api/connect", {"ip": LAN_SILENT})
        answered += st == 204
        busy += st == 503
        time.sleep(1 / 300)
    return "%d queued, %d refused busy" % (answered, busy)


def tokenless_streams(w):
    """The page's stream, then stream requests without the token (raw, as a
    local program sends them, or as another page in the browser makes it
    send them): each is refused and the page keeps its stream."""
    page = connect()
    page.sendall(w.stream_request())
    page.settimeout(5.0)
    seen = b""
    try:
        while b": hello" not in seen:
            seen += page.recv(4096)
        refused = 0
        bad = [b"GET /api/events HTTP/1.1\r\n", b"GET /api/events?token=0 HTTP/1.1\r\n",
               b"POST /api/events?token=" + w.token.encode() + b" HTTP/1.1\r\nContent-Length: 0\r\n",
               b"GET /api/events HTTP/1.1\r\nX-Dorvel-Token: " + w.token.encode() + b"\r\n"]
        t0 = time.monotonic()
        while time.monotonic() - t0 < 6:
            for head in bad:
                try:
                    c = connect(timeout=2.0)
                    c.settimeout(2.0)
                    c.sendall(head + b"Host: " + HOST.encode() + b"\r\n\r\n")
                    answer = b""
                    while True:
                        chunk = c.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                    c.close()
                    if not answer.startswith(b"HTTP/1.1 403"):
                        raise Failure("a stream request without the token got %r" % answer[:40])
                    refused += 1
                except OSError:
                    pass
        # The page still follows the events: a command's event arrives.
        if w.command("/api/connect", {"ip": "no-tv"}) != 204:
            raise Failure("connect refused")
        until = time.monotonic() + 5
        while b"tvConnected" not in seen and time.monotonic() < until:
            seen += page.recv(65536)
        if b"streamReplaced" in seen:
            raise Failure("the page lost its stream")
        if b"tvConnected" not in seen:
            raise Failure("the page's stream carries no events any more")
        return "%d refused, the page kept its stream" % refused
    except socket.timeout:
        raise Failure("the page's stream went quiet")
    finally:
        page.close()


def unread_pipelines(count, requests):
    """`count` connections with one-byte receive buffers that each send
    `requests` page loads at once and never read an answer: every one turns
    from waiting on its peer to busy and back, so a connection chosen to
    make room is often busy by the time it is told to go. The sockets the
    wizard holds must stay within its cap."""
    def attack(w):
        base = sockets(w.pid)
        cap = cap_of(w)
        held = []
        most = 0
        burst = ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % HOST).encode() * requests
        try:
            t0 = time.monotonic()
            for i in range(count):
                c = socket.socket()
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
                c.settimeout(2.0)
                try:
                    c.connect(("127.0.0.1", PORT))
                    c.sendall(burst)
                    c.setblocking(False)
                    held.append(c)
                except OSError:
                    c.close()
                most = max(most, sockets(w.pid) - base)
                time.sleep(max(0.0, t0 + 6.0 * (i + 1) / count - time.monotonic()))
            # The prober's page load may hold one more, and a connection
            # closed to make room may take a moment to be gone.
            until = time.monotonic() + 3
            while sockets(w.pid) - base > cap + 1 and time.monotonic() < until:
                time.sleep(0.05)
            now = sockets(w.pid) - base
            if now > cap + 1:
                raise Failure("%d connection sockets held, cap %d" % (now, cap))
            return "%d clients; at most %d sockets during, %d after (cap %d)" % (len(held), most, now, cap)
        finally:
            for c in held:
                c.close()
    return attack


def cap_of(w):
    """The wizard's connection cap under its descriptor limit."""
    limit = int(open("/proc/%d/limits" % w.pid).read().split("Max open files")[1].split()[0])
    rest = max(0, limit - 64)
    return max(8, min(rest * 2 // 3, 1024))


class SmallSendBuffers:
    """Every socket of this namespace starts with (and keeps) 4 KiB of send
    buffer, so that an answer of the page's size stays unwritten when its
    peer does not read."""

    def __enter__(self):
        with open("/proc/sys/net/ipv4/tcp_wmem") as f:
            self.saved = f.read().strip()
        subprocess.run(["sysctl", "-qw", "net.ipv4.tcp_wmem=4096 4096 4096"], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["sysctl", "-qw", "net.ipv4.tcp_wmem=" + self.saved], check=True)


def unread_answers(count):
    """`count` connections that each ask for the page once and never read
    the answer: more than the cap at a descriptor limit of 256, so page loads
    need the server to close writers that make no progress."""
    def attack(w):
        with SmallSendBuffers():
            held = []
            try:
                for _ in range(count):
                    c = socket.socket()
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
                    c.settimeout(2.0)
                    try:
                        c.connect(("127.0.0.1", PORT))
                        c.sendall(("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % HOST).encode())
                        c.setblocking(False)
                        held.append(c)
                    except OSError:
                        c.close()
                    time.sleep(0.02)
                time.sleep(6)
                return "%d answers never read" % len(held)
            finally:
                for c in held:
                    c.close()
    return attack


def signin_under_attack(w):
    if w.command("/api/install", {"ip": LAN_SILENT, "duid": "X"}) != 204:
        raise Failure("install refused")
    until = time.monotonic() + 10
    while request("GET", "/", port=SIGNIN)[0] != 200:
        if time.monotonic() > until:
            raise Failure("the sign-in listener never answered")
        time.sleep(0.1)
    trickle = Sockets()
    slow = Sockets()
    prober = Prober(port=SIGNIN)
    try:
        trickle.open(100, port=SIGNIN, first=b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
        slow.open(200, port=SIGNIN, first=b"GET / HTTP/1.1\r\n")
        endless_chunk_line_and_trailer(SIGNIN)(w)
        for _ in range(6):
            trickle.drip(b"a")
            slow.drip(b"X")
            time.sleep(0.5)
        prober.stop()
        if prober.within() < 0.9:
            raise Failure("sign-in page loads within 1 s: %.0f %%" % (prober.within() * 100))
        # The credentials; the listener must let go of everything soon after.
        st, _ = request("GET", "/?access_token=t&userId=u&inputEmailID=e", port=SIGNIN, timeout=2)
        if st != 200:
            raise Failure("credentials not taken: %d" % st)
        t0 = time.monotonic()
        while time.monotonic() - t0 < 5 and trickle.closed_count() < len(trickle.socks):
            time.sleep(0.05)
        took = time.monotonic() - t0
        if trickle.closed_count() < len(trickle.socks):
            raise Failure("trickled bodies still held 5 s after the credentials")
        if took > 2.6:
            raise Failure("trickled bodies closed %.1f s after the credentials" % took)
        return "sign-in loads within 1 s: %.0f %%; trickled bodies closed %.1f s after the credentials" % (
            prober.within() * 100, took)
    finally:
        prober.stop_.set()
        trickle.close()
        slow.close()


ROWS = [
    ("2,000 slow-header connections", "slow_headers", slow_headers, None),
    ("1,088 idle connections at fd limit 1,024, then an install", "idle_1024",
     idle_flood_then_install(1024, 1088), 1024),
    ("300 idle connections at fd limit 256, then an install", "idle_256", idle_flood_then_install(256, 300), 256),
    ("140 stalled bodies at fd limit 256", "stalled_bodies_256",
     held_at_cap(140, b"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n"), 256),
    ("140 event streams at fd limit 256", "streams_256",
     held_at_cap(140, lambda w: w.stream_request()), 256),
    ("stream requests without the token beside the page's stream (6 s)", "tokenless_streams", tokenless_streams,
     None),
    ("60 never-reading clients that pipeline 100 page loads, at fd limit 100", "cap_race_100",
     unread_pipelines(60, 100), 100),
    ("140 page answers never read, 4 KiB send buffers, at fd limit 256", "unread_answers_256", unread_answers(140),
     256),
    ("200 x 1 MB headers", "big_headers", big_headers, None),
    ("endless chunk-size line and trailer (16 x 8 MB)", "endless_chunk", endless_chunk_line_and_trailer(PORT), None),
    ("1,000 streams that never read, 300 events", "streams_1000", streams_not_reading, None),
    ("20,000 streams opened and closed", "streams_20000", streams_come_and_go, None),
    ("scan flood (39/s for 6 s)", "scan_flood", scan_flood, None),
    ("connect flood (300/s for 3 s, address never answers)", "connect_flood", connect_flood, None),
    ("4794 during a sign-in: 100 trickled bodies, 200 slow heads, endless chunks", "signin", signin_under_attack,
     None),
]


def signin_listeners():
    """Listening sockets on the sign-in port in this namespace."""
    out = subprocess.run(["ss", "-Hltn", "sport = :%d" % SIGNIN], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip())


def run_row(a, work, name, key, attack, nofile):
    w = Wizard(a.build_dir, os.path.join(work, key), nofile)
    try:
        base = w.baseline()
        sampler = Sampler(w.pid)
        prober = Prober()
        t0 = time.monotonic()
        problems = []
        try:
            note = attack(w)
        except Failure as e:
            note = ""
            problems.append(str(e))
        finally:
            prober.stop()
            sampler.stop()
        took = time.monotonic() - t0
        if not w.alive():
            problems.append("the wizard died (status %s)" % w.p.returncode)
        if prober.within() < 0.9:
            problems.append("page loads within 1 s: %.0f %%" % (prober.within() * 100))
        if sampler.rss >= RSS_LIMIT_KB:
            problems.append("peak memory %d kB" % sampler.rss)
        if sampler.threads >= THREAD_LIMIT:
            problems.append("peak threads %d" % sampler.threads)
        after = {}
        if w.alive():
            # Back near the baseline: whatever the attack made is gone.
            until = time.monotonic() + 30
            while True:
                after = {"threads": status(w.pid, "Threads"), "fds": fds(w.pid), "rss": status(w.pid, "VmRSS")}
                # A row that leaves a sign-in awaited leaves its listener up:
                # one listening socket per loopback address, the first of
                # them within the usual allowance.
                extra = max(0, signin_listeners() - 1)
                near = (after["threads"] <= base["threads"] + 3 and after["fds"] <= base["fds"] + 4 + extra and
                        after["rss"] <= base["rss"] + 16 * 1024)
                if near or time.monotonic() > until:
                    break
                time.sleep(0.2)
            if not near:
                problems.append("afterwards %s, baseline %s" % (after, base))
        row = {"name": name, "key": key, "rss_kb": sampler.rss, "threads": sampler.threads,
               "within": prober.within(), "p90": prober.p90(), "loads": len(prober.times), "seconds": took,
               "note": note, "problems": problems, "base": base, "after": after}
        return row
    finally:
        w.stop()


def inner(a):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # The scan's "LAN": a veth pair in this namespace; the far end has no
    # address, so every connect to the /24 goes unanswered.
    subprocess.run(["ip", "link", "add", "hl0", "type", "veth", "peer", "name", "hl1"], check=True)
    subprocess.run(["ip", "addr", "add", LAN_ME + "/24", "dev", "hl0"], check=True)
    subprocess.run(["ip", "link", "set", "hl0", "up"], check=True)
    subprocess.run(["ip", "link", "set", "hl1", "up"], check=True)
    # Nobody answers for the /24: a connect there fails once address
    # resolution gives up, here after 0.3 s rather than 3 s, so that the
    # queue a flood leaves drains within the suite's time.
    subprocess.run(["sysctl", "-qw", "net.ipv4.neigh.hl0.retrans_time_ms=100"], check=True)
    subprocess.run(["ip", "route", "add", "default", "via", "10.77.0.254", "dev", "hl0"], check=True)
    import resource
    resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))
    work = tempfile.mkdtemp(prefix="dorvel-hostile-")
    rows = []
    failed = False
    try:
        for name, key, attack, nofile in ROWS:
            if a.only and key not in a.only:
                continue
            try:
                row = run_row(a, work, name, key, attack, nofile)
            except Failure as e:
                row = {"name": name, "key": key, "problems": [str(e)], "rss_kb": 0, "threads": 0, "within": 0,
                       "p90": 0, "note": "", "seconds": 0}
            rows.append(row)
            mark = "FAIL" if row["problems"] else "ok"
            print("%-4s %-14s %5.1f s  peak %6d kB  %2d threads  loads within 1 s %3.0f %%  %s %s" % (
                mark, key, row["seconds"], row["rss_kb"], row["threads"], row["within"] * 100, row["note"],
                "; ".join(row["problems"])), flush=True)
            failed = failed or bool(row["problems"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if a.table:
        print("\n| Attack | Peak memory | Peak threads | Page loads within 1 s | 90th percentile load |")
        print("|---|---|---|---|---|")
        for r in rows:
            print("| %s | %.1f MB | %d | %.0f %% | %s |" % (
                r["name"], r["rss_kb"] / 1024, r["threads"], r["within"] * 100,
                "%.0f ms" % (r["p90"] * 1000) if r["p90"] != float("inf") else "none"))
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--only", action="append")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--inner", action="store_true")
    a = ap.parse_args()
    if a.inner:
        return inner(a)
    if os.geteuid() != 0:
        print("hostile: needs root for a private network namespace", file=sys.stderr)
        return 1
    argv = ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__), "--inner",
            "--build-dir", a.build_dir]
    for k in a.only or []:
        argv += ["--only", k]
    if a.table:
        argv.append("--table")
    return subprocess.call(argv, timeout=600)


if __name__ == "__main__":
    sys.exit(main())
