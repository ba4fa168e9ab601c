#!/usr/bin/python3
"""Photographs the radio's page at phone width (390 pixels, chromium's mobile emulation, headless):
tunavo --simulate with --web and --remote on Qt's offscreen platform, tuned to 88.80 MHz with RDS
started over remote control; the picture runs from the top of the page to the end of its RDS
panel, so it shows the frequency, the live meter and the station's RDS.

Usage: page_picture.py TUNAVO OUT.png
"""

import base64
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE_S = 60  # the longest any one thing may take to show (the simulated board runs in real time)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check):
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"page_picture: timed out waiting for {what}")


def remote(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(line.encode() + b"\n")
        s.shutdown(socket.SHUT_WR)
        data = b""
        while chunk := s.recv(4096):
            data += chunk
        return data.decode().strip()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: page_picture.py TUNAVO OUT.png")
    tunavo, out = sys.argv[1], sys.argv[2]
    remote_port = free_port()
    lines = []
    program = subprocess.Popen(
        [tunavo, "--simulate", f"--web={free_port()}", f"--remote={remote_port}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    threading.Thread(target=lambda: lines.extend(program.stderr), daemon=True).start()

    def url():
        if program.poll() is not None:
            sys.exit("page_picture: tunavo ended: " + "".join(lines))
        return next((m.group(1) for line in lines
                     if (m := re.search(r"the radio's page is at (\S+)", line))), None)

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="tunavo-chromium-")
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    options.add_experimental_option("mobileEmulation", {
        "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 1},
        "userAgent": "Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile"})
    browser = None
    try:
        address = wait_for("the page's address on the terminal", url)
        browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        browser.get(address)
        text = lambda element_id: browser.find_element("id", element_id).text
        wait_for("the page's first state", lambda: text("link").startswith("Connected"))
        for command in ("F 88800000", "U RDS 1"):
            answer = remote(remote_port, command)
            if answer != "RPRT 0":
                sys.exit(f"page_picture: {command} was answered {answer!r}")
        wait_for("88.80 MHz", lambda: text("frequency") == "88.80 MHz")
        wait_for("the station name", lambda: text("station-name").strip() == "RHEIN FM")
        wait_for("a radiotext", lambda: text("radio-text").strip() not in ("", "—"))
        wait_for("the meter", lambda: text("rssi").strip() not in ("", "—"))
        time.sleep(1)  # the meter and the graph take a few more readings
        bottom = browser.execute_script("""
            const rds = document.getElementById('rds-title');
            const panel = rds.closest('section') || rds.parentElement;
            return Math.ceil(panel.getBoundingClientRect().bottom + window.scrollY) + 8;""")
        shot = browser.execute_cdp_cmd("Page.captureScreenshot", {
            "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": 390, "height": bottom, "scale": 1}})
        with open(out, "wb") as picture:
            picture.write(base64.b64decode(shot["data"]))
    finally:
        if browser is not None:
            browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
        program.terminate()
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


if __name__ == "__main__":
    main()
