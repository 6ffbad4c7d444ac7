"""The page in headless Chromium against zorva-sim, each job checked against the native
zorva-serial on the same simulated device. Run by scripts/test-web."""

import base64
import json
import os
import shutil
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (FIRMWARE, Run, Sim, Suite, normal, run_native,  # noqa: E402
                     shim_events)

# Inputs of the jobs, written for the native tool into its folder and for the page into the
# module's file system: the sample firmware container and an obstacle database.
OBSTACLES = bytes((i * 7 + i // 256) & 0xFF for i in range(5000))


def setUpModule():
    Suite.start()


def tearDownModule():
    Suite.stop()


class Case(unittest.TestCase):
    """A test with a simulated device and a fresh page, both ended after it."""

    def device(self, options="", **kw):
        sim = Sim(options, **kw)
        self.addCleanup(sim.close)
        return sim

    def page(self, sim):
        page = Suite.new_page(sim)
        self.addCleanup(page.close)
        return page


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


def inputs():
    with open(FIRMWARE, "rb") as f:
        return {"sample.fw": f.read(), "obstacles.db": OBSTACLES}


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

    def connected_page(self, sim):
        page = Suite.new_page(sim)
        page.goto(Suite.test_page("module.html"))
        page.wait_for("window.zorvaReady", 30, "the module to load")
        page.click("#connect")
        page.wait_for("window.zorvaJob.connected", 5, "the port to be handed to the module")
        return page

    def web_run(self, options, args, timeout=60):
        """`args` through the module on a new page against zorva-sim `options` on TCP."""
        sim = self.device(options)
        page = self.connected_page(sim)
        self.addCleanup(page.close)
        page.evaluate("window.zorvaJob.mkdir('/out'); window.zorvaJob.mkdir('/in')")
        for name, data in inputs().items():
            page.evaluate(
                f"window.zorvaJob.write('/in/{name}', '{base64.b64encode(data).decode()}')")
        args = [a.replace("{out}", "/out").replace("{in}", "/in") for a in args]
        got = page.evaluate(f"window.zorvaJob.run({json.dumps(['--port', 'web://', *args])})",
                            timeout=timeout)
        files = {name: base64.b64decode(data)
                 for name, data in page.evaluate("window.zorvaJob.files('/out')").items()}
        run = Run(got["status"], got["stdout"], got["log"], files)
        run.progress, run.page = got["progress"], page
        return run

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
        args = [a.replace("{out}", "out").replace("{in}", "in") for a in args]
        run = run_native(args, port, folder)
        run.files = {k[len("out/"):]: v for k, v in run.files.items() if k.startswith("out/")}
        shutil.rmtree(folder)
        return run

    def run_table(self, cases):
        """Runs every (options, args[, native in process]) case on both sides at once and checks
        that each side gave the same; returns the web runs."""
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
        for web in self.run_table(jobs):
            self.assertTrue(web.log, "a job logged nothing")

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
        signals = [e["signals"] for e in shim_events(recovery.page) if "signals" in e]
        self.assertIn({"dataTerminalReady": False, "requestToSend": True}, signals)
        self.assertFalse(signals[-1].get("requestToSend", True))


if __name__ == "__main__":
    unittest.main()
