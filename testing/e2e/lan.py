"""A simulated home network made of network namespaces.

    pc   192.168.77.10/24 (veth, listed first) -- tv  192.168.77.20
         192.168.78.1/24  (veth)               -- svc 192.168.78.2

The pc namespace has no default route, so the wizard's route probe fails
and its interface walk finds 192.168.77.10. Every packet stays inside
these namespaces: nothing here can reach the machine's real network.
"""

import os
import subprocess

LAN_PC = "192.168.77.10"
LAN_TV = "192.168.77.20"
SVC_PC = "192.168.78.1"
SVC = "192.168.78.2"


def sh(*argv, check=True):
    return subprocess.run(argv, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Lan:
    def __init__(self, tag=None):
        tag = tag or str(os.getpid())
        self.pc = "dorvel-pc-" + tag
        self.tv = "dorvel-tv-" + tag
        self.svc = "dorvel-svc-" + tag
        # Interface names are at most 15 bytes.
        self._veths = [("dvl" + tag[-6:] + "a", "dvt" + tag[-6:] + "a"),
                       ("dvl" + tag[-6:] + "b", "dvt" + tag[-6:] + "b")]

    def up(self):
        for ns in (self.pc, self.tv, self.svc):
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        (a_pc, a_tv), (b_pc, b_svc) = self._veths
        sh("ip", "link", "add", a_pc, "netns", self.pc, "type", "veth", "peer", "name", a_tv, "netns", self.tv)
        sh("ip", "link", "add", b_pc, "netns", self.pc, "type", "veth", "peer", "name", b_svc, "netns", self.svc)
        for ns, dev, addr in ((self.pc, a_pc, LAN_PC), (self.tv, a_tv, LAN_TV),
                              (self.pc, b_pc, SVC_PC), (self.svc, b_svc, SVC)):
            sh("ip", "-n", ns, "addr", "add", addr + "/24", "dev", dev)
            sh("ip", "-n", ns, "link", "set", dev, "up")
        return self

    def down(self):
        for ns in (self.pc, self.tv, self.svc):
            pids = sh("ip", "netns", "pids", ns, check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), 9)
                except (ProcessLookupError, ValueError):
                    pass
            sh("ip", "netns", "del", ns, check=False)

    def cmd(self, ns, argv):
        return ["ip", "netns", "exec", ns] + list(argv)


def run_in_home(net, work, pki_dir, argv, timeout=None, account_host="account.samsung.com",
                cert_host="svdca.samsungqbe.com"):
    """Runs argv in the pc namespace with a private mount namespace where
    the two Samsung hosts resolve to the services and the system CA bundle
    trusts only the test CA. Returns the exit status."""
    import shutil
    with open(os.path.join(work, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n%s %s %s\n" % (SVC, account_host, cert_host))
    shutil.copy(os.path.join(pki_dir, "https-ca.crt"), os.path.join(work, "ca-bundle.crt"))
    script = ('mount --bind "$1/hosts" /etc/hosts && '
              'mount --bind "$1/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt && '
              'shift && exec "$@"')
    return subprocess.call(net.cmd(net.pc, ["unshare", "--mount", "--propagation", "private",
                                            "sh", "-c", script, "sh", work] + list(argv)), timeout=timeout)
