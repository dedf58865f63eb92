"""Runs the desktop program on a display of its own: an Xvfb server started for the test,
a throw-away HOME and XDG directories, windows found by their title with xdotool, and
screenshots of the whole screen kept for a look afterwards. Every process started here,
also a node started through start_node, is stopped when the session ends, also when the
test fails."""

import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time


# The range the test displays are drawn from: above the numbers desktops and other servers
# usually take.
DISPLAY_FIRST = 1000
DISPLAY_LAST = 30000


class GuiSession:
    def __init__(self, program, screenshot_dir, name):
        self.program = program
        self.screenshot_dir = screenshot_dir
        self.name = name
        self.procs = []
        self.nodes = []
        self.home = tempfile.mkdtemp(prefix="quarnel_gui_")
        self.xvfb = None
        self.display = None

    def __enter__(self):
        for sub in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700)
        # A display number of its own, drawn at random from a wide range rather than the
        # lowest free one: servers that several tests (and other checkouts' tests) start at
        # the same moment would all go for the same low numbers, where a lock left by a
        # killed server lets two of them take one display and one the other's socket. A
        # number that is taken makes the server exit, and another is drawn; a server that
        # does not hold the number's lock itself, or takes no client, is replaced too.
        # -noreset: by default the server resets whenever its last client leaves (the
        # readiness probe, a program that exited), and a client that connects during the
        # reset is refused ("could not connect to display").
        rng = random.SystemRandom()
        for _ in range(20):
            number = rng.randrange(DISPLAY_FIRST, DISPLAY_LAST)
            self.display = ":%d" % number
            self.xvfb = subprocess.Popen(
                ["Xvfb", self.display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._wait_for_display(number):
                return self
            self._stop_xvfb()
        self.__exit__(None, None, None)
        raise RuntimeError("Xvfb did not start")

    def _wait_for_display(self, number, timeout=60):
        """Whether the server took the display: it holds the display's lock and answers."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.xvfb.poll() is None:
            if self._owns_display(number) and self._display_answers():
                return True
            time.sleep(0.05)
        return False

    def _owns_display(self, number):
        try:
            with open("/tmp/.X%d-lock" % number) as f:
                return int(f.read().strip()) == self.xvfb.pid
        except (OSError, ValueError):
            return False

    def _display_answers(self):
        done = subprocess.run(["xdpyinfo", "-display", self.display], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        return done.returncode == 0

    def _stop_xvfb(self):
        # Asked to end, the server removes its lock file and socket. Killed, it leaves
        # them behind, and two servers starting at once on other tests' stale :N can
        # both clear it and take each other's socket away.
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
        try:
            self.xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()
        self.xvfb = None

    def __exit__(self, *exc):
        for node in self.nodes:
            node.kill()
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        if self.xvfb:
            self._stop_xvfb()
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "LC_ALL": "C.UTF-8",
            "TZ": "UTC",
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def start(self, *args):
        proc = subprocess.Popen([self.program] + list(args), env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def start_node(self, node, *args):
        """Starts node (a framework Node whose program is the desktop program) on this
        display; its output goes to the node's files."""
        self.nodes.append(node)
        return node.start(args, env=self.env())

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout.split()

    def find_window(self, title, visible=True, timeout=180, interval=0.2):
        """The id of a window whose title is exactly title; None after the timeout (with
        timeout 0: looked for once)."""
        pattern = "^" + re.escape(title) + "$"
        deadline = time.time() + timeout
        while True:
            args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", pattern]
            found = self.xdotool(*args)
            if found:
                return found[0]
            if time.time() >= deadline:
                return None
            time.sleep(interval)

    def press(self, window, key):
        self.xdotool("windowfocus", "--sync", window, "key", key)

    def screenshot(self, label):
        os.makedirs(self.screenshot_dir, exist_ok=True)
        path = os.path.join(self.screenshot_dir, "%s_%s.png" % (self.name, label))
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def window_name(self, window):
        """The window's title as the X server has it (_NET_WM_NAME, else WM_NAME)."""
        for prop in ("_NET_WM_NAME", "WM_NAME"):
            out = subprocess.run(["xprop", "-id", window, prop], env=self.env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout.strip()
            if " = " in out:
                value = out.split(" = ", 1)[1]
                if value.startswith('"') and value.endswith('"'):
                    return value[1:-1]
        return None

    def window_size(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(item.split("=", 1) for item in out if "=" in item)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def region(self, window, width, height, x, y):
        """The raw RGB pixels of a rectangle of the window, three bytes each, row by row."""
        return subprocess.run(["import", "-display", self.display, "-window", window, "-crop",
                               "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "rgb:-"], env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def initial_state(self, window):
        """"Normal" or "Iconic": the state the program asked the window to start in (a
        window that names none starts normal)."""
        out = subprocess.run(["xprop", "-id", window, "WM_HINTS"], env=self.env(), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Initial state is "):
                return line[len("Initial state is "):].split()[0]
        return "Normal"

    @staticmethod
    def finish(proc, timeout=60, sig=None):
        """Sends sig (when given) and returns (exit status, stdout, stderr)."""
        if sig is not None:
            proc.send_signal(sig)
        out, err = proc.communicate(timeout=timeout)
        err_text = err.decode("utf-8", "replace")
        check_no_sanitizer_report(err_text)
        return proc.returncode, out.decode("utf-8", "replace"), err_text


def check_no_sanitizer_report(err_text):
    """The sanitizer build reports leaks and memory errors on standard error."""
    if "Sanitizer" in err_text:
        raise AssertionError("sanitizer report:\n" + err_text)


TERM = signal.SIGTERM
