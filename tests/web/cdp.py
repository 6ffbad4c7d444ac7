"""Headless Chromium driven over the DevTools protocol, on --remote-debugging-pipe.

The browser reads JSON messages ended by NUL on its fd 3 and writes its own on fd 4; a thread of
ours reads them and hands each answer to the call that waits for it and each event to the page it
belongs to. Every wait has a deadline and names what it waited for: a test fails, it never hangs.
"""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


class Timeout(AssertionError):
    """A bounded wait ran out."""


class BrowserError(RuntimeError):
    """The browser answered a call with an error, or went away."""


def find_chromium():
    """The browser binary: $ZORVA_CHROMIUM, else headless-shell itself, else one on PATH."""
    chosen = os.environ.get("ZORVA_CHROMIUM")
    if chosen:
        return chosen
    # Debian's /usr/bin wrapper does not pass a quit on to the browser: the binary itself.
    for path in ("/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium/chromium"):
        if os.access(path, os.X_OK):
            return path
    for name in ("chromium-headless-shell", "chromium", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def wait_until(check, timeout, what, interval=0.01):
    """Calls `check` until it gives a true value, which it returns; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"waited {timeout} s for {what}")
        time.sleep(interval)


class Browser:
    """One headless Chromium with a fresh profile in a temporary folder; close() ends it."""

    def __init__(self, binary, call_timeout=15.0):
        self.call_timeout = call_timeout
        self.folder = tempfile.mkdtemp(prefix="zorva-web-browser-")
        self._next_id = 0
        self._answers = {}
        self._events = []  # (sessionId, method, params), all of them, in order
        self._cond = threading.Condition()
        self._writing = threading.Lock()  # pages run side by side: one message at a time
        self._gone = False
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--remote-debugging-pipe", f"--user-data-dir={self.folder}/profile",
                "--disable-features=MediaRouter,OptimizationHints",
                "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox

        def child_fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        # The pipe ends first move out of the way of 3 and 4, then take those numbers in the child.
        to_browser_r = _above(to_browser_r, 10)
        from_browser_w = _above(from_browser_w, 10)
        self._log = open(os.path.join(self.folder, "browser.log"), "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=subprocess.STDOUT, preexec_fn=child_fds,
                                        pass_fds=(3, 4))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.version = self.call("Browser.getVersion")["product"]

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            for raw in messages:
                message = json.loads(raw)
                with self._cond:
                    if "id" in message:
                        self._answers[message["id"]] = message
                    else:
                        self._events.append((message.get("sessionId"), message["method"],
                                             message.get("params", {})))
                    self._cond.notify_all()
        with self._cond:
            self._gone = True
            self._cond.notify_all()

    def call(self, method, params=None, session=None, timeout=None):
        """Sends one command and returns its result; raises on an error or after the timeout."""
        timeout = timeout or self.call_timeout
        with self._cond:
            self._next_id += 1
            number = self._next_id
        message = {"id": number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        try:
            with self._writing:
                while data:
                    data = data[os.write(self._to_browser, data):]
        except OSError as e:
            raise BrowserError(f"{method}: the browser is gone ({e})") from e
        deadline = time.monotonic() + timeout
        with self._cond:
            while number not in self._answers:
                left = deadline - time.monotonic()
                if self._gone:
                    raise BrowserError(f"{method}: the browser went away")
                if left <= 0:
                    raise Timeout(f"waited {timeout} s for the browser's answer to {method}")
                self._cond.wait(left)
            answer = self._answers.pop(number)
        if "error" in answer:
            raise BrowserError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    def wait_event(self, session, method, timeout, what, match=lambda params: True, since=0):
        """The parameters of the first event `method` of `session` from index `since` on that
        `match` takes; fails after `timeout` s naming `what`."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for sid, name, params in self._events[since:]:
                    if sid == session and name == method and match(params):
                        return params
                left = deadline - time.monotonic()
                if left <= 0 or self._gone:
                    raise Timeout(f"waited {timeout} s for {what} ({method})")
                self._cond.wait(left)

    def event_count(self):
        with self._cond:
            return len(self._events)

    def events(self, session, method):
        with self._cond:
            return [p for sid, name, p in self._events if sid == session and name == method]

    def close(self):
        """Ends the browser (by its pid when it does not quit) and removes its folder."""
        if self.process.poll() is None:
            try:
                self.call("Browser.close", timeout=3)
            except (BrowserError, Timeout):
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def _above(fd, lowest):
    import fcntl
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD, lowest)
    os.close(fd)
    return moved


class Page:
    """A tab in a browser context of its own (its own storage), with the shim put in before the
    page's scripts and downloads saved into `downloads`."""

    def __init__(self, browser, downloads, init_script=None):
        self.browser = browser
        self.downloads = downloads
        self.context = browser.call("Target.createBrowserContext")["browserContextId"]
        self.target = browser.call("Target.createTarget", {
            "url": "about:blank", "browserContextId": self.context})["targetId"]
        self.session = browser.call("Target.attachToTarget", {
            "targetId": self.target, "flatten": True})["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")
        if init_script:
            self.call("Page.addScriptToEvaluateOnNewDocument", {"source": init_script})
        browser.call("Browser.setDownloadBehavior", {
            "behavior": "allow", "downloadPath": downloads, "browserContextId": self.context,
            "eventsEnabled": True})

    def call(self, method, params=None, timeout=None):
        return self.browser.call(method, params, session=self.session, timeout=timeout)

    def goto(self, url, timeout=20):
        since = self.browser.event_count()
        self.call("Page.navigate", {"url": url})
        self.browser.wait_event(self.session, "Page.loadEventFired", timeout,
                                f"{url} to load", since=since)

    def leave_for(self, url, timeout=20):
        """Goes to `url` (the page itself: a reload) as a user who confirms the browser's question
        before leaving, which the page's beforeunload handler asks for while a job runs."""
        since = self.browser.event_count()
        navigating = threading.Thread(
            target=lambda: self.call("Page.navigate", {"url": url}, timeout=timeout), daemon=True)
        navigating.start()
        self.browser.wait_event(self.session, "Page.javascriptDialogOpening", timeout,
                                "the question before leaving the page", since=since,
                                match=lambda params: params.get("type") == "beforeunload")
        self.call("Page.handleJavaScriptDialog", {"accept": True})
        navigating.join(timeout)
        self.browser.wait_event(self.session, "Page.loadEventFired", timeout,
                                f"{url} to load", since=since)

    def evaluate(self, expression, timeout=20):
        """The value of a JavaScript expression (a promise is awaited), as JSON gives it."""
        result = self.call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True,
            "timeout": int(timeout * 1000)}, timeout=timeout + 5)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError(f"{expression[:80]}...: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what):
        """The first true value of `expression`, polled; fails after `timeout` s."""
        return wait_until(lambda: self.evaluate(expression), timeout, what, interval=0.05)

    def click(self, selector, timeout=10):
        """Clicks the middle of the element `selector` with a real mouse event, as a user does: the
        page gets a user gesture (what requestPort() needs)."""
        box = self.wait_for(
            f"""(() => {{ const e = document.querySelector({json.dumps(selector)});
                if (!e || e.disabled) return null;
                e.scrollIntoView({{block: 'center'}});
                const r = e.getBoundingClientRect();
                return r.width > 0 ? [r.x + r.width / 2, r.y + r.height / 2] : null; }})()""",
            timeout, f"{selector} to be there and enabled")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", {
                "type": kind, "x": box[0], "y": box[1], "button": "left", "clickCount": 1})

    def set_files(self, selector, paths):
        """Chooses `paths` in the file input `selector`, as the file chooser would (its change
        event included)."""
        root = self.call("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        if not node:
            raise BrowserError(f"no {selector} on the page")
        self.call("DOM.setFileInputFiles", {"nodeId": node, "files": list(paths)})

    def console_errors(self):
        return [p for p in self.browser.events(self.session, "Runtime.exceptionThrown")]

    def close(self):
        try:
            self.browser.call("Target.closeTarget", {"targetId": self.target})
            self.browser.call("Target.disposeBrowserContext", {"browserContextId": self.context})
        except (BrowserError, Timeout):
            pass
