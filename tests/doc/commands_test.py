#!/usr/bin/python3
"""The commands of the README and the manual (doc/*.md) that start the program run as written, on
the simulated board, without a window: each line of a fenced `sh` block whose command is `tunavo`
(after any VAR=value words).

A line without --simulate gets it (the simulated board stands in for the real one). So that runs
beside other tests take no port of theirs, --remote, --web and --xdr get a free port each, and a
line without --remote gets one too: the program is up once remote control answers. A line that
ends by itself (a scan, --version) must end with status 0 and leave the files it names; one that
runs until it is ended is ended with SIGTERM when it is up, and must then end with status 0, as
after closing the window. Each runs in a folder of its own where the source tree's doc/ is at
hand, as in a clone.

Usage: commands_test.py TUNAVO SOURCE_DIR
"""

import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import glob
import time

START_S = 120  # bounds for a failing run only: a passing one goes on as soon as it is up
END_S = 300    # a whole scan of the FM band with RDS, on the real-time simulated board
ENDS_BY_ITSELF = ("--scan", "--version", "--help", "--list-devices")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sh_commands(readme):
    """The lines of the fenced sh blocks, continuation lines joined, with their line numbers."""
    commands, block, pending, start = [], False, "", 0
    with open(readme, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.rstrip("\n")
            if line.startswith("```"):
                block = line.strip() == "```sh"
                continue
            if not block:
                continue
            if not pending:
                start = number
            if line.endswith("\\"):
                pending += line[:-1] + " "
                continue
            commands.append((start, pending + line))
            pending = ""
    return commands


def program_start(line):
    """(environment, arguments) when the line starts the program, else None."""
    words = shlex.split(line, comments=True)
    if words and words[-1] == "&":
        words.pop()
    environment = {}
    while words and re.match(r"[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        name, _, value = words.pop(0).partition("=")
        environment[name] = value
    if not words or words[0] != "tunavo" or any(w in ("|", ";", "&&", "&") for w in words):
        return None
    return environment, words[1:]


def with_own_ports(arguments):
    """The arguments with --simulate, and a free port for each server; the remote port."""
    arguments = list(arguments)
    if "--simulate" not in arguments:
        arguments.insert(0, "--simulate")
    remote_port = None
    for i, argument in enumerate(arguments):
        option = argument.partition("=")[0]
        if option in ("--remote", "--web", "--xdr"):
            port = free_port()
            arguments[i] = f"{option}={port}"
            if option == "--remote":
                remote_port = port
    if remote_port is None:
        remote_port = free_port()
        arguments.append(f"--remote={remote_port}")
    return arguments, remote_port


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"f\nq\n")
            s.shutdown(socket.SHUT_WR)
            data = b""
            while chunk := s.recv(4096):
                data += chunk
            return re.fullmatch(rb"\d+\n", data) is not None
    except OSError:
        return False


def run(tunavo, source_dir, where, line):
    """A fault found running the line, or None."""
    environment, arguments = program_start(line)
    env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", **environment}
    ends = any(a.partition("=")[0] in ENDS_BY_ITSELF for a in arguments)
    remote_port = None
    if not ends:
        arguments, remote_port = with_own_ports(arguments)
    elif "--simulate" not in arguments and "--scan" in arguments:
        arguments.insert(0, "--simulate")
    with tempfile.TemporaryDirectory(prefix="tunavo-readme-") as folder:
        os.symlink(os.path.join(source_dir, "doc"), os.path.join(folder, "doc"))
        log = open(os.path.join(folder, "log"), "w+")
        program = subprocess.Popen([tunavo, *arguments], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            if ends:
                status = program.wait(timeout=END_S)
            else:
                end = time.monotonic() + START_S
                while not answers(remote_port):
                    if program.poll() is not None or time.monotonic() > end:
                        break
                    time.sleep(0.1)
                if program.poll() is not None:
                    status = program.returncode
                    log.seek(0)
                    return f"{where}: {line}\n  ended before it was up (status {status}):\n" \
                           + log.read()
                program.send_signal(signal.SIGTERM)
                status = program.wait(timeout=START_S)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
            status = "none: it did not end"
        log.seek(0)
        said = log.read()
        if status != 0:
            return f"{where}: {line}\n  ran as {arguments}, status {status}:\n{said}"
        if "--scan-out" in arguments:
            prefix = arguments[arguments.index("--scan-out") + 1]
            for suffix in (".csv", ".json", ".png"):
                path = os.path.join(folder, prefix + suffix)
                if not os.path.exists(path) or os.path.getsize(path) == 0:
                    return f"{where}: {line}\n  wrote no {prefix + suffix}"
    print(f"{where}: ran: {line}")
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: commands_test.py TUNAVO SOURCE_DIR")
    tunavo, source_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    texts = ["README.md"] + sorted(os.path.relpath(path, source_dir)
                                   for path in glob.glob(os.path.join(source_dir, "doc", "*.md")))
    starts = [(f"{text}:{number}", line) for text in texts
              for number, line in sh_commands(os.path.join(source_dir, text))
              if program_start(line)]
    if not any(where.startswith("README.md:") for where, _ in starts):
        print("the README has no sh block that starts the program")
        return 1
    faults = [fault for where, line in starts
              if (fault := run(tunavo, source_dir, where, line))]
    for fault in faults:
        print(fault)
    print(f"{len(starts)} commands run, {len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
