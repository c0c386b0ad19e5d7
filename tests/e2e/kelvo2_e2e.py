#!/usr/bin/env python3
"""End-to-end cases of the real kelvo2 program against the demo portal and a demo
box-office database, each in a folder of its own.

Run inside tests/support/with-private-session (own session bus, keyring and settings
folder):  kelvo2_e2e.py --bin BUILD/bin --out BUILD/e2e CASE
The program runs in the French locale, offscreen or (for the screenshot) under Xvfb.
Every wait is bounded; every process started here is stopped before the case ends.
"""

import argparse
import json
import os
import queue
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

LOCALE = "fr_FR.UTF-8"
PORTAL_LOGIN = "caisse"
# Non-ASCII on purpose: the password is typed into the page character by character.
PORTAL_PASSWORD = "clé-démo 7"
DATABASE_PASSWORD = "20240917"
LINE = re.compile(r"^\[(activité|erreur)\] (\d\d:\d\d:\d\d \d\d/\d\d/\d{4})? : (.*)$")
# The program's pause between two cycles, plus what a cycle takes.
CYCLE_PERIOD_S = 300


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Process:
    """A child in a process group of its own, so that it is stopped with its helpers."""

    def __init__(self, name, argv, env, stdin_text=None, capture=True, **kwargs):
        self.name = name
        self.proc = subprocess.Popen(
            argv, env=env, start_new_session=True,
            stdin=subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
            stderr=subprocess.PIPE if capture else subprocess.DEVNULL, **kwargs)
        if stdin_text is not None:
            self.proc.stdin.write(stdin_text.encode() + b"\n")
            self.proc.stdin.close()

    def alive(self):
        return self.proc.poll() is None

    def stop(self, grace_s=15):
        """SIGTERM, then SIGKILL to the whole group after `grace_s`; the exit status."""
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(grace_s)
            except subprocess.TimeoutExpired:
                print(f"{self.name}: no exit {grace_s} s after SIGTERM, killed", file=sys.stderr)
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # helpers left behind, if any
        except ProcessLookupError:
            pass
        return self.proc.wait()


class Program(Process):
    """kelvo2, its standard error read line by line as it comes."""

    def __init__(self, argv, env):
        super().__init__("kelvo2", argv, env)
        self.lines = []  # (monotonic time, kind, message) for the log lines
        self.raw = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.raw.append(text)
                match = LINE.match(text)
                if match:
                    self.lines.append((time.monotonic(), match.group(1), match.group(3)))
                self.changed.notify_all()

    def count(self, kind, message):
        with self.changed:
            return sum(1 for _, k, m in self.lines if k == kind and m == message)

    def wait_for(self, predicate, timeout_s, what):
        deadline = time.monotonic() + timeout_s
        with self.changed:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0 or not self.alive():
                    tail = "\n".join(self.raw[-30:])
                    state = "still running" if self.alive() else f"exited {self.proc.poll()}"
                    raise Failure(f"no {what} within {timeout_s} s (kelvo2 {state}); "
                                  f"its last lines:\n{tail}")
                self.changed.wait(min(left, 0.5))

    def wait_for_done(self, nth, timeout_s):
        self.wait_for(lambda: self.count("activité", "fait") >= nth, timeout_s,
                      f"transfer end number {nth} (\"fait\")")

    def errors(self):
        with self.changed:
            return [m for _, k, m in self.lines if k == "erreur"]

    def transfer_errors(self, nth):
        """The error lines between the nth "transfert vers la billeterie..." and its "fait"."""
        with self.changed:
            seen, out, inside = 0, [], False
            for _, kind, message in self.lines:
                if kind == "activité" and message == "transfert vers la billeterie...":
                    seen += 1
                    inside = seen == nth
                    out = [] if inside else out
                elif inside and kind == "activité" and message == "fait":
                    return out
                elif inside and kind == "erreur":
                    out.append(message)
            return out


class Case:
    def __init__(self, bindir, outdir, workdir, pages=3, per_page=8):
        self.bindir, self.outdir, self.workdir = bindir, outdir, workdir
        self.env = dict(os.environ, LANG=LOCALE, LC_ALL=LOCALE,
                        QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox", QT_QPA_PLATFORM="offscreen")
        self.env.pop("LANGUAGE", None)
        self.children = []
        self.db = os.path.join(workdir, "billetterie.db")
        self.access_log = os.path.join(workdir, "portail-acces.log")
        self.pages, self.per_page = pages, per_page
        self.expect = None
        self.port = None

    def tool(self, name):
        path = os.path.join(self.bindir, name)
        check(os.access(path, os.X_OK), f"{path} missing: build it first")
        return path

    def run_tool(self, argv, stdin_text=None):
        result = subprocess.run(argv, env=self.env, capture_output=True, timeout=60,
                                input=(stdin_text + "\n").encode() if stdin_text else None)
        check(result.returncode == 0,
              f"{' '.join(argv[:3])}... failed: {result.stderr.decode(errors='replace')}")

    def create_database(self):
        expect_path = os.path.join(self.workdir, "attendu.json")
        self.run_tool([self.tool("kelvo2-demo-db"), self.db, "--pages", str(self.pages),
                       "--per-page", str(self.per_page), "--expect", expect_path])
        with open(expect_path, encoding="utf-8") as f:
            self.expect = json.load(f)

    def start_portal(self, *faults):
        argv = [self.tool("kelvo2-demo-portal"), "--port", "0", "--login", PORTAL_LOGIN,
                "--pages", str(self.pages), "--per-page", str(self.per_page),
                "--access-log", self.access_log, *faults]
        portal = Process("kelvo2-demo-portal", argv, self.env, stdin_text=PORTAL_PASSWORD)
        self.children.append(portal)
        first = portal.proc.stdout.readline().decode()
        check(first.startswith("port "), f"the demo portal did not start: {first!r}")
        self.port = int(first.split()[1])
        threading.Thread(target=portal.proc.stdout.read, daemon=True).start()
        threading.Thread(target=portal.proc.stderr.read, daemon=True).start()

    def place_settings(self):
        settings = self.tool("kelvo2-settings")
        base = f"http://127.0.0.1:{self.port}"
        for name, value in (("bdd", self.db), ("salle", self.expect["venue"]),
                            ("login", PORTAL_LOGIN), ("accueil", base + "/"),
                            ("liste", base + "/clientliste.htm")):
            self.run_tool([settings, "set", name, value])
        self.run_tool([settings, "set-secret", "mdp"], PORTAL_PASSWORD)
        self.run_tool([settings, "set-secret", "bddmdp"], DATABASE_PASSWORD)

    def start_program(self, env=None):
        program = Program([self.tool("kelvo2")], env or self.env)
        self.children.append(program)
        return program

    def stop(self, program):
        status = program.stop()
        check(status == 0, f"kelvo2 ended with status {status} after SIGTERM")
        self.check_no_secret(program)

    def check_no_secret(self, program):
        """Neither password on the program's standard error, in the settings folder or
        in the case's folder (database, portal log), in any of its two encodings."""
        text = "\n".join(program.raw)
        for secret in (PORTAL_PASSWORD, DATABASE_PASSWORD):
            check(secret not in text, "a password appeared on kelvo2's standard error")
        secrets = {s.encode(e) for s in (PORTAL_PASSWORD, DATABASE_PASSWORD)
                   for e in ("utf-8", "cp1252")}
        for folder in (os.environ.get("XDG_CONFIG_HOME", ""), self.workdir):
            for parent, _, files in os.walk(folder) if folder else ():
                for name in files:
                    with open(os.path.join(parent, name), "rb") as f:
                        data = f.read()
                    check(not any(s in data for s in secrets),
                          f"a password is written in {os.path.join(parent, name)}")

    def close(self):
        for child in reversed(self.children):
            child.stop(grace_s=10)

    # What the box office holds, against what the import must leave in it.

    def expected_errors(self):
        return [r["error"] for r in self.expect["reservations"] if r["error"]]

    def database_problems(self):
        """Differences between the database and the expected end state; [] when equal."""
        counts = ",".join(f"numberprice{k}" for k in range(1, 15))
        con = sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=10)
        try:
            rows = con.execute(f"SELECT showid, firstname, lastname, date, {counts} "
                               "FROM reserve WHERE deleted = 0 ORDER BY id").fetchall()
            dirty = dict(con.execute("SELECT showid, dirty FROM show").fetchall())
        finally:
            con.close()
        key = lambda r: (r["showid"], r["firstname"], r["lastname"], r["date"],
                         *r["counts"])
        wanted = sorted(map(key, self.expect["existing_reserves"] +
                            [r["row"] for r in self.expect["reservations"] if r["row"]]))
        have = sorted(rows)
        problems = []
        for row in sorted(set(have) - set(wanted)) + [r for r in set(have) if have.count(r) > 1]:
            problems.append(f"unexpected reserve row {row}")
        for row in sorted(set(wanted) - set(have)):
            problems.append(f"missing reserve row {row}")
        for show in self.expect["shows"]:
            if dirty.get(show["showid"]) != show["dirty_after"]:
                problems.append(f"show {show['showid']}: dirty {dirty.get(show['showid'])}, "
                                f"expected {show['dirty_after']}")
        return problems

    def check_database(self):
        problems = self.database_problems()
        check(not problems, "the box-office database differs:\n" + "\n".join(problems))

    def list_requests(self):
        with open(self.access_log, encoding="utf-8") as f:
            return [line.split()[1:4] for line in f if "/clientliste.htm" in line]


def wait_until_imported(case, program, max_transfers, timeout_s):
    """Waits transfer after transfer until the database holds everything; the count."""
    for nth in range(1, max_transfers + 1):
        program.wait_for_done(nth, timeout_s)
        if not case.database_problems():
            return nth
    case.check_database()
    return max_transfers


# The cases.

def case_whole_cycle(case):
    """One cycle from the login to "fait", under Xvfb for a screenshot of the window."""
    case.create_database()
    case.start_portal()
    case.place_settings()
    xvfb, display = start_xvfb(case)
    env = dict(case.env, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    program = case.start_program(env)
    program.wait_for_done(1, 180)

    check(program.transfer_errors(1) == case.expected_errors(),
          "error lines of the transfer:\n  " + "\n  ".join(program.transfer_errors(1)) +
          "\nexpected:\n  " + "\n  ".join(case.expected_errors()))
    check(program.errors() == case.expected_errors(),
          "error lines outside the transfer: " + repr(program.errors()))
    case.check_database()
    base = f"http://127.0.0.1:{case.port}/clientliste.htm"
    pages = [base] + [f"{base}?CLpg={n}" for n in range(1, case.pages + 1)]
    navigations = [m[len("navigation vers "):-len(", attente résultats...")]
                   for _, k, m in program.lines if m.startswith("navigation vers ")]
    check(navigations[1:] == pages, f"list pages requested: {navigations[1:]}")
    check([r[2] for r in case.list_requests()] == ["200"] * len(pages),
          f"portal answers: {case.list_requests()}")

    shot = os.path.join(case.outdir, "kelvo2-main-window.png")
    for attempt in range(5):  # the panes may still be repainting
        time.sleep(1)
        try:
            check_screenshot(display, shot, case.env)
            break
        except Failure:
            if attempt == 4:
                raise
    print(f"screenshot: {shot}")
    case.stop(program)
    xvfb.stop()


def case_second_run(case):
    """A second start of the program imports nothing new."""
    case.create_database()
    case.start_portal()
    case.place_settings()
    first = case.start_program()
    first.wait_for_done(1, 180)
    case.stop(first)
    case.check_database()
    second = case.start_program()
    second.wait_for_done(1, 180)
    case.stop(second)
    case.check_database()
    check(second.transfer_errors(1) == case.expected_errors(),
          f"second run's error lines: {second.transfer_errors(1)}")


def case_logout_middle(case):
    """The portal ends the session after two list pages, once: the program logs in
    again by itself and everything ends up in the database exactly once."""
    case.create_database()
    case.start_portal("--logout-after", "2")
    case.place_settings()
    program = case.start_program()
    transfers = wait_until_imported(case, program, 2, CYCLE_PERIOD_S + 180)
    check(any(e.startswith("erreur : ") for e in program.errors()),
          "the lost session left no error line")
    check(program.count("activité", "login...") == 2, "expected exactly one new login")
    print(f"everything imported after transfer {transfers}")
    case.stop(program)
    case.check_database()


def case_refused_at_start(case):
    """The portal refuses connections for 5 s at start: the program's watchdog logs
    its line, logs in again and imports everything."""
    case.create_database()
    case.start_portal("--listen-after-ms", "5000")
    case.place_settings()
    program = case.start_program()
    program.wait_for(lambda: any(m.startswith("erreur : le portail ne répond pas")
                                 for _, k, m in program.lines if k == "erreur"),
                     120, "watchdog error line")
    transfers = wait_until_imported(case, program, 2, CYCLE_PERIOD_S + 180)
    print(f"everything imported after transfer {transfers}")
    case.stop(program)


CASES = {
    "whole_cycle": case_whole_cycle,
    "second_run": case_second_run,
    "logout_middle": case_logout_middle,
    "refused_at_start": case_refused_at_start,
}


# Xvfb and the screenshot.

def start_xvfb(case):
    read_end, write_end = os.pipe()
    xvfb = Process("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            "1280x800x24", "-nolisten", "tcp", "-br"],
                   case.env, capture=False, pass_fds=(write_end,))
    os.close(write_end)
    case.children.append(xvfb)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    check(number.strip().isdigit(), "Xvfb did not start")
    return xvfb, ":" + number.strip().decode()


def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def check_screenshot(display, path, env):
    """Saves the screen and checks that the window shows its panes with content: text
    in the tree, the activity pane and the browser, dark red text in the error pane."""
    subprocess.run(["import", "-display", display, "-window", "root", path],
                   env=env, check=True, timeout=60)
    ppm = subprocess.run(["convert", path, "ppm:-"], env=env, check=True, timeout=60,
                         capture_output=True).stdout
    width, height, pixels = read_ppm(ppm)
    pixel = lambda x, y: pixels[3 * (y * width + x):3 * (y * width + x) + 3]
    # The window is the part of the screen that is not the black root.
    lit = [(x, y) for y in range(0, height, 4) for x in range(0, width, 4)
           if max(pixel(x, y)) > 40]
    check(lit, "blank screenshot")
    left, right = min(x for x, _ in lit), max(x for x, _ in lit)
    top, bottom = min(y for _, y in lit), max(y for _, y in lit)
    check(right - left > 300 and bottom - top > 200, "no window on the screen")
    menu = 30  # the menu bar above the panes
    third_w = (right - left) // 3
    third_h = (bottom - top - menu) // 3

    def count(x0, y0, x1, y1, test):
        return sum(1 for y in range(y0, y1, 2) for x in range(x0, x1, 2) if test(pixel(x, y)))

    dark = lambda p: max(p) < 110 and max(p) - min(p) < 40
    red = lambda p: p[0] > 90 and p[1] < 50 and p[2] < 50
    panes = {
        "tree": (left + 6, top + menu + 6, left + third_w - 6, top + menu + third_h - 6),
        "activity": (left + 6, top + menu + third_h + 6, left + third_w - 6,
                     top + menu + 2 * third_h - 6),
        "error": (left + 6, top + menu + 2 * third_h + 6, left + third_w - 6, bottom - 6),
        "browser": (left + third_w + 6, top + menu + 6, right - 6, bottom - 6),
    }
    found = {name: (count(*box, dark), count(*box, red)) for name, box in panes.items()}
    problems = [f"{name} pane shows no text" for name in ("tree", "activity", "browser")
                if found[name][0] < 20]
    if found["error"][1] < 20:
        problems.append("error pane shows no dark red text")
    check(not problems, f"screenshot {path}: " + ", ".join(problems) + f" (counts {found})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of kelvo2 and the demo tools")
    parser.add_argument("--out", required=True, help="folder for the screenshot")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    if not re.search(r"^fr_FR\.utf-?8$", available, re.I | re.M):
        print(f"locale {LOCALE} missing: run scripts/install-deps", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=f"kelvo2-e2e-{args.case}-") as workdir:
        case = Case(os.path.abspath(args.bin), os.path.abspath(args.out), workdir)
        try:
            CASES[args.case](case)
        except Failure as failure:
            print(f"FAILED {args.case}: {failure}", file=sys.stderr)
            return 1
        finally:
            case.close()
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
