#!/usr/bin/python3
"""The command-line band scan's files as other tools read them: tunavo --simulate --scan on the
scan's station file, its table read by Python's csv module, its sweeps' JSON array by json, its
pictures checked chunk by chunk as PNG (every CRC, the image data inflated whole, the text keys).

Usage: scan_files_test.py TUNAVO STATION_FILE
"""

import csv
import datetime
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

TUNAVO = None
STATIONS = None
DEADLINE_S = 120  # the simulated board runs in real time


def run_scan(prefix, *arguments):
    """The program's status and what it said."""
    done = subprocess.run(
        [TUNAVO, "--simulate", "--stations", STATIONS, "--scan-out", prefix, *arguments],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout=DEADLINE_S)
    return done.returncode, done.stderr


def read_png(path):
    """(width, height, text keys) of a whole PNG; fails on anything else."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature"
    at, idat, text, size = 8, b"", {}, None
    while True:
        assert at + 8 <= len(data), f"{path}: cut off before its end chunk"
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert len(body) == length and at + 12 + length <= len(data), f"{path}: chunk cut off"
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), f"{path}: bad CRC in {kind}"
        at += 12 + length
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        elif kind == b"tEXt":
            key, value = body.split(b"\0", 1)
            text[key.decode("latin-1")] = value.decode("latin-1")
        elif kind == b"IEND":
            assert at == len(data), f"{path}: bytes after its end"
            break
    width, height = size
    raw = zlib.decompress(idat)
    assert len(raw) > height * width, f"{path}: too little image data"
    return width, height, text


def read_table(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


NUMERIC = ["frequency_khz", "rssi_dbuv", "snr_db", "valid", "afc_railed", "pilot",
           "blend_percent", "multipath", "offset_khz"]


class ScanFilesTest(unittest.TestCase):

    def check_rows(self, rows):
        """Every row: its UTC time, numbers or nothing in the number columns, a hex PI or none."""
        for row in rows:
            self.assertEqual(list(row), ["time_utc"] + NUMERIC + ["pi", "ps"])
            read_at = datetime.datetime.fromisoformat(row["time_utc"].replace("Z", "+00:00"))
            self.assertEqual(read_at.utcoffset(), datetime.timedelta(0))
            for column in NUMERIC:
                value = row[column]
                if value != "":
                    float(value)  # raises on anything that is not a number
            if row["pi"]:
                self.assertRegex(row["pi"], r"^[0-9A-F]{4}$")

    def test_three_sweeps(self):
        """Three sweeps: the table's rows, three objects, a waterfall of three rows."""
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "three")
            status, said = run_scan(prefix, "--scan", "87.9M:88.1M:100k", "--scan-rds",
                                    "--scan-repeat", "3")
            self.assertEqual(status, 0, said)
            rows = read_table(prefix + ".csv")
            self.assertEqual(len(rows), 3 * 3)
            self.check_rows(rows)
            self.assertEqual([int(r["frequency_khz"]) for r in rows], [87900, 88000, 88100] * 3)
            station = rows[1]
            self.assertEqual((station["valid"], station["pi"], station["ps"]),
                             ("1", "1234", "SCAN ONE"))
            times = [r["time_utc"] for r in rows]
            self.assertEqual(times, sorted(times))

            with open(prefix + ".json", encoding="utf-8") as f:
                sweeps = json.load(f)
            self.assertEqual([s["sweep"] for s in sweeps], [1, 2, 3])
            for s in sweeps:
                self.assertEqual((s["band"], s["first_khz"], s["last_khz"], s["step_khz"]),
                                 ("FM", 87900, 88100, 100))
                self.assertEqual((s["channels"], s["channels_read"], s["stopped"]), (3, 3, None))
                self.assertTrue(s["program"].startswith("Tunavo "))
                self.assertLessEqual(s["started_utc"], s["ended_utc"])
            self.assertLessEqual(sweeps[0]["ended_utc"], sweeps[1]["started_utc"])

            self.assertEqual(read_png(prefix + ".png")[:2], (1400, 800))
            width, height, text = read_png(prefix + "-waterfall.png")
            self.assertEqual((text.get("Rows"), text.get("Sweeps")), ("3", "3"))
            self.assertIn("3 sweeps written", said)

    def test_sigterm_mid_repeat_leaves_whole_files(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "endless")
            process = subprocess.Popen(
                [TUNAVO, "--simulate", "--stations", STATIONS, "--scan", "88M:90M:100k",
                 "--scan-out", prefix, "--scan-repeat", "0"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), text=True)
            try:
                end = time.monotonic() + DEADLINE_S
                while time.monotonic() < end:
                    try:
                        with open(prefix + ".json", encoding="utf-8") as f:
                            if len(json.load(f)) >= 1:
                                break
                    except (OSError, ValueError):
                        pass
                    time.sleep(0.05)
                else:
                    self.fail("no sweep ended")
                # A sweep's object comes last: every other file holds the sweep already.
                self.assertGreaterEqual(len(read_table(prefix + ".csv")), 20)
                read_png(prefix + ".png")
                self.assertGreaterEqual(int(read_png(prefix + "-waterfall.png")[2]["Sweeps"]), 1)
                time.sleep(0.3)  # into the next sweep
                process.send_signal(signal.SIGTERM)
                said = process.communicate(timeout=DEADLINE_S)[1]
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            self.assertEqual(process.returncode, 0, said)
            with open(prefix + ".json", encoding="utf-8") as f:
                sweeps = json.load(f)
            self.assertGreaterEqual(len(sweeps), 1)
            rows = read_table(prefix + ".csv")
            self.check_rows(rows)
            self.assertEqual(len(rows), sum(s["channels_read"] for s in sweeps))
            last = sweeps[-1]
            if last["channels_read"] < last["channels"]:
                self.assertEqual(last["stopped"]["reason"], "interrupted")
                self.assertEqual(last["stopped"]["at_khz"], 88000 + 100 * last["channels_read"])
            self.assertEqual(read_png(prefix + ".png")[:2], (1400, 800))
            text = read_png(prefix + "-waterfall.png")[2]
            self.assertEqual(text.get("Sweeps"), str(len(sweeps)))

    def test_an_unwritable_prefix_names_the_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "taken.json"))
            cases = [
                (os.path.join(folder, "no-such-folder", "x"), "x.csv: No such file or directory"),
                (os.path.join(folder, "taken"), "taken.json: Is a directory"),
            ]
            for prefix, reason in cases:
                with self.subTest(prefix=prefix):
                    status, said = run_scan(prefix, "--scan", "fm", "--scan-repeat", "2")
                    self.assertEqual(status, 2, said)
                    self.assertIn("--scan-out: cannot write " + os.path.dirname(prefix), said)
                    self.assertIn(reason, said)
                    self.assertFalse(os.path.exists(os.path.join(folder, "taken.csv")))


if __name__ == "__main__":
    TUNAVO, STATIONS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
