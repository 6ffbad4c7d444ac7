"""The page in headless Chromium against zorva-sim, each job checked against the native
zorva-serial on the same simulated device. Run by scripts/test-web."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Sim, Suite, normal, run_native, shim_events, wait_file  # noqa: E402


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
        page.goto(Suite.fixture.url)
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


if __name__ == "__main__":
    unittest.main()
