#!/usr/bin/env python3
"""Runs one browser test file inside the simulated home network of the
end-to-end suite (testing/e2e/lan.py): the wizard program and Chromium in
the "pc" namespace, where the two Samsung host names resolve to the
simulated services and the system CA bundle trusts only the test CA; the
test file starts the simulated TV in "tv" and the services in "svc" itself.
Nothing here can reach the machine's real network.

Usage: home.py WIZARD BUILD_DIR TEST_FILE
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))
import lan  # noqa: E402


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    wizard, build = (os.path.abspath(a) for a in sys.argv[1:3])
    test_file = os.path.join(here, sys.argv[3])
    if os.geteuid() != 0:
        print("home.py: needs root for network namespaces", file=sys.stderr)
        return 1
    if not os.path.isdir(os.path.join(here, "node_modules", "playwright-core")):
        print("playwright-core missing: run scripts/setup.d/30-browser-tooling.sh", file=sys.stderr)
        return 1
    pki = os.path.join(here, "..", "pki")
    net = lan.Lan("w%d" % os.getpid())
    work = tempfile.mkdtemp(prefix="dorvel-home-")
    try:
        net.up()
        os.environ.update({
            "DORVEL_WIZARD": wizard,
            "DORVEL_TVSIM": os.path.join(build, "testing", "tvsim", "tvsim"),
            "DORVEL_SAMSUNGSIM": os.path.join(build, "testing", "samsungsim", "samsungsim"),
            "DORVEL_PKI": os.path.abspath(pki),
            "DORVEL_TV_NS": net.tv,
            "DORVEL_SVC_NS": net.svc,
            "DORVEL_LAN_TV": lan.LAN_TV,
            "DORVEL_SVC": lan.SVC,
            "DORVEL_HOST_IP": lan.LAN_PC,
            # The countdown before an install is tried again for a TV clock
            # a little behind: seconds here, not two minutes.
            "DORVEL_TEST_CLOCK_WAIT_MS": "8000",
        })
        os.chdir(here)
        return lan.run_in_home(net, work, pki, ["node", "--test", "--test-concurrency=1",
                                                "--test-timeout=600000", test_file], timeout=900)
    finally:
        net.down()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
