"""The page in headless Chromium against zorva-sim, each job checked against the native
zorva-serial on the same simulated device. Run by scripts/test-web."""

import base64
import io
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (FIRMWARE, TOOL, Run, Sim, Suite, firmware_entry,  # noqa: E402
                     held_after_flashing, normal, run_native, shim_events, wait_file)

# Inputs of the jobs, written for the native tool into its folder and for the page into the
# module's file system: the sample firmware container and an obstacle database.
OBSTACLES = bytes((i * 7 + i // 256) & 0xFF for i in range(5000))


def setUpModule():
    Suite.start()


def tearDownModule():
    Suite.stop()


class Case(unittest.TestCase):
    """A test with a simulated device and a fresh page, both ended after it."""

    def device(self, options="", store=False, **kw):
        """zorva-sim serving `options`; with `store`, keeping what it was sent (sim.held())."""
        sim = Sim(options, store=Suite.scratch("store") if store else None, **kw)
        self.addCleanup(sim.close)
        return sim

    def page(self, sim):
        page = Suite.new_page(sim)
        self.addCleanup(page.close)
        return page

    def native_run(self, options, args, in_process=False):
        """`args` through zorva-serial against zorva-sim `options` on a pseudo-terminal, as a USB
        adapter (or the simulated device in the tool's own process)."""
        port = "sim://" + options if in_process else self.device(options, tcp=False).name
        folder = Suite.scratch("native")
        for part in ("out", "in"):
            os.mkdir(os.path.join(folder, part))
        for name, data in inputs().items():
            with open(os.path.join(folder, "in", name), "wb") as f:
                f.write(data)
        # The folders by absolute names, read back as the module's /out and /in: the lines and
        # documents that name a file then read as the page's.
        args = [a.replace("{out}", folder + "/out").replace("{in}", folder + "/in") for a in args]
        run = run_native(args, port, folder)
        run.log = [line.replace(folder, "") for line in run.log]
        run.stdout = run.stdout.replace(folder, "")
        run.files = {k[len("out/"):]: v for k, v in run.files.items() if k.startswith("out/")}
        shutil.rmtree(folder)
        return run


class LineTest(Case):
    def test_shim_carries_a_sentence_and_its_answer(self):
        # The harness alone, with the tests' own page: no port without a gesture, the click
        # grants it, the sentence goes to zorva-sim and its answer comes back whole.
        sim = self.device()
        page = self.page(sim)
        page.goto(Suite.test_page("index.html"))
        self.assertEqual(page.wait_for(
            "document.getElementById('without-gesture').textContent", 5,
            "the refusal of a port without a gesture"), "SecurityError")
        page.click("#connect")
        answer = page.wait_for("document.getElementById('answer').textContent", 10,
                               "the device's answer")
        self.assertEqual(answer, json.dumps("$PZRVC,A,DEVICENAME,Kyrvalon*05\r\n"))
        self.assertEqual(shim_events(page), [
            {"requestPort": True},
            {"open": 57600, "dataBits": 8, "stopBits": 1, "parity": "none",
             "flowControl": "none"},
            {"signals": {"dataTerminalReady": False, "requestToSend": False}},
            {"close": True}])

    def test_line_pulled_out_is_a_lost_device(self):
        # What the module's port stands on: a locked stream keeps the port open, a pulled line
        # fails the pending read with NetworkError, fires "disconnect" at navigator.serial with
        # the port as its target, and no open succeeds after it.
        sim = self.device()
        page = self.page(sim)
        page.goto(Suite.test_page("index.html"))
        page.click("#connect")
        page.wait_for("document.getElementById('answer').textContent", 10, "the first answer")
        self.assertEqual(page.evaluate("""(async () => {
            const port = (await navigator.serial.getPorts())[0];
            await port.open({baudRate: 115200});
            window.t = {port, reader: port.readable.getReader(), events: []};
            navigator.serial.addEventListener('disconnect',
                (e) => window.t.events.push(e.target === port));
            window.t.pending = window.t.reader.read().then(() => 'read', (e) => e.name);
            return await port.close().then(() => 'closed', (e) => e.name); })()"""), "TypeError")
        self.assertEqual(Suite.relay.drop(), 1)
        self.assertEqual(page.evaluate("""(async () => [await window.t.pending, window.t.events,
            await window.t.port.open({baudRate: 57600}).then(() => 'opened', (e) => e.name)])()
            """), ["NetworkError", [True], "NetworkError"])


def inputs():
    with open(FIRMWARE, "rb") as f:
        return {"sample.fw": f.read(), "obstacles.db": OBSTACLES}


def held_after(args, status, before=None):
    """What a device's store holds after the job `args` ended with `status`: what it held before,
    and once an upload succeeded, what it took: the obstacle database byte for byte; of the
    firmware container, the chosen entry alone in a container of its own (header, reserved bytes
    zero, body), as the safe update sends it; the entry's data at its flash offset and its IV
    page, as the bootloader writes them. A refused, failed or dry run leaves nothing new."""
    held = dict(before or {})
    if status != 0 or "--dry-run" in args:
        return held
    firmware = inputs()["sample.fw"]
    if args[0] == "upload_obstacle_database":
        held["obstacles.db"] = OBSTACLES
    elif args[0] == "update_fw_safe":
        entry = firmware_entry(firmware)
        held["firmware.fw"] = (firmware[:2] + struct.pack("<HI", 1, 8) +
                               struct.pack("<HIH", *entry["header"]) + bytes(8) + entry["body"])
    elif args[0] == "update_fw_recovery":
        held.update(held_after_flashing(firmware))
    return held


def same_document(test, web, native):
    """The --json documents agree but for the port's name."""
    a, b = web.json(), native.json()
    if isinstance(a, dict) and "port" in a:
        test.assertEqual(a.pop("port"), "web://")
        b.pop("port", None)
    test.assertEqual(a, b)


class ModuleJobs(Case):
    """Each job as an argument list through the module, on the tests' own page, against the
    native tool on an equal simulated device: the same exit status, log lines (the port's name,
    times and rates aside), standard output and files, byte for byte. The cases of a table run
    side by side, each on its own page and devices."""

    @classmethod
    def setUpClass(cls):
        Suite.need_module()

    def connected_page(self, sim):
        page = Suite.new_page(sim)
        page.goto(Suite.test_page("module.html"))
        page.wait_for("window.zorvaReady", 30, "the module to load")
        page.click("#connect")
        page.wait_for("window.zorvaJob.connected", 5, "the port to be handed to the module")
        return page

    def web_run(self, options, args, timeout=60):
        """`args` through the module on a new page against zorva-sim `options` on TCP, which
        keeps what it is sent (run.sim.held())."""
        sim = self.device(options, store=True)
        page = self.connected_page(sim)
        self.addCleanup(page.close)
        page.evaluate("window.zorvaJob.mkdir('/out'); window.zorvaJob.mkdir('/in')")
        for name, data in inputs().items():
            page.evaluate(
                f"window.zorvaJob.write('/in/{name}', '{base64.b64encode(data).decode()}')")
        args = [a.replace("{out}", "/out").replace("{in}", "/in") for a in args]
        args = ["--port", "web://", "--no-log-file", *args]  # as run_native runs the tool
        got = page.evaluate(f"window.zorvaJob.run({json.dumps(args)})", timeout=timeout)
        files = {name: base64.b64decode(data)
                 for name, data in page.evaluate("window.zorvaJob.files('/out')").items()}
        run = Run(got["status"], got["stdout"], got["log"], files)
        run.progress, run.page, run.sim = got["progress"], page, sim
        return run

    def run_table(self, cases):
        """Runs every (options, args[, native in process]) case on both sides at once and checks
        that each side gave the same, and that the page's device holds what the job sent it;
        returns the web runs."""
        with ThreadPoolExecutor(max_workers=2 * len(cases)) as pool:
            pending = [(pool.submit(self.web_run, c[0], c[1]),
                        pool.submit(self.native_run, c[0], c[1], *c[2:])) for c in cases]
            runs = [(w.result(), n.result()) for w, n in pending]
        for (options, args, *_), (web, native) in zip(cases, runs):
            with self.subTest(options=options, args=args):
                self.assertEqual((web.status, normal(web.log)), (native.status, normal(native.log)))
                self.assertEqual(web.files, native.files)
                if "--json" in args:
                    same_document(self, web, native)
                else:
                    self.assertEqual(web.stdout, native.stdout)
                want = held_after(args, web.status)
                self.assertEqual(web.sim.held(want), want)
        return [web for web, _ in runs]

    def test_every_job_as_the_command_line_does_it(self):
        jobs = [
            ("", ["device_info"]),
            ("flights=4", ["igc_list", "--json"]),
            ("flights=3", ["igc_download", "{out}", "--json", "--plot"]),
            ("flash=8", ["flash_download", "{out}/flash.bin", "--json"]),
            ("", ["upload_obstacle_database", "{in}/obstacles.db", "--json"]),
            ("", ["update_fw_safe", "{in}/sample.fw", "--dry-run"]),
            ("", ["update_fw_safe", "{in}/sample.fw", "--json"]),
            ("bootloader", ["update_fw_recovery", "{in}/sample.fw", "--json"]),
            ("", ["reset_device"]),
            ("", ["igc_check", "--json", "{in}/obstacles.db"]),
        ]
        # Both sides empty would agree: every job but igc_check logs, igc_check --json only writes
        # its document.
        for (_, args), web in zip(jobs, self.run_table(jobs)):
            self.assertTrue(web.stdout if args[0] == "igc_check" else web.log, args)

    def test_faults_end_as_on_the_command_line(self):
        # What goes wrong on the line ends the page's job with the command line's words and exit
        # status: answers late (a read that lost to its timeout must not lose the late bytes),
        # none at all, refused, damaged, a device that vanishes, a damaged or cut flight.
        self.run_table([
            ("late=3", ["igc_list"]),
            ("late=5", ["igc_download", "{out}", "--timeout", "1"]),
            ("silent", ["igc_list", "--timeout", "1"]),
            ("silent=4", ["flash_download", "{out}/flash.bin", "--timeout", "1"]),
            ("nack=all", ["flash_download", "{out}/flash.bin", "--timeout", "1"]),
            ("unplug=5", ["igc_download", "{out}"]),
            ("damaged=1", ["igc_download", "{out}", "--json"]),
            ("cut=0", ["igc_download", "{out}"]),
            ("corrupt=6", ["upload_obstacle_database", "{in}/obstacles.db"]),
            # Cut off in the middle of the pages, refused after the erase: nothing is held.
            ("silent=10", ["upload_obstacle_database", "{in}/obstacles.db", "--timeout", "1"]),
            ("bootloader,refuse_page=64:6", ["update_fw_recovery", "{in}/sample.fw"]),
        ])

    def test_rates_and_modem_lines_reach_the_port(self):
        # A faster binary rate is a reopen of the port at that rate (Web Serial has no other
        # way); the recovery update's reset pulses RTS with DTR inactive. (A pseudo-terminal has
        # no modem lines: that native run has the device in its own process.)
        download, recovery = self.run_table([
            ("flights=1", ["igc_download", "{out}", "--binary_baudrate", "115200"]),
            ("bootloader", ["update_fw_recovery", "{in}/sample.fw", "--rts_dtr_reset"], True),
        ])
        opens = [e["open"] for e in shim_events(download.page) if "open" in e]
        self.assertEqual((opens[0], opens[-1]), (57600, 115200))
        # The lines as they stood after each setSignals() (one line a call, as the OS ports set
        # them): DTR inactive while RTS pulses, RTS released at the end.
        lines, states = {}, []
        for event in shim_events(recovery.page):
            if "open" in event:
                lines = {"dataTerminalReady": True, "requestToSend": True}
            if "signals" in event:
                lines = {**lines, **event["signals"]}
                states.append(lines)
        self.assertIn({"dataTerminalReady": False, "requestToSend": True}, states)
        self.assertFalse(states[-1]["requestToSend"])


class PageJobs(Case):
    """The page's own buttons, clicked with real mouse events, against zorva-sim; each job's
    exit status, closing line, --json document and files as the native tool gives them for an
    equal device. Files leave the page as a user gets them: its download links."""

    @classmethod
    def setUpClass(cls):
        Suite.need_module()

    def open_page(self, sim, connect=True):
        page = self.page(sim)
        page.goto(Suite.http.url + "index.html")
        page.wait_for("document.body.dataset.ready === 'true'", 30, "the page and its module")
        if connect:
            page.click("#connect")
            page.wait_for("document.getElementById('port-name').textContent.includes('adapter')",
                          5, "the port to be connected")
        return page

    def job(self, page, button, timeout=60):
        """Clicks `button` and waits for the job it starts to end; returns its panel's hooks."""
        before = page.evaluate("document.querySelectorAll('#job-list [data-job]').length")
        page.click(button)
        return page.wait_for(f"""(() => {{
            const all = document.querySelectorAll('#job-list [data-job]');
            const p = all[0];
            if (all.length <= {before} || !p.dataset.status) return null;
            return {{job: p.dataset.job, status: p.dataset.status, id: p.id,
                     closing: p.querySelector('.closing').textContent,
                     log: p.querySelector('.log').textContent,
                     progress: p.querySelector('.progress').value,
                     links: [...p.querySelectorAll('a[download]')].map((a) => a.download)}};
            }})()""", timeout, f"the job of {button} to end")

    def download(self, page, panel, name, timeout=20):
        page.click(f"#{panel['id']} a[download='{name}']")
        return wait_file(page.downloads, name, timeout)

    def document(self, page, panel):
        return json.loads(self.download(page, panel, next(
            n for n in panel["links"] if n.endswith(".json"))))

    def same_closing(self, panel, native):
        self.assertEqual((int(panel["status"]), normal([panel["closing"]])),
                         (native.status, normal(native.log[-1:])))

    def test_flights_listed_downloaded_and_only_new_ones_again(self):
        sim = self.device("flights=3")
        page = self.open_page(sim)
        listed = self.job(page, "#igc-list")
        native = self.native_run("flights=3", ["igc_list", "--json"])
        self.same_closing(listed, native)
        self.assertEqual(self.document(page, listed), native.json())

        fetched = self.job(page, "#download-new")
        native = self.native_run("flights=3", ["igc_download", "{out}", "--plot", "--json"])
        self.same_closing(fetched, native)
        self.assertEqual(fetched["progress"], 1)
        zip_name = next(n for n in fetched["links"] if n.endswith(".zip"))
        with zipfile.ZipFile(io.BytesIO(self.download(page, fetched, zip_name))) as z:
            self.assertEqual({n: z.read(n) for n in z.namelist()}, native.files)

        # The flights stay in the browser across a reload: "new" then skips every one, as the
        # tool skips the files already in its folder.
        page.goto(Suite.http.url + "index.html")
        page.wait_for("document.body.dataset.ready === 'true'", 30, "the page after a reload")
        page.click("#connect")
        again = self.job(page, "#download-new")
        self.assertRegex(again["closing"], r"^INFO:root:3 flights: 0 new, 3 skipped, 0 failed")
        self.assertEqual(again["status"], "0")

    def test_igc_files_checked(self):
        native = self.native_run("flights=2,damaged=1", ["igc_download", "{out}"])
        folder = Suite.scratch("igc")
        for name, data in native.files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        paths = sorted(os.path.join(folder, n) for n in native.files)
        page = self.open_page(self.device(), connect=False)
        page.set_files("#igc-files", paths)
        panel = page.wait_for("""(() => { const p = document.querySelector(
            '#job-list [data-job=igc_check]'); return p && p.dataset.status ? {
            status: p.dataset.status, id: p.id, closing: p.querySelector('.closing').textContent,
            links: [...p.querySelectorAll('a[download]')].map((a) => a.download)} : null; })()""",
                              30, "the check of the dropped files")
        checked = subprocess.run([TOOL, "--no-log-file", "igc_check", "--plot", "--json", *paths],
                                 capture_output=True, timeout=30)
        expected = json.loads(checked.stdout)
        got = self.document(page, panel)
        self.assertEqual(int(panel["status"]), checked.returncode)
        self.assertEqual(_by_name(got), _by_name(expected))

    def test_flash_image_downloaded(self):
        page = self.open_page(self.device("flash=64"))
        panel = self.job(page, "#flash-download")
        native = self.native_run("flash=64", ["flash_download", "{out}/flash.bin", "--json"])
        self.same_closing(panel, native)
        self.assertEqual(self.download(page, panel, "flash.bin"), native.files["flash.bin"])

    def test_identity_reset_uploads_and_firmware(self):
        folder = Suite.scratch("inputs")
        for name, data in inputs().items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        sim = self.device(store=True)
        page = self.open_page(sim)
        held = {}
        steps = [("#identify", ["device_info"]), ("#reset-device", ["reset_device"]),
                 ("#obstacle-upload", ["upload_obstacle_database", "{in}/obstacles.db"]),
                 ("#fw-dry-run", ["update_fw_safe", "{in}/sample.fw", "--dry-run"]),
                 ("#fw-update", ["update_fw_safe", "{in}/sample.fw"])]
        page.set_files("#obstacle-file", [os.path.join(folder, "obstacles.db")])
        page.set_files("#fw-file", [os.path.join(folder, "sample.fw")])
        for button, args in steps:
            with self.subTest(button=button):
                panel = self.job(page, button)
                native = self.native_run("", args + ["--json"])
                self.same_closing(panel, native)
                if native.stdout:
                    doc, want = self.document(page, panel), native.json()
                    if isinstance(doc, dict):
                        doc.pop("port", None), want.pop("port", None)
                    self.assertEqual(doc, want)
                held = held_after(args, int(panel["status"]), held)
                self.assertEqual(sim.held(held), held)
        self.assertEqual(set(held), {"obstacles.db", "firmware.fw"})
        flashed = self.device("bootloader", store=True)
        recovery = self.open_page(flashed)
        recovery.set_files("#fw-file", [os.path.join(folder, "sample.fw")])
        recovery.click("details:has(#fw-recovery) > summary")
        panel = self.job(recovery, "#fw-recovery")
        args = ["update_fw_recovery", "{in}/sample.fw", "--json"]
        self.same_closing(panel, self.native_run("bootloader", args))
        held = held_after(args, int(panel["status"]))
        self.assertIn("flash.bin", held)
        self.assertEqual(flashed.held(held), held)

    def test_unplugged_and_stopped_jobs(self):
        # The adapter pulled out mid-download: the command line's port error, and the page says
        # the port is unplugged. A Stop during a silent device: what Ctrl+C gives.
        page = self.open_page(self.device("unplug=5"))
        panel = self.job(page, "#download-all")
        self.same_closing(panel, self.native_run("unplug=5", ["igc_download", "{out}"]))
        self.assertIn("unplugged", page.evaluate(
            "document.getElementById('port-name').textContent"))

        page = self.open_page(self.device("silent"))
        page.click("#igc-list")
        page.wait_for("!!document.querySelector('#job-list .stop')", 5, "the running job's Stop")
        time.sleep(0.5)
        page.click("#job-list .stop")
        panel = page.wait_for("""(() => { const p = document.querySelector('#job-list [data-job]');
            return p.dataset.status ? {status: p.dataset.status,
            closing: p.querySelector('.closing').textContent} : null; })()""", 10,
                              "the stopped job to end")
        panel["closing"] = normal([panel["closing"]])[0]
        self.assertEqual(panel, self.stopped_native("silent", ["igc_list"])[0])

    def test_recovery_update_stopped_while_flashing(self):
        # A Stop while the image is flashed finishes the image first; a second one cuts it, as
        # a second Ctrl+C does. The page's Stop says which it will do; the lines from the first
        # stop on, the closing line and the status are the command line's for the same stops.
        options, args = "bootloader,page_time=600", ["update_fw_recovery", FIRMWARE]
        stops = {1: ["INFO:root:Transmitting: "],
                 2: ["INFO:root:Transmitting: ", "INFO:root:Finishing the firmware image"]}
        with ThreadPoolExecutor(max_workers=2 * len(stops)) as pool:
            runs = {n: (pool.submit(self.stopped_recovery, options, n),
                        pool.submit(self.stopped_native, options, args, at)) for n, at in
                    stops.items()}
            runs = {n: (web.result(), native.result()) for n, (web, native) in runs.items()}
        for n, (web, (native, lines)) in runs.items():
            with self.subTest(stops=n):
                self.assertEqual(web["status"], native["status"])
                self.assertEqual(_from_stop(web["log"]), _from_stop(lines))

    def test_page_reloaded_while_flashing(self):
        # A reload cuts the job off as a killed command line is cut off: the device, erased, holds
        # no image, and the command line's device the same; the next load names the cut job, and
        # what to do: run the recovery update again.
        options = "bootloader,page_time=600"
        sim = self.device(options, store=True)
        page = self.open_page(sim)
        page.set_files("#fw-file", [FIRMWARE])
        page.click("details:has(#fw-recovery) > summary")
        page.click("#fw-recovery")
        page.wait_for("!!document.querySelector('#job-list .log')?.textContent.includes("
                      "'INFO:root:Transmitting: ')", 20, "flashing to begin")
        page.leave_for(Suite.http.url + "index.html")
        page.wait_for("document.body.dataset.ready === 'true'", 30, "the page after the reload")
        note = page.evaluate("(() => { const n = document.getElementById('previous-run');"
                             "return n.hidden ? null : n.textContent; })()")
        self.assertRegex(note or "", r"^The page was closed or reloaded while update_fw_recovery "
                         r"was running \(started [-0-9 :]+, on web://\): the job was cut off "
                         r"without its closing line")
        self.assertIn("the device has no working firmware until an update completes: run the "
                      "recovery update again.", note)
        killed = self.device(options, tcp=False, store=True)
        folder = Suite.scratch("killed")
        tool = subprocess.Popen([TOOL, "--port", killed.name, "--no-log-file", "--progress", "log",
                                 "update_fw_recovery", FIRMWARE], cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _read_until(tool.stderr, b"", b"INFO:root:Transmitting: ", 20)
        finally:
            tool.kill()
            tool.communicate()
        time.sleep(1.5)  # past the page the device was writing, and the next page's time
        self.assertEqual((sim.held(), killed.held()), ({}, {}))
        # The note is said once: the cut job is no longer kept.
        self.assertIsNone(page.evaluate("localStorage.getItem('zorva-unfinished-job')"))

    def stopped_recovery(self, options, stops):
        """The recovery update on the page, its Stop clicked `stops` times once flashing began
        (the second after the page showed the first one's line); its status and log lines."""
        page = self.open_page(self.device(options))
        page.set_files("#fw-file", [FIRMWARE])
        page.click("details:has(#fw-recovery) > summary")
        page.click("#fw-recovery")
        labels = [("Stop (the image is finished first; a second Stop cuts it)", "INFO:root:"),
                  ("Stop at once: leaves the device without firmware",
                   "INFO:root:Finishing the firmware image")]
        for label, shown in labels[:stops]:
            page.wait_for(f"""(() => {{ const b = document.querySelector('#job-list .stop');
                return !!b && b.textContent === {json.dumps(label)} && document.querySelector(
                '#job-list .log').textContent.includes({json.dumps(shown)}); }})()""", 20,
                          f"the Stop button to say {label!r}")
            page.click("#job-list .stop")
        return page.wait_for("""(() => { const p = document.querySelector('#job-list [data-job]');
            return p.dataset.status ? {status: p.dataset.status,
            log: p.querySelector('.log').textContent.split('\\n')} : null; })()""", 20,
                             "the stopped recovery update to end")

    def stopped_native(self, options, args, at=(None,)):
        """The status and closing line of the native tool against zorva-sim `options`, sent
        SIGINT once for each entry of `at`: once it wrote a line that starts with it (None: after
        0.5 s); and its log lines."""
        sim = self.device(options, tcp=False)
        folder = Suite.scratch("stopped")
        tool = subprocess.Popen([TOOL, "--port", sim.name, "--no-log-file", "--progress", "log",
                                 *args], cwd=folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        err = b""
        try:
            for prefix in at:
                if prefix is None:
                    time.sleep(0.5)
                else:
                    err = _read_until(tool.stderr, err, prefix.encode(), 20)
                tool.send_signal(signal.SIGINT)
            err += tool.communicate(timeout=10)[1]
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.communicate()
        lines = err.decode().splitlines()
        return {"status": str(tool.returncode), "closing": normal(lines[-1:] or [""])[0]}, lines


def _read_until(stream, got, prefix, timeout):
    """`got` and what `stream` gives after it, until a line starts with `prefix`."""
    deadline = time.monotonic() + timeout
    while not any(line.startswith(prefix) for line in got.split(b"\n")):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError(f"waited {timeout} s for a line {prefix!r} of the tool")
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"the tool ended before a line {prefix!r}")
        got += chunk
    return got


def _from_stop(lines):
    """The log lines from the first stop's line on, times masked, the page's line naming its
    run log aside."""
    lines = [line for line in lines if line and not line.startswith(
        "INFO:root:The log of this run is in ")]
    first = next((i for i, line in enumerate(lines)
                  if line.startswith("INFO:root:Finishing the firmware image")), 0)
    return normal(lines[first:])


def _by_name(document):
    """An igc_check document with each file named by its base name (the page's folders and the
    test's differ)."""
    for entry in document.get("files", []):
        if "file" in entry:
            entry["file"] = os.path.basename(entry["file"])
        if entry.get("plot"):
            entry["plot"] = os.path.basename(entry["plot"])
    return document


if __name__ == "__main__":
    unittest.main()
