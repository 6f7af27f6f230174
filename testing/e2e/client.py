"""A stand-in for the wizard page: reads the token, follows the event
stream and posts commands, over plain HTTP to the wizard on loopback."""

import http.client
import json
import queue
import re
import socket
import threading
import time

WIZARD = ("127.0.0.1", 47940)
HOST = "127.0.0.1:47940"


def wait_for_port(addr, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(addr, timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise TimeoutError("nothing listens on %s:%d" % addr)


class Wizard:
    def __init__(self):
        wait_for_port(WIZARD, 20)
        conn = http.client.HTTPConnection(*WIZARD, timeout=10)
        conn.request("GET", "/", headers={"Host": HOST})
        page = conn.getresponse().read().decode()
        conn.close()
        m = re.search(r'TOKEN = "([0-9a-f]{32})"', page)
        if not m:
            raise AssertionError("no token in the served page")
        self.token = m.group(1)
        self.events = queue.Queue()
        # (stage, arrival time) of every progress event, for timing checks.
        self.stage_times = []
        self.states = []
        self._stream = http.client.HTTPConnection(*WIZARD, timeout=None)
        self._stream.request("GET", "/api/events?token=" + self.token, headers={"Host": HOST})
        resp = self._stream.getresponse()
        if resp.status != 200:
            raise AssertionError("event stream answered %d" % resp.status)
        first = resp.readline()
        if first != b": hello\n":
            raise AssertionError("unexpected greeting %r" % first)
        threading.Thread(target=self._read, args=(resp,), daemon=True).start()

    def _read(self, resp):
        for raw in iter(resp.readline, b""):
            line = raw.decode("utf-8").rstrip("\n")
            if line.startswith("data: "):
                ev = json.loads(line[len("data: "):])
                # What every stream opens with: the install's state, kept
                # apart from the events the commands bring.
                if ev.get("event") == "installState":
                    self.states.append(ev["payload"])
                    continue
                if ev.get("event") == "installProgress":
                    self.stage_times.append((ev["payload"].get("stage"), time.monotonic()))
                self.events.put(ev)

    def post(self, path, body):
        conn = http.client.HTTPConnection(*WIZARD, timeout=10)
        conn.request("POST", path, body=json.dumps(body),
                     headers={"Host": HOST, "X-Dorvel-Token": self.token, "Content-Type": "application/json"})
        status = conn.getresponse().status
        conn.close()
        if status != 204:
            raise AssertionError("%s answered %d" % (path, status))

    def next_event(self, seconds):
        try:
            return self.events.get(timeout=seconds)
        except queue.Empty:
            raise TimeoutError("no event within %d s" % seconds) from None

    def drain(self, seconds):
        """Every event that arrives within `seconds`."""
        out = []
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return out
            try:
                out.append(self.events.get(timeout=left))
            except queue.Empty:
                return out

    def until(self, names, seconds):
        """Events up to and including the first whose name is in `names`."""
        out = []
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("none of %s within %d s; got %s" % (names, seconds, summary(out)))
            ev = self.next_event(left)
            out.append(ev)
            if ev["event"] in names:
                return out


def summary(events):
    parts = []
    for ev in events:
        p = ev.get("payload", {})
        if ev["event"] == "installProgress":
            parts.append("%s:%s" % (p.get("stage"), p.get("percent")))
        else:
            parts.append("%s%s" % (ev["event"], json.dumps(p, ensure_ascii=False)[:160]))
    return " ".join(parts)
