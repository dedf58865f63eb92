"""Real quarneld processes for the functional tests, on loopback only.

Every node gets a temporary data directory and free loopback ports; its options keep it
off every other machine: it listens on 127.0.0.1 only, connects only where -connect says
(a closed loopback port unless the test names another), no DNS seeding, no UPnP. A node
is always stopped by the test framework, also when a test fails, and its debug.log is
printed then.

    node = Node(binary, workdir, "n0")
    node.start(["-debug=net"])
    node.wait_ready()            # the RPC server answers
    node.rpc.help()
    node.stop()                  # SIGTERM, then wait for the exit status
"""

import fcntl
import os
import random
import signal
import socket
import subprocess
import tempfile
import time

from rpcclient import JSONRPCException, RPCClient

RPC_USER = "functional"
RPC_PASSWORD = "functional-test-password"


# Ports are drawn from below the kernel's range of ephemeral ports, where no outgoing
# connection and no bind to port 0 takes one behind a test's back, and each is claimed
# with a lock file that this process holds until it ends: tests that run side by side
# (also those of other checkouts) never hand out the same port, and a port that was free
# when drawn stays free for the node the test starts on it later.
PORT_LOCK_DIR = os.path.join(tempfile.gettempdir(), "quarnel-test-ports")
_claimed_ports = {}


def _port_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    if low - 20000 >= 2000:
        return 20000, low - 1
    if 65535 - high >= 2000:
        return high + 1, 65535
    return 20000, 65535


def _claim(port):
    """Whether this process now holds port: its lock file taken and the port bindable
    on 127.0.0.1 (nobody listens on it)."""
    if port in _claimed_ports:
        return False
    os.makedirs(PORT_LOCK_DIR, exist_ok=True)
    try:
        os.chmod(PORT_LOCK_DIR, 0o1777)
    except OSError:
        pass
    try:
        fd = os.open(os.path.join(PORT_LOCK_DIR, str(port)), os.O_RDWR | os.O_CREAT, 0o666)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.bind(("127.0.0.1", port))
    except OSError:
        os.close(fd)
        return False
    _claimed_ports[port] = fd
    return True


def _release(port):
    os.close(_claimed_ports.pop(port))


def free_ports(count):
    """The first of count consecutive loopback ports nobody listens on, claimed for
    this process."""
    low, high = _port_range()
    rng = random.SystemRandom()
    for _ in range(1000):
        first = rng.randrange(low, high - count + 2)
        taken = []
        for port in range(first, first + count):
            if not _claim(port):
                break
            taken.append(port)
        if len(taken) == count:
            return first
        for port in taken:
            _release(port)
    raise AssertionError("no free run of %d ports" % count)


def free_port():
    """A loopback port nobody listens on, claimed for this process."""
    return free_ports(1)


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    if not predicate():
        raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))


class Node:
    def __init__(self, binary, workdir, name, network="regtest"):
        self.binary = binary
        self.name = name
        self.network = network
        self.datadir = os.path.join(workdir, name)
        os.makedirs(self.datadir, exist_ok=True)
        self.p2p_port = free_port()
        self.rpc_port = free_port()
        self.process = None
        self.stdout_path = os.path.join(workdir, name + ".stdout")
        self.stderr_path = os.path.join(workdir, name + ".stderr")
        self.rpc = RPCClient("127.0.0.1", self.rpc_port, RPC_USER, RPC_PASSWORD, timeout=30)

    @property
    def netdir(self):
        """The network's data directory: where debug.log, the block files and the pid file go."""
        return self.datadir if self.network == "main" else os.path.join(self.datadir, self.network)

    @property
    def debug_log(self):
        return os.path.join(self.netdir, "debug.log")

    def base_args(self):
        args = ["-datadir=" + self.datadir,
                "-bind=127.0.0.1:%d" % self.p2p_port, "-port=%d" % self.p2p_port,
                # Outbound only to a closed loopback port; also soft-clears -dnsseed.
                "-connect=127.0.0.1:1", "-dnsseed=0", "-upnp=0", "-discover=0",
                "-rpcport=%d" % self.rpc_port, "-rpcuser=" + RPC_USER, "-rpcpassword=" + RPC_PASSWORD,
                "-rpcallowip=127.0.0.1"]
        if self.network != "main":
            args.insert(0, "-" + self.network)
        return args

    def command(self, extra_args=(), base=True):
        return [self.binary] + (self.base_args() if base else []) + list(extra_args)

    def start(self, extra_args=(), base=True, env=None, preexec_fn=None):
        """env: the whole environment of the process (the desktop program's display);
        None inherits this one's. preexec_fn runs in the child before the program (signal
        dispositions and limits that the program inherits)."""
        assert self.process is None or self.process.poll() is not None, "node already running"
        self._close_streams()
        self.stdout = open(self.stdout_path, "ab")
        self.stderr = open(self.stderr_path, "ab")
        self.start_args = list(extra_args)
        self.start_mark = self.log_mark()
        self.process = subprocess.Popen(self.command(extra_args, base), stdout=self.stdout,
                                        stderr=self.stderr, stdin=subprocess.DEVNULL, env=env,
                                        preexec_fn=preexec_fn)
        return self.process

    def _close_streams(self):
        for stream in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if stream is not None:
                stream.close()
        self.stdout = self.stderr = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def thread_names(self):
        names = set()
        for task in os.listdir("/proc/%d/task" % self.process.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (self.process.pid, task)) as f:
                    names.add(f.read().strip())
            except FileNotFoundError:
                pass
        return names

    def wait_ready(self, timeout=60):
        """Waits until start-up has ended: the RPC server answers (from then on a stop
        request is an ordinary stop, exit status 0) and the last step ran. Fails when the
        process ended first."""
        def answers():
            if not self.running():
                raise AssertionError("%s exited with %s before it was ready:\n%s" %
                                     (self.name, self.process.poll(), self.read_stderr()))
            try:
                self.rpc.help("stop")
                return True
            except (OSError, JSONRPCException):
                self.rpc.close()
                return False
        wait_until(answers, timeout, "%s's RPC server" % self.name, interval=0.1)

        def started():
            if not self.running():
                raise AssertionError("%s exited with %s while starting:\n%s" %
                                     (self.name, self.process.poll(), self.read_stderr()))
            log = self.read_log()[self.start_mark:]
            if "init message: Done loading\n" not in log:
                return False
            # With a wallet, the flush thread is the last thing start-up starts (it ends
            # at once with -flushwallet=0).
            return ("Wallet disabled!\n" in log or "-flushwallet=0" in self.start_args or
                    "quarnel-wallet" in self.thread_names())
        wait_until(started, timeout, "the end of %s's start-up" % self.name)

    def wait_exit(self, timeout=60):
        """The exit status; the process is killed and the test fails after the time-out."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("%s did not exit within %ss" % (self.name, timeout))
        finally:
            self.rpc.close()
            self._close_streams()

    def stop(self, sig=signal.SIGTERM, timeout=60):
        if not self.running():
            return self.process.returncode if self.process else None
        self.process.send_signal(sig)
        return self.wait_exit(timeout)

    def kill(self):
        """Ends the process whatever state it is in (the framework's last resort)."""
        if self.running():
            self.process.kill()
            self.process.wait()
        self.rpc.close()
        self._close_streams()

    def read_log(self):
        try:
            with open(self.debug_log, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def read_stderr(self):
        try:
            with open(self.stderr_path, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def read_stdout(self):
        try:
            with open(self.stdout_path, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, timeout=60, start=0):
        """Waits until text appears in debug.log after offset start; its end offset."""
        found = []

        def seen():
            log = self.read_log()
            at = log.find(text, start)
            if at >= 0:
                found.append(at + len(text))
                return True
            return False
        wait_until(seen, timeout, "%r in %s's debug.log" % (text, self.name), interval=0.1)
        return found[0]

    def log_mark(self):
        """Where debug.log ends now, for wait_for_log's start."""
        return len(self.read_log())

    def best_height(self):
        """The height logged by the last start-up ("nBestHeight = %d")."""
        heights = [int(line.split("=")[1]) for line in self.read_log().splitlines()
                   if line.startswith("nBestHeight = ")]
        return heights[-1] if heights else None
