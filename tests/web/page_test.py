#!/usr/bin/python3
"""The radio's page in a real browser (Debian's chromium, headless, driven by selenium), and the
page's server refusing what it must, over plain sockets.

The program runs as a user runs it: tunavo --simulate on the offscreen platform with --web, and
with --remote, through which the test reads the radio (the chip's frequency) and tunes through
the window's own tune handler, as a tune made in the window.

Usage: page_test.py TUNAVO OUTPUT_DIR   (screenshots go to OUTPUT_DIR)
"""

import base64
import http.client
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TUNAVO = None
OUTPUT = None
DEADLINE_S = 30  # the longest any one thing may take to show (seeks and RDS run in real time)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=DEADLINE_S):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Program:
    """tunavo --simulate with the page and remote control, until stopped."""

    def __init__(self, web_arg, *more):
        self.remote_port = free_port()
        self.lines = []
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.process = subprocess.Popen(
            [TUNAVO, "--simulate", web_arg, f"--remote={self.remote_port}", *more],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=env, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.url = wait_for("the page's address on the terminal", self._url)
        m = re.match(r"http://([^/]+):(\d+)/", self.url)
        self.host, self.port = m.group(1), int(m.group(2))
        wait_for("remote control", self._remote_up)

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def _url(self):
        for line in self.lines:
            m = re.search(r"the radio's page is at (\S+)", line)
            if m:
                return m.group(1)
        if self.process.poll() is not None:
            raise AssertionError("tunavo ended: " + "\n".join(self.lines))
        return None

    def _remote_up(self):
        try:
            self.remote("f")
            return True
        except OSError:
            return False

    def remote(self, line):
        with socket.create_connection(("127.0.0.1", self.remote_port), timeout=10) as s:
            s.sendall(line.encode() + b"\n")
            s.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.decode().strip()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---- A small WebSocket client, for what a browser would not send ----

def http_raw(port, request, host="127.0.0.1", timeout=10):
    """Sends `request` (bytes) and returns all the server answers until it closes."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except ConnectionResetError:
            pass
        return data


def status_of(answer):
    m = re.match(rb"HTTP/1\.1 (\d+)", answer)
    return int(m.group(1)) if m else None


class WebSocketClient:
    def __init__(self, port, origin, host_header=None, cookie=None, path="/ws"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        host_header = host_header or f"127.0.0.1:{port}"
        head = (f"GET {path} HTTP/1.1\r\nHost: {host_header}\r\nUpgrade: websocket\r\n"
                f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                "Sec-WebSocket-Version: 13\r\n")
        if origin is not None:
            head += f"Origin: {origin}\r\n"
        if cookie:
            head += f"Cookie: {cookie}\r\n"
        self.sock.sendall((head + "\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head_end = self.buffer.find(b"\r\n\r\n")
        self.answer = self.buffer[:head_end] if head_end >= 0 else self.buffer
        self.buffer = self.buffer[head_end + 4:] if head_end >= 0 else b""
        self.open = self.answer.startswith(b"HTTP/1.1 101")

    def send(self, text):
        payload = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk

    def receive(self):
        """The next frame: (opcode, payload)."""
        self._need(2)
        opcode = self.buffer[0] & 0x0F
        n = self.buffer[1] & 0x7F
        at = 2
        if n == 126:
            self._need(4)
            n = struct.unpack(">H", self.buffer[2:4])[0]
            at = 4
        elif n == 127:
            self._need(10)
            n = struct.unpack(">Q", self.buffer[2:10])[0]
            at = 10
        self._need(at + n)
        payload = self.buffer[at:at + n]
        self.buffer = self.buffer[at + n:]
        return opcode, payload

    def messages_until(self, predicate, timeout=DEADLINE_S):
        import json
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            opcode, payload = self.receive()
            if opcode == 1:
                message = json.loads(payload)
                if predicate(message):
                    return message
            elif opcode == 8:
                raise ConnectionError("closed by the server")
        raise AssertionError("no such message")

    def close(self):
        self.sock.close()


# ---- The browser ----

def chromium(mobile=False):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="tunavo-chromium-")
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", f"--user-data-dir={profile}",
                 "--window-size=1280,1000"):
        options.add_argument(flag)
    if mobile:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 2},
            "userAgent": "Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.profile = profile
    return driver


def quit_browser(driver):
    driver.quit()
    shutil.rmtree(driver.profile, ignore_errors=True)


def text_of(driver, element_id):
    return driver.find_element("id", element_id).text


class PageInBrowser(unittest.TestCase):
    """The page driving the simulated radio, in chromium."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program(f"--web={free_port()}")
        cls.browser = chromium()

    @classmethod
    def tearDownClass(cls):
        quit_browser(cls.browser)
        cls.program.stop()

    def open_page(self):
        self.browser.get(self.program.url)
        wait_for("the page's first state",
                 lambda: text_of(self.browser, "link").startswith("Connected"))

    def click(self, element_id):
        self.browser.find_element("id", element_id).click()

    def test_1_tune_in_the_page_shows_the_station_name(self):
        self.open_page()
        self.click("band-fm")
        wait_for("FM", lambda: text_of(self.browser, "band-shown") == "FM")
        field = self.browser.find_element("id", "tune-input")
        field.clear()
        field.send_keys("97.7\n")  # Enter submits: the keyboard's way
        wait_for("97.70 MHz", lambda: text_of(self.browser, "frequency") == "97.70 MHz")
        self.assertEqual(self.program.remote("f"), "97700000")
        self.click("rds-start")
        wait_for("the station's name", lambda: text_of(self.browser, "station-name") == "DESI FM")
        wait_for("its PI", lambda: text_of(self.browser, "pi") == "5A12")
        self.browser.save_screenshot(os.path.join(OUTPUT, "page-desktop.png"))

    def test_2_seek_up_in_the_page_moves_the_chip(self):
        self.open_page()
        self.click("band-fm")
        wait_for("FM", lambda: text_of(self.browser, "band-shown") == "FM")
        self.assertEqual(self.program.remote("F 94300000"), "RPRT 0")
        wait_for("94.30 MHz", lambda: text_of(self.browser, "frequency") == "94.30 MHz")
        self.click("seek-up")
        # The chip stops on the next station up: 97.70 MHz.
        wait_for("the chip on the next station up",
                 lambda: self.program.remote("f") == "97700000")
        wait_for("the page showing it", lambda: text_of(self.browser, "frequency") == "97.70 MHz")

    def test_3_a_tune_in_the_window_shows_in_the_page(self):
        self.open_page()
        # Remote control's F types the frequency into the window's field and runs its tune
        # handler, as a click on its button does: the page learns of it only through the radio.
        self.assertEqual(self.program.remote("F 101500000"), "RPRT 0")
        wait_for("101.50 MHz", lambda: text_of(self.browser, "frequency") == "101.50 MHz")

    def test_4_a_page_of_another_site_cannot_open_the_socket(self):
        # A page of another site (another origin: here another port), in the same browser, tries
        # the WebSocket.
        elsewhere = HeadersSeen()
        self.addCleanup(elsewhere.close)
        self.browser.get(f"http://127.0.0.1:{elsewhere.port}/")
        outcome = self.browser.execute_async_script(f"""
            const done = arguments[arguments.length - 1];
            const ws = new WebSocket('ws://127.0.0.1:{self.program.port}/ws');
            ws.onopen = () => done('open');
            ws.onerror = () => done('refused');
        """)
        self.assertEqual(outcome, "refused")

    def test_5_the_scan_draws_and_a_peak_tunes_there(self):
        self.open_page()
        self.click("band-fm")
        wait_for("FM", lambda: text_of(self.browser, "band-shown") == "FM")
        self.click("scan-start")
        # 206 channels at the chip's pace, on the real clock of --simulate.
        wait_for("the scan filling in",
                 lambda: text_of(self.browser, "scan-status").endswith("of 206 channels"))
        wait_for("the scan done", lambda: text_of(self.browser, "scan-status") == "done",
                 timeout=120)
        peaks = self.browser.find_elements("css selector", "#peaks button")
        labels = [p.text for p in peaks]
        self.assertTrue(any(label.startswith("97.70 MHz") for label in labels), labels)
        self.browser.save_screenshot(os.path.join(OUTPUT, "page-scan.png"))
        next(p for p in peaks if p.text.startswith("97.70 MHz")).click()
        wait_for("the chip on the peak", lambda: self.program.remote("f") == "97700000")
        wait_for("the page showing it", lambda: text_of(self.browser, "frequency") == "97.70 MHz")

    def scan_of(self, browser=None):
        """The scan as the page holds it: state, channels read, channels shown, axis ends."""
        return (browser or self.browser).execute_script(
            "const g = scanGeometry(600);"
            "return {state: scan.state, done: scan.done, shown: scan.channels.size,"
            " first_shown: scan.channels.has(8750), low: g.low, high: g.high};")

    def test_6_a_scan_refuses_meanwhile_cancels_at_once_and_stays_for_a_late_page(self):
        self.open_page()
        self.click("band-fm")
        wait_for("FM", lambda: text_of(self.browser, "band-shown") == "FM")
        self.click("scan-start")
        # (The page may open on the last scan, kept: this one is running.)
        wait_for("a few channels",
                 lambda: (lambda m: m["state"] == "running" and m["done"] >= 3)(self.scan_of()))
        # The axis spans the band from the start.
        early = self.scan_of()
        self.assertLess(early["done"], 206)
        self.assertEqual((early["low"], early["high"]), (8750, 10800))
        # Meanwhile the controls say why they are off, and an action sent is refused at once.
        seek = self.browser.find_element("id", "seek-up")
        self.assertFalse(seek.is_enabled())
        self.assertIn("band scan is running", seek.get_attribute("title"))
        self.assertTrue(self.browser.find_element("id", "scan-cancel").is_enabled())
        self.assertEqual(text_of(self.browser, "link"), "Connected; a band scan is running")
        self.browser.execute_script("send({action: 'tune', band: 'fm', frequency: 9000})")
        wait_for("the refusal", lambda: text_of(self.browser, "message") ==
                 "a band scan is running: cancel it, or wait for its end")
        # A page opened mid-scan shows it from its first channel.
        first_tab = self.browser.current_window_handle
        self.browser.switch_to.new_window("tab")
        self.open_page()
        # (A channel's message comes just before the count that includes it: between the two
        # the page shows one more than it counts. A channel it missed would never come.)
        late = wait_for("the scan so far, every channel counted", lambda: (
            lambda m: m if m["shown"] and m["shown"] == m["done"] else None)(self.scan_of()))
        self.assertTrue(late["first_shown"], late)
        self.assertEqual(late["state"], "running")
        self.browser.close()
        self.browser.switch_to.window(first_tab)
        # Cancel acts at the next channel.
        self.browser.execute_script(
            "$('scan-cancel').addEventListener('click', () => { window.readAtClick = scan.done; });")
        self.click("scan-cancel")
        wait_for("the scan cancelled", lambda: self.scan_of()["state"] == "cancelled")
        at_click = self.browser.execute_script("return window.readAtClick")
        after = self.scan_of()["done"] - at_click
        self.assertLess(after, 3, f"{after} channels read after the click")
        # Heard: the start and the end with what was found, not each channel.
        self.assertTrue(self.browser.find_element("id", "scan-announce").get_attribute(
            "textContent").startswith("Band scan cancelled: "))
        self.assertTrue(self.browser.find_element("id", "seek-up").is_enabled())
        # A page opened after it shows it whole.
        self.browser.switch_to.new_window("tab")
        self.open_page()
        kept = wait_for("the kept scan", lambda: (lambda m: m if m["shown"] else None)(self.scan_of()))
        self.assertEqual(kept["state"], "cancelled")
        self.assertEqual(kept["shown"], at_click + after)
        self.assertEqual((kept["low"], kept["high"]), (8750, 10800))
        self.browser.close()
        self.browser.switch_to.window(first_tab)


class RdsPanel(unittest.TestCase):
    """The RDS panel on a station that sends more than a name and a text."""

    @classmethod
    def setUpClass(cls):
        stations = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                                "page_rds_station.toml")
        cls.program = Program(f"--web={free_port()}", "--stations", stations)
        cls.browser = chromium()

    @classmethod
    def tearDownClass(cls):
        quit_browser(cls.browser)
        cls.program.stop()

    def test_the_panel_shows_the_station_and_an_af_tunes_there(self):
        b = self.browser
        b.get(self.program.url)
        wait_for("the page's first state", lambda: text_of(b, "link").startswith("Connected"))
        b.find_element("id", "band-fm").click()
        wait_for("FM", lambda: text_of(b, "band-shown") == "FM")
        self.assertEqual(self.program.remote("F 97700000"), "RPRT 0")
        wait_for("97.70 MHz", lambda: text_of(b, "frequency") == "97.70 MHz")
        b.find_element("id", "rds-start").click()
        wait_for("the tag on", lambda: text_of(b, "rds-running") == "on")
        wait_for("the programme type", lambda: text_of(b, "pty") == "Pop music (10)")
        wait_for("TP and TA", lambda: text_of(b, "traffic") == "TP yes · TA on air")
        wait_for("music", lambda: text_of(b, "music") == "music")
        wait_for("stereo", lambda: text_of(b, "stereo") == "stereo")
        wait_for("the clock", lambda: text_of(b, "clock") == "13:42 UTC (15:42 local)")
        wait_for("the country", lambda: text_of(b, "country") == "Germany (ECC E0)")
        wait_for("the type name", lambda: text_of(b, "ptyn") == "BEST FM")
        wait_for("the radiotext", lambda: text_of(b, "radio-text") == "Test radio")
        afs = lambda: [e.text for e in b.find_elements("css selector", "#af button")]
        wait_for("the AF list", lambda: afs() == ["101.8 MHz", "99.5 MHz", "102.4 MHz"])
        # North American names, chosen and kept for the next visit.
        Select = __import__("selenium.webdriver.support.select", fromlist=["Select"]).Select
        Select(b.find_element("id", "pty-names")).select_by_value("rbds")
        self.assertEqual(text_of(b, "pty"), "Country (10)")
        b.refresh()
        wait_for("the choice kept", lambda: text_of(b, "pty") == "Country (10)")
        b.save_screenshot(os.path.join(OUTPUT, "page-rds.png"))
        next(e for e in b.find_elements("css selector", "#af button")
             if e.text == "99.5 MHz").click()
        wait_for("the chip on the AF", lambda: self.program.remote("f") == "99500000")
        wait_for("the page showing it", lambda: text_of(b, "frequency") == "99.50 MHz")
        # Another station: nothing of the one before stays.
        wait_for("the list gone", lambda: afs() == [] and text_of(b, "pty") == "—")
        b.find_element("id", "band-am").click()
        wait_for("AM", lambda: text_of(b, "band-shown") == "AM")
        self.assertEqual(text_of(b, "rds-running"), "off")


class LiveMeterAndTuning(unittest.TestCase):
    """The live meter, the level units, tuning by keys, wheel and typed units, and contrast."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program(f"--web={free_port()}")
        cls.browser = chromium()
        cls.program.remote("F 88800000")

    @classmethod
    def tearDownClass(cls):
        quit_browser(cls.browser)
        cls.program.stop()

    def open_page(self, browser=None):
        browser = browser or self.browser
        browser.get(self.program.url)
        wait_for("the page's first state", lambda: text_of(browser, "link").startswith("Connected"))
        wait_for("a band", lambda: text_of(browser, "band-shown") in ("FM", "AM"))

    def typed(self, text):
        field = self.browser.find_element("id", "tune-input")
        field.clear()
        field.send_keys(text + "\n")

    def test_the_meter_moves_with_no_clicks_in_every_tab(self):
        tabs = []
        for i in range(5):
            if i:
                self.browser.switch_to.new_window("tab")
            self.open_page()
            tabs.append(self.browser.current_window_handle)
        # Every tab is open; each counts its readings over two seconds of the real clock.
        for tab in tabs:
            self.browser.switch_to.window(tab)
            self.browser.execute_script("window.countFrom = meterUpdates;"
                                        "window.nowFrom = programNow();")
        time.sleep(2)
        counts = []
        for tab in tabs:
            self.browser.switch_to.window(tab)
            counts.append(self.browser.execute_script(
                "return [meterUpdates - window.countFrom, programNow() - window.nowFrom,"
                " document.getElementById('rssi').textContent];"))
        for tab in tabs[1:]:
            self.browser.switch_to.window(tab)
            self.browser.close()
        self.browser.switch_to.window(tabs[0])
        for updates, moved_ms, shown in counts:
            self.assertGreaterEqual(updates, 5, counts)
            self.assertGreaterEqual(moved_ms, 1900, "the graph's now follows the clock")
            self.assertRegex(shown, r"^\d+ dBµV$")
        self.assertEqual(self.browser.find_elements("id", "measure"), [], "no Measure button")

    def test_the_unit_switch_is_kept(self):
        self.open_page()
        wait_for("a reading", lambda: text_of(self.browser, "rssi").endswith("dBµV"))
        from selenium.webdriver.support.ui import Select
        Select(self.browser.find_element("id", "level-unit")).select_by_value("dbf")
        dbf = wait_for("dBf", lambda: (lambda t: t if t.endswith(" dBf") else None)(
            text_of(self.browser, "rssi")))
        # 88.8 MHz fades by at most 4 dB below 52 dBµV: 63.25 dBf at the most.
        self.assertTrue(52 + 11.25 - 4 <= float(dbf.split()[0]) <= 52 + 11.25, dbf)
        self.browser.refresh()
        self.open_page()
        self.assertEqual(self.browser.find_element("id", "level-unit").get_attribute("value"), "dbf")
        wait_for("dBf again", lambda: text_of(self.browser, "rssi").endswith(" dBf"))
        Select(self.browser.find_element("id", "level-unit")).select_by_value("dbm")
        dbm = wait_for("dBm", lambda: (lambda t: t if t.endswith(" dBm") else None)(
            text_of(self.browser, "rssi")))
        self.assertTrue(52 + 11.25 - 120 - 4 <= float(dbm.split()[0]) <= 52 + 11.25 - 120, dbm)
        Select(self.browser.find_element("id", "level-unit")).select_by_value("dbuv")

    def test_arrow_keys_and_the_wheel_step(self):
        from selenium.webdriver.common.keys import Keys
        self.open_page()
        self.assertEqual(self.program.remote("F 88800000"), "RPRT 0")
        wait_for("88.80 MHz", lambda: text_of(self.browser, "frequency") == "88.80 MHz")
        body = self.browser.find_element("css selector", "body")
        body.send_keys(Keys.ARROW_UP)  # the step in force: 100 kHz
        wait_for("the chip a step up", lambda: self.program.remote("f") == "88900000")
        wait_for("88.90 MHz", lambda: text_of(self.browser, "frequency") == "88.90 MHz")
        body.send_keys(Keys.ARROW_LEFT)
        wait_for("the chip a step down", lambda: self.program.remote("f") == "88800000")
        wait_for("88.80 MHz", lambda: text_of(self.browser, "frequency") == "88.80 MHz")
        self.browser.execute_script(
            "$('tuning-dial').dispatchEvent(new WheelEvent('wheel', {deltaY: -100, cancelable: true}))")
        wait_for("the chip a step up by the wheel", lambda: self.program.remote("f") == "88900000")
        wait_for("88.90 MHz", lambda: text_of(self.browser, "frequency") == "88.90 MHz")
        self.browser.execute_script(
            "$('tuning-dial').dispatchEvent(new WheelEvent('wheel', {deltaY: 100, cancelable: true}))")
        wait_for("the chip a step down by the wheel", lambda: self.program.remote("f") == "88800000")

    def test_typed_frequencies_long_wave_units_and_errors_that_clear(self):
        self.open_page()
        self.browser.find_element("id", "band-am").click()
        wait_for("AM", lambda: text_of(self.browser, "band-shown") == "AM")
        for typed, chip in (("198", "198000"), ("1602 kHz", "1602000"), ("153", "153000"),
                            ("88.8 MHz", "88800000")):
            self.typed(typed)
            wait_for(f"{typed} tuned", lambda: self.program.remote("f") == chip)
        wait_for("FM", lambda: text_of(self.browser, "band-shown") == "FM")
        self.typed("lots")
        wait_for("the error", lambda: text_of(self.browser, "message").startswith("Type a frequency"))
        self.typed("97.7")
        wait_for("97.70 MHz", lambda: text_of(self.browser, "frequency") == "97.70 MHz")
        wait_for("the error gone", lambda: text_of(self.browser, "message") == "")

    def test_text_has_4_5_to_1_in_both_themes(self):
        self.open_page()
        self.browser.find_element("id", "band-fm").click()
        wait_for("FM", lambda: text_of(self.browser, "band-shown") == "FM")
        self.browser.execute_script("say('an error, in its colour')")
        for scheme in ("light", "dark"):
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            low = self.browser.execute_script(CONTRAST_SCRIPT)
            self.assertEqual(low, [], scheme)
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})


# Every element with text of its own, shown and enabled: its colour (with the opacities of it
# and its ancestors) against the first opaque background behind it; those below 4.5:1.
CONTRAST_SCRIPT = """
const parse = (c) => { const m = c.match(/[\\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; };
const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
const over = (fg, bg, a) => [0, 1, 2].map((i) => fg[i] * a + bg[i] * (1 - a));
const low = [];
for (const e of document.querySelectorAll('body *')) {
  const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  if (!own || e.closest('[hidden]') || e.disabled || e.closest('.visually-hidden') || !e.getClientRects().length) continue;
  let bg = null, alpha = 1;
  for (let a = e; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    alpha *= Number(s.opacity);
    if (!bg) { const b = parse(s.backgroundColor); if (b[3] > 0.99) bg = b; }
  }
  bg = bg || [255, 255, 255, 1];
  const fg = parse(getComputedStyle(e).color);
  const seen = over(fg, bg, fg[3] * alpha);
  const [l1, l2] = [lum(seen), lum(bg)].sort((x, y) => y - x);
  const ratio = (l1 + 0.05) / (l2 + 0.05);
  if (ratio < 4.5) low.push((e.id || e.tagName) + ' ' + ratio.toFixed(2));
}
return low;
"""


class PageOnAPhone(unittest.TestCase):
    """390 pixels wide: chromium's mobile emulation (a headless window cannot be that narrow)."""

    def test_fits_390_pixels(self):
        program = Program(f"--web={free_port()}")
        browser = chromium(mobile=True)
        try:
            browser.get(program.url)
            wait_for("the page's first state",
                     lambda: text_of(browser, "link").startswith("Connected"))
            self.assertEqual(program.remote("F 88800000"), "RPRT 0")
            wait_for("88.80 MHz", lambda: text_of(browser, "frequency") == "88.80 MHz")
            width = browser.execute_script("return window.innerWidth")
            self.assertEqual(width, 390)
            scroll = browser.execute_script("return document.documentElement.scrollWidth")
            self.assertLessEqual(scroll, width, "the page scrolls sideways")
            wider = browser.execute_script("""
                return [...document.querySelectorAll('body *')]
                  .filter(e => e.getBoundingClientRect().right > window.innerWidth + 0.5)
                  .map(e => e.id || e.tagName);""")
            self.assertEqual(wider, [])
            browser.save_screenshot(os.path.join(OUTPUT, "page-390.png"))
            # The whole page, beyond the phone's screen.
            height = browser.execute_script("return document.documentElement.scrollHeight")
            shot = browser.execute_cdp_cmd("Page.captureScreenshot", {
                "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": 390, "height": height, "scale": 1}})
            with open(os.path.join(OUTPUT, "page-390-whole.png"), "wb") as out:
                out.write(base64.b64decode(shot["data"]))
        finally:
            quit_browser(browser)
            program.stop()


class ServerRefuses(unittest.TestCase):
    """What the page's server must refuse, over plain sockets, against the running program."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program(f"--web={free_port()}")
        cls.program.remote("F 88800000")

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def get(self, path, host=None, extra=""):
        host = f"127.0.0.1:{self.program.port}" if host is None else host
        return http_raw(self.program.port,
                        f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode())

    def origin(self):
        return f"http://127.0.0.1:{self.program.port}"

    def test_own_files_are_served(self):
        for path, kind in (("/", b"text/html"), ("/app.js", b"text/javascript"),
                           ("/style.css", b"text/css")):
            answer = self.get(path)
            self.assertEqual(status_of(answer), 200, path)
            self.assertIn(b"Content-Type: " + kind, answer)
        self.assertEqual(status_of(self.get("/", host=f"localhost:{self.program.port}")), 200)
        self.assertEqual(status_of(self.get("/", host=f"[::1]:{self.program.port}")), 200)

    def test_foreign_host_is_refused(self):
        for host in (f"rebind.example:{self.program.port}", "127.0.0.1:1", "127.0.0.1",
                     f"127.0.0.1.example:{self.program.port}", ""):
            self.assertEqual(status_of(self.get("/", host=host)), 421, host)
        ws = WebSocketClient(self.program.port, self.origin(),
                             host_header=f"rebind.example:{self.program.port}")
        self.assertFalse(ws.open)
        ws.close()

    def test_foreign_origin_is_refused(self):
        for origin in ("http://evil.example", f"http://127.0.0.1:{self.program.port + 1}",
                       "null", None):
            ws = WebSocketClient(self.program.port, origin)
            self.assertFalse(ws.open, origin)
            ws.close()
        ws = WebSocketClient(self.program.port, self.origin())
        self.assertTrue(ws.open, ws.answer)
        ws.close()

    def test_no_path_outside_the_built_in_files(self):
        for path in ("/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd",
                     "/app.js/../../etc/passwd", "/web/index.html", "/tunavo", "/.",
                     "/index.html%00.js", ":/web/app.js", "/../tunavo/board.jpg",
                     "/tunavo/board.jpg", "/web/../tunavo/board.jpg"):
            answer = self.get(path)
            self.assertIn(status_of(answer), (400, 404), path)
            self.assertNotIn(b"root:", answer)

    def test_sizes_are_bounded(self):
        self.assertEqual(status_of(self.get("/" + "a" * 3000)), 414)
        self.assertEqual(status_of(self.get("/", extra="X-Big: " + "b" * 9000 + "\r\n")), 431)
        many = "".join(f"X-{i}: {i}\r\n" for i in range(60))
        self.assertEqual(status_of(self.get("/", extra=many)), 431)
        self.assertEqual(status_of(self.get("/", extra="Content-Length: 10\r\n")), 413)
        answer = http_raw(self.program.port,
                          f"POST / HTTP/1.1\r\nHost: 127.0.0.1:{self.program.port}\r\n"
                          "Content-Length: 0\r\n\r\n".encode())
        self.assertEqual(status_of(answer), 405)
        ws = WebSocketClient(self.program.port, self.origin())
        self.assertTrue(ws.open)
        ws.send('{"action":"signal","pad":"' + "x" * 5000 + '"}')
        opcode = None
        try:
            while opcode != 8:
                opcode, payload = ws.receive()
            self.assertEqual(struct.unpack(">H", payload[:2])[0], 1009)  # too big
        except ConnectionError:
            pass
        ws.close()

    def test_bad_messages_get_an_error_and_change_nothing(self):
        before = self.program.remote("f")
        ws = WebSocketClient(self.program.port, self.origin())
        self.assertTrue(ws.open)
        for text in ("{nope", "[1,2]", '{"action":"explode"}', '{"action":"tune","band":"fm"}',
                     '{"action":"tune","band":"fm","frequency":99999}',
                     '{"action":"tune","band":"xx","frequency":9000}',
                     '{"action":"volume","value":"loud"}'):
            ws.send(text)
            message = ws.messages_until(lambda m: m["type"] in ("error", "done"))
            self.assertEqual(message["type"], "error", text)
        ws.send('{"action":"explode","id":7}')
        self.assertEqual(ws.messages_until(lambda m: m["type"] == "error")["id"], 7)
        ws.close()
        self.assertEqual(self.program.remote("f"), before)

    def test_silent_clients_lock_nobody_out(self):
        # Pages that came and went leave their places free.
        for _ in range(3):
            ws = WebSocketClient(self.program.port, self.origin())
            self.assertTrue(ws.open)
            ws.messages_until(lambda m: m["type"] == "state")
            ws.close()
        silent = []
        try:
            # Half a request each, then silence: more of them than there are places. Each new
            # one takes the place of the one that waited longest.
            for _ in range(100):
                s = socket.create_connection(("127.0.0.1", self.program.port), timeout=10)
                s.sendall(b"GET / HT")
                silent.append(s)
            self.assertEqual(status_of(self.get("/")), 200)
            ws = WebSocketClient(self.program.port, self.origin())
            self.assertTrue(ws.open, ws.answer)
            ws.messages_until(lambda m: m["type"] == "state")
            ws.close()
            # The window's thread is not held: remote control answers at once.
            self.assertEqual(self.program.remote("f"), "88800000")
        finally:
            for s in silent:
                s.close()

    def test_a_page_is_served_beside_a_silent_client(self):
        silent = socket.create_connection(("127.0.0.1", self.program.port), timeout=10)
        try:
            silent.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # never ends
            started = time.monotonic()
            self.assertEqual(status_of(self.get("/app.js")), 200)
            self.assertLess(time.monotonic() - started, 2)
        finally:
            silent.close()


class HeadersSeen:
    """A server of someone else's on another port of 127.0.0.1: it keeps the headers of every
    request a browser sends it."""

    def __init__(self):
        import http.server
        import socketserver
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(str(self.headers))
                body = b"<!DOCTYPE html><p>elsewhere</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = socketserver.TCPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TokenBeyondLoopback(unittest.TestCase):
    """--web=ADDR:PORT (here on loopback, as the packaged service runs it): the token printed on
    the terminal in the address's fragment, shown by the page on its WebSocket, never in a
    cookie."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program(f"--web=127.0.0.1:{free_port()}")
        cls.token = re.search(r"/#token=([0-9a-f]+)$", cls.program.url).group(1)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def get(self, path, extra=""):
        return http_raw(self.program.port,
                        f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.program.port}\r\n"
                        f"{extra}\r\n".encode())

    def origin(self):
        return f"http://127.0.0.1:{self.program.port}"

    def test_the_files_are_served_and_the_socket_needs_the_token(self):
        self.assertEqual(len(self.token), 32)
        self.assertFalse(any("plain HTTP beyond this machine" in line
                             for line in self.program.lines), self.program.lines)
        for path in ("/", "/app.js", "/style.css"):
            answer = self.get(path)
            self.assertEqual(status_of(answer), 200, path)
            self.assertNotIn(b"Set-Cookie", answer)
        for shown in ('{"token":"' + "0" * 32 + '"}', '{"token":""}', '{"action":"signal"}'):
            ws = WebSocketClient(self.program.port, self.origin())
            self.assertTrue(ws.open, ws.answer)
            ws.send(shown)
            with self.assertRaises(ConnectionError, msg=shown):
                ws.messages_until(lambda m: True)
            ws.close()
        ws = WebSocketClient(self.program.port, self.origin())
        ws.send('{"token":"' + self.token + '"}')
        self.assertEqual(ws.messages_until(lambda m: m["type"] == "state")["type"], "state")
        ws.close()

    def test_an_old_address_is_sent_on_to_the_fragment(self):
        answer = self.get("/?token=" + self.token)
        self.assertEqual(status_of(answer), 303)
        self.assertIn(f"\r\nLocation: /#token={self.token}\r\n".encode(), answer)
        self.assertNotIn(b"Set-Cookie", answer)

    def connected(self, browser):
        wait_for("the page connected", lambda: text_of(browser, "link").startswith("Connected"))

    def test_the_browser_keeps_the_token_out_of_cookies_and_the_address_bar(self):
        elsewhere = HeadersSeen()
        self.addCleanup(elsewhere.close)
        browser = chromium()
        self.addCleanup(quit_browser, browser)
        browser.get(self.program.url)
        self.connected(browser)
        self.assertNotIn("token", browser.current_url)
        self.assertEqual(browser.current_url, f"http://127.0.0.1:{self.program.port}/")
        self.assertEqual(browser.execute_script("return document.cookie"), "")
        # A reload, and the bare address, still connect: the token is kept for this page.
        browser.refresh()
        self.connected(browser)
        browser.get(f"http://127.0.0.1:{self.program.port}/")
        self.connected(browser)
        self.assertEqual(self.program.remote("F 101500000"), "RPRT 0")
        wait_for("101.50 MHz", lambda: text_of(browser, "frequency") == "101.50 MHz")
        # Another server on the same host, another port: the browser sends it nothing of ours.
        browser.get(f"http://127.0.0.1:{elsewhere.port}/")
        wait_for("the other server's page", lambda: elsewhere.seen)
        for headers in elsewhere.seen:
            self.assertNotIn(self.token, headers)
            self.assertNotIn("cookie", headers.lower())

    def test_an_old_address_with_the_token_in_its_query_still_opens_the_page(self):
        elsewhere = HeadersSeen()
        self.addCleanup(elsewhere.close)
        browser = chromium()
        self.addCleanup(quit_browser, browser)
        browser.get(f"http://127.0.0.1:{self.program.port}/?token={self.token}")
        self.connected(browser)
        self.assertEqual(browser.current_url, f"http://127.0.0.1:{self.program.port}/")
        self.assertEqual(browser.execute_script("return document.cookie"), "")
        browser.get(f"http://127.0.0.1:{elsewhere.port}/")
        wait_for("the other server's page", lambda: elsewhere.seen)
        for headers in elsewhere.seen:
            self.assertNotIn(self.token, headers)
            self.assertNotIn("cookie", headers.lower())

    def test_without_the_token_the_page_says_so(self):
        browser = chromium()
        self.addCleanup(quit_browser, browser)
        browser.get(f"http://127.0.0.1:{self.program.port}/")
        wait_for("the page saying it needs the token",
                 lambda: "needs the token" in text_of(browser, "link"))


if __name__ == "__main__":
    TUNAVO = sys.argv[1]
    OUTPUT = sys.argv[2]
    os.makedirs(OUTPUT, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:], exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
