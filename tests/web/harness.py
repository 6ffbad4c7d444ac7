"""What the browser tests stand on: the page's HTTP server, zorva-sim on TCP, the relay, one
headless Chromium for the whole suite with a fresh page per test, and the native zorva-serial
run against the same simulated device to say what the page must give.

Settings (scripts/test-web sets them): ZORVA_BUILD (the native build, default build/),
ZORVA_WEB_ROOT (the folder served, default build-web/), ZORVA_CHROMIUM (the browser).
"""

import atexit
import functools
import http.server
import json
import os
import re
import select
import shutil
import struct
import subprocess
import tempfile
import threading
import time

from cdp import Browser, Page, Timeout, find_chromium, wait_until
from relay import Relay

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("ZORVA_BUILD", os.path.join(ROOT, "build"))
WEB_ROOT = os.environ.get("ZORVA_WEB_ROOT", os.path.join(ROOT, "build-web"))
TOOL = os.path.join(BUILD, "src", "app", "zorva-serial")
SIM = os.path.join(BUILD, "src", "sim_app", "zorva-sim")
FIRMWARE = os.path.join(BUILD, "examples", "zorva7-sample.fw")


TESTS_PATH = "/__tests__/"


class _Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript",
                      ".mjs": "text/javascript", ".svg": "image/svg+xml"}

    def log_message(self, *args):
        pass

    def translate_path(self, path):
        # The tests' own pages live under /__tests__/, beside the module's files.
        if path.startswith(TESTS_PATH):
            return os.path.join(HERE, "fixture", path[len(TESTS_PATH):].split("?")[0])
        return super().translate_path(path)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


class HttpServer:
    """Serves `folder`, and the tests' pages under /__tests__/, on 127.0.0.1 from a thread of the
    test process."""

    def __init__(self, folder):
        handler = functools.partial(_Quiet, directory=folder)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)


_LIVE = set()  # zorva-sim processes not ended yet: ended at exit too, a test run stopped or not


@atexit.register
def _end_all():
    for sim in list(_LIVE):
        sim.close()
    Suite.stop()


class Sim:
    """One zorva-sim device (`options` as after sim://), on a TCP port or a pseudo-terminal;
    with `store`, a folder where it keeps what it was sent (zorva-sim --store)."""

    def __init__(self, options="", tcp=True, pace=False, timeout=10, store=None):
        args = [SIM] + (["--tcp", "0"] if tcp else []) + (["--pace"] if pace else [])
        args += ["--store", store] if store else []
        args += [options] if options else []
        self.store = os.path.join(store, "1") if store else None
        self.options = options
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _LIVE.add(self)
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            self.close()
            raise Timeout(f"waited {timeout} s for zorva-sim {options!r} to print its address")
        self.name = self.process.stdout.readline().decode().strip()
        if not self.name:
            err = self.process.stderr.read().decode()
            self.close()
            raise RuntimeError(f"zorva-sim {options!r} did not start: {err}")
        match = re.fullmatch(r"socket://127\.0\.0\.1:(\d+)", self.name)
        self.tcp_port = int(match.group(1)) if match else None

    def held(self, want=None, timeout=5):
        """The files the device keeps in its store, by name. With `want`, waits up to `timeout` s
        for them to be that (a bootloader's last page may still be on its way when a job is
        done), then gives what they are."""
        deadline = time.monotonic() + timeout
        while True:
            held = read_tree(self.store)
            if want is None or held == want or time.monotonic() > deadline:
                return held
            time.sleep(0.02)

    def close(self):
        _LIVE.discard(self)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.process.stdout.close()
        self.process.stderr.close()


class Run:
    """What one job gave: exit status, standard output, the log lines, the files it wrote."""

    def __init__(self, status, stdout, log, files):
        self.status, self.stdout, self.log, self.files = status, stdout, log, files

    def json(self):
        return json.loads(self.stdout)


def run_native(args, port, out_dir, timeout=60):
    """zorva-serial with `args` on `port`; the file arguments are names in `out_dir`."""
    env = dict(os.environ, XDG_STATE_HOME=out_dir, ZORVA_NO_LOG_FILE="1")
    done = subprocess.run([TOOL, "--port", port, "--progress", "log", *args], cwd=out_dir,
                          env=env, capture_output=True, timeout=timeout)
    return Run(done.returncode, done.stdout.decode(), done.stderr.decode().splitlines(),
               read_tree(out_dir))


def read_tree(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


_PORT_NAMES = re.compile(r"socket://127\.0\.0\.1:\d+|/dev/pts/\d+|web://|sim://[^\s:,]*")
_FIGURES = re.compile(r"\d+(\.\d+)? s\b|\d+(\.\d+)? (B|KiB|MiB)/s")


def normal(lines):
    """Log lines with what differs between two runs of one job masked: the port's name, times
    and rates."""
    return [_FIGURES.sub("#", _PORT_NAMES.sub("PORT", line)) for line in lines]


class Suite:
    """One browser, HTTP server and relay for the whole suite (start() once, stop() at the end)."""

    browser = relay = http = folder = None

    @classmethod
    def start(cls, web_root=WEB_ROOT):
        cls.folder = tempfile.mkdtemp(prefix="zorva-web-tests-")
        chromium = find_chromium()
        if not chromium:
            raise RuntimeError("no Chromium: set ZORVA_CHROMIUM or run scripts/bootstrap --test")
        cls.http = HttpServer(web_root)
        cls.relay = Relay()
        cls.browser = Browser(chromium)
        with open(os.path.join(HERE, "serial_shim.js")) as f:
            cls.shim = f.read()

    @classmethod
    def stop(cls):
        for part in ("browser", "relay", "http"):
            if getattr(cls, part, None):
                getattr(cls, part).close()
                setattr(cls, part, None)
        if getattr(cls, "folder", None):
            shutil.rmtree(cls.folder, ignore_errors=True)
            cls.folder = None

    @classmethod
    def need_module(cls):
        """Fails at once, saying why, when the module was not built."""
        if not os.path.exists(os.path.join(WEB_ROOT, "zorva.js")):
            raise RuntimeError(f"no zorva.js in {WEB_ROOT}: scripts/build-web builds it "
                               "(scripts/test-web runs it first)")

    @classmethod
    def new_page(cls, sim):
        """A fresh page whose serial port leads to `sim`; its downloads go to page.downloads."""
        downloads = tempfile.mkdtemp(prefix="downloads-", dir=cls.folder)
        config = json.dumps({"relay": cls.relay.url(sim.tcp_port)})
        page = Page(cls.browser, downloads, f"const ZORVA_SHIM = {config};\n" + cls.shim)
        return page

    @classmethod
    def test_page(cls, name):
        return cls.http.url + TESTS_PATH[1:] + name

    @classmethod
    def scratch(cls, name):
        path = tempfile.mkdtemp(prefix=name + "-", dir=cls.folder)
        return path


def shim_events(page):
    return page.evaluate("window.__zorvaShim.events")


def wait_file(folder, name, timeout):
    """Waits for a finished download `name` in `folder` and returns its bytes."""
    path = os.path.join(folder, name)
    wait_until(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"),
               timeout, f"the download of {name}")
    with open(path, "rb") as f:
        return f.read()


def firmware_entry(container):
    """The first entry of a firmware container: its header (type, body length, CRC), its body, and
    for an extended entry its flash offset, whether its first page is the IV page, and its data."""
    address, = struct.unpack_from("<I", container, 4)
    kind, length, crc = struct.unpack_from("<HIH", container, address)
    body = container[address + 16:address + 16 + length]
    entry = {"header": (kind, length, crc), "body": body}
    if kind == 2:  # extended: names, extended information, offset, page size, IV, reserved, data
        entry["offset"], _, entry["iv"] = struct.unpack_from("<III", body, 192)
        entry["data"] = body[268:]
    return entry


def held_after_flashing(container, page=512):
    """What a device's store holds once its bootloader wrote the container's first entry."""
    entry = firmware_entry(container)
    data = entry["data"][page:] if entry["iv"] else entry["data"]
    held = {"flash.bin": b"\xff" * entry["offset"] + data}
    if entry["iv"]:
        held["flash.iv"] = entry["data"][:page]
    return held


__all__ = ["Suite", "firmware_entry", "held_after_flashing", "Sim", "Run", "run_native", "normal", "shim_events", "wait_file",
           "wait_until", "Timeout", "time"]
