#!/usr/bin/env python3
"""End-to-end cases of the real kelvo2 program against the demo portal and a demo
box-office database, each in a folder of its own.

Run inside tests/support/with-private-session (own session bus, keyring and settings
folder):  kelvo2_e2e.py --bin BUILD/bin --out BUILD/e2e CASE
The program runs in the French locale, offscreen or (for the screenshot) under Xvfb.
Every wait is bounded; every process started here is stopped before the case ends.
--verbose prints each run's log lines.

The portal-fault cases run the program twice against one portal whose fault strikes
once: the first run must recover by itself and import exactly what it read after its
last login; the second run, a fresh start, imports the rest, so that every reservation
to import ends up exactly once in the database.

The outage cases put pages the project did not design in front of the portal, in the
shapes real servers give them (nginx's 503 page, a static maintenance page, a redirect
to another origin, a self-signed certificate), or an address that cannot be reached:
the program must stay up, say what happened, type nothing where it must not, and
import every reservation once the fault ends. They run with a pause of a few seconds
(KELVO_PAUSE_SECONDS), which also shortens the login back-off to seconds.

The soak case runs the program for many cycles against a portal whose list grows and
whose session expires now and then.
"""

import argparse
import http.client
import http.server
import json
import os
import queue
import re
import signal
import socketserver
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

LOCALE = "fr_FR.UTF-8"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PSQL = "/usr/lib/postgresql/15/bin/psql"
PORTAL_LOGIN = "caisse"
# Non-ASCII on purpose: the password is typed into the page character by character.
PORTAL_PASSWORD = "clé-démo 7"
DATABASE_PASSWORD = "20240917"
LINE = re.compile(r"^\[(activité|erreur)\] (\d\d:\d\d:\d\d \d\d/\d\d/\d{4})? : (.*)$")
# How long the program waits for a page before it gives up and logs in again.
NAVIGATION_TIMEOUT_S = 60
ENDLESS_WALK = "erreur : 3 pages de suite sans liste de réservations, nouvelle connexion"
SESSION_LOST = "session du portail perdue pendant la pause, nouvelle connexion"
# The pause of the outage cases, in seconds; the login back-off then steps 1, 2, 5, 10
# and 30 times this many seconds.
PAUSE_S = 2
BACKOFF_STEPS = (1, 2, 5, 10, 30)
VERBOSE = False


def secret_forms(*secrets):
    """Every byte form in which a secret could leak: as the program holds it
    (Windows-1252), as UTF-8, and URL-encoded as a form posts it."""
    forms = set()
    for secret in secrets:
        for encoding in ("utf-8", "cp1252"):
            raw = secret.encode(encoding)
            forms |= {raw, urllib.parse.quote_plus(raw).encode(),
                      urllib.parse.quote(raw).encode()}
    return forms


SECRET_FORMS = secret_forms(PORTAL_PASSWORD, DATABASE_PASSWORD)


def private_folders():
    """The folders of tests/support/with-private-session: all of them when this runs
    inside it, else only the settings folder."""
    config = os.environ.get("XDG_CONFIG_HOME", "")
    root = os.path.dirname(config)
    if (os.path.basename(config) == "config" and
            os.path.basename(root).startswith("kelvo2-session.")):
        return [root]
    return [config] if config else []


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
            self.before_group_killed()
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # helpers left behind, if any
        except ProcessLookupError:
            pass
        return self.proc.wait()

    def before_group_killed(self):
        """Called by stop() once the process has had its SIGTERM and its grace time,
        before whatever is left of its group is killed."""


class Program(Process):
    """kelvo2, its standard error read line by line as it comes."""

    def __init__(self, argv, env):
        super().__init__("kelvo2", argv, env)
        self.lines = []  # (monotonic time, kind, message) for the log lines
        self.raw = []
        self.output = []  # every byte it wrote, standard error then standard output
        self.transfers_done = 0  # "fait" lines
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stdout_reader = threading.Thread(target=self._read_stdout, daemon=True)
        self.stdout_reader.start()

    def _read_stdout(self):
        data = self.proc.stdout.read()
        with self.changed:
            self.output.append(data)

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.output.append(raw)
                self.raw.append(text)
                match = LINE.match(text)
                if match:
                    self.lines.append((time.monotonic(), match.group(1), match.group(3)))
                    if match.group(1) == "activité" and match.group(3) == "fait":
                        self.transfers_done += 1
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
        self.wait_for(lambda: self.transfers_done >= nth, timeout_s,
                      f"transfer end number {nth} (\"fait\")")

    def errors(self):
        with self.changed:
            return [m for _, k, m in self.lines if k == "erreur"]

    def cycle_errors(self):
        """The error lines outside the transfers: the cycle's own."""
        with self.changed:
            out, inside = [], False
            for _, kind, message in self.lines:
                if kind == "activité" and message == "transfert vers la billeterie...":
                    inside = True
                elif kind == "activité" and (message == "fait" or message.startswith("attente ")):
                    inside = False
                elif kind == "erreur" and not inside:
                    out.append(message)
            return out

    def lines_of(self, kind, start=""):
        """(time, message) of the lines of `kind` whose message starts with `start`."""
        with self.changed:
            return [(t, m) for t, k, m in self.lines if k == kind and m.startswith(start)]

    def first(self, kind, message):
        """The monotonic time of the first such line, or None."""
        with self.changed:
            return next((t for t, k, m in self.lines if k == kind and m == message), None)

    def navigations(self):
        """The addresses of the "navigation vers ..." lines, in order."""
        with self.changed:
            return [m[len("navigation vers "):-len(", attente résultats...")]
                    for _, k, m in self.lines if k == "activité" and
                    m.startswith("navigation vers ")]

    def finish(self):
        """Waits for both output readers once the process has ended."""
        self.reader.join(10)
        self.stdout_reader.join(10)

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
        # The program's state folder (health file, unreadable pages) in the case's own.
        self.state = os.path.join(workdir, "etat")
        self.env = dict(os.environ, LANG=LOCALE, LC_ALL=LOCALE, XDG_STATE_HOME=self.state,
                        QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox", QT_QPA_PLATFORM="offscreen")
        self.env.pop("LANGUAGE", None)
        self.env.pop("NOTIFY_SOCKET", None)
        self.children = []
        self.db = os.path.join(workdir, "billetterie.db")
        self.server = None  # the folder of a PostgreSQL server holding the box office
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
                       "--per-page", str(self.per_page), "--expect", expect_path] +
                      (["--password-stdin"] if self.server else []),
                      DATABASE_PASSWORD if self.server else None)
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

    def place_settings(self, base=None, password=PORTAL_PASSWORD):
        """The settings of the demo portal (or of a server in front of it at `base`)."""
        base = base or f"http://127.0.0.1:{self.port}"
        for name, value in (("bdd", self.db), ("salle", self.expect["venue"]),
                            ("login", PORTAL_LOGIN), ("accueil", base + "/"),
                            ("liste", base + "/clientliste.htm")):
            self.set_setting(name, value)
        self.run_tool([self.tool("kelvo2-settings"), "set-secret", "mdp"], password)
        self.run_tool([self.tool("kelvo2-settings"), "set-secret", "bddmdp"], DATABASE_PASSWORD)

    def set_setting(self, name, value):
        self.run_tool([self.tool("kelvo2-settings"), "set", name, value])

    def start_program(self, env=None, pause_s=None):
        env = dict(env or self.env)
        if pause_s is not None:
            env["KELVO_PAUSE_SECONDS"] = str(pause_s)
        program = Program([self.tool("kelvo2")], env)
        self.children.append(program)
        return program

    def stop(self, program):
        check(program.alive(), f"kelvo2 ended by itself with status {program.proc.poll()}")
        status = program.stop()
        program.finish()
        if VERBOSE:
            print("\n".join(program.raw))
        check(status == 0, f"kelvo2 ended with status {status} after SIGTERM")
        last = program.lines[-1][2] if program.lines else ""
        check(last == "arrêt : demande de fin reçue (SIGTERM)", f"kelvo2's last line: {last!r}")
        with program.changed:
            output = b"".join(program.output)
        self.check_no_secret(output)

    def check_no_secret(self, output):
        """Neither password in the program's output (standard error, where every line
        of its panes goes too, and standard output), in the private session's folders
        (settings, data with the keyring's files, home) or in the case's folder
        (database, expected import, portal log)."""
        for secret in SECRET_FORMS:
            check(secret not in output, "a password appeared in kelvo2's output")
        for folder in private_folders() + [self.workdir]:
            for parent, _, files in os.walk(folder):
                for name in files:
                    path = os.path.join(parent, name)
                    if os.path.islink(path) or not os.path.isfile(path):
                        continue  # the session bus's and keyring's sockets
                    with open(path, "rb") as f:
                        data = f.read()
                    check(not any(s in data for s in SECRET_FORMS),
                          f"a password is written in {os.path.join(parent, name)}")

    def start_server(self):
        """A private PostgreSQL server in the case's folder (its files are searched for
        the passwords too), holding the box office instead of a SQLite file."""
        os.chmod(self.workdir, 0o711)  # the server runs as its own system user
        self.server = os.path.join(self.workdir, "pg")
        result = subprocess.run([os.path.join(REPO, "scripts", "private-postgres"), "start",
                                 self.server], input=(DATABASE_PASSWORD + "\n").encode(),
                                capture_output=True, timeout=120)
        check(result.returncode == 0, f"no PostgreSQL server: {result.stderr.decode()}")
        self.db = result.stdout.decode().strip()

    def rows(self, sql, types):
        """The rows of a query on the box office, each value converted by `types`."""
        if not self.server:
            con = sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=10)
            try:
                return con.execute(sql).fetchall()
            finally:
                con.close()
        result = subprocess.run([PSQL, "-X", "-A", "-t", "-F", "\x1f", "-R", "\x1e", self.db,
                                 "-c", sql], env=dict(self.env, PGPASSWORD=DATABASE_PASSWORD),
                                capture_output=True, timeout=60)
        check(result.returncode == 0, f"psql: {result.stderr.decode(errors='replace')}")
        records = [r for r in result.stdout.decode().rstrip("\n").split("\x1e") if r]
        return [tuple(t(v) for t, v in zip(types, r.split("\x1f"))) for r in records]

    def close(self):
        for child in reversed(self.children):
            child.stop(grace_s=10)
        if self.server:
            subprocess.run([os.path.join(REPO, "scripts", "private-postgres"), "stop",
                            self.server], timeout=120)

    # What the box office holds, against what the import must leave in it.

    def expected_errors(self, pages=None):
        """The transfer's error lines for the reservations of `pages` (all: None)."""
        return [r["error"] for r in self.expect["reservations"]
                if r["error"] and (pages is None or r["page"] in pages)]

    def database_problems(self, pages=None):
        """Differences between the database and what the import of the reservations
        of `pages` (all: None) leaves in it; [] when equal."""
        counts = ",".join(f"numberprice{k}" for k in range(1, 15))
        rows = self.rows(f"SELECT showid, firstname, lastname, date, {counts} "
                         "FROM reserve WHERE deleted = 0 ORDER BY id",
                         (int, str, str, float) + (int,) * 14)
        dirty = dict(self.rows("SELECT showid, dirty FROM show", (int, int)))
        key = lambda r: (r["showid"], r["firstname"], r["lastname"], r["date"],
                         *r["counts"])
        imported = [r["row"] for r in self.expect["reservations"]
                    if r["row"] and (pages is None or r["page"] in pages)]
        wanted = sorted(map(key, self.expect["existing_reserves"] + imported))
        have = sorted(rows)
        problems = []
        for row in sorted(set(have) - set(wanted)) + [r for r in set(have) if have.count(r) > 1]:
            problems.append(f"unexpected reserve row {row}")
        for row in sorted(set(wanted) - set(have)):
            problems.append(f"missing reserve row {row}")
        for show in self.expect["shows"]:
            added = sum(1 for row in imported if row["showid"] == show["showid"])
            # A 16-bit counter; all pages imported, it must be what kelvo2-demo-db says.
            after = (show["dirty"] + added + 32768) % 65536 - 32768
            check(pages is not None or after == show["dirty_after"],
                  f"show {show['showid']}: the expected import's dirty_after disagrees")
            if dirty.get(show["showid"]) != after:
                problems.append(f"show {show['showid']}: dirty {dirty.get(show['showid'])}, "
                                f"expected {after}")
        return problems

    def check_database(self, pages=None):
        problems = self.database_problems(pages)
        what = "every page" if pages is None else f"pages {sorted(pages)}"
        check(not problems, f"the box-office database differs from the import of {what}:\n" +
              "\n".join(problems))

    def list_address(self, page):
        base = f"http://127.0.0.1:{self.port}/clientliste.htm"
        return base if page == 0 else f"{base}?CLpg={page}"

    def list_requests(self):
        with open(self.access_log, encoding="utf-8") as f:
            return [line.split()[1:4] for line in f if "/clientliste.htm" in line]

    def login_posts(self):
        """The times (s since the epoch) of the login form's posts the portal received."""
        with open(self.access_log, encoding="utf-8") as f:
            return [int(line.split()[0]) / 1000 for line in f if " POST /login " in line]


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
    pages = [case.list_address(n) for n in range(case.pages + 1)]
    navigations = program.navigations()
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


def case_whole_cycle_postgres(case):
    """The box office on a PostgreSQL server: the first run imports every reservation
    to import, with the expected error lines; a second start writes nothing new."""
    case.start_server()
    case.create_database()
    case.start_portal()
    case.place_settings()
    for run in (1, 2):
        program = case.start_program()
        program.wait_for_done(1, 180)
        check(program.errors() == case.expected_errors(),
              f"run {run}: error lines:\n  " + "\n  ".join(program.errors()) +
              "\nexpected:\n  " + "\n  ".join(case.expected_errors()))
        case.stop(program)
        case.check_database()


class Fault:
    """A portal fault that strikes once, and what the first run makes of it."""

    def __init__(self, options, read, requested, cycle_errors=(), logins=1, pages=3,
                 per_page=8, first_timeout_s=120, retried=None, pause_s=None):
        self.options = options        # the portal's fault options
        self.read = read              # pages whose reservations the first transfer holds
        self.requested = requested    # list pages the first run asks for, in order
        self.cycle_errors = cycle_errors  # functions of the case: its own error lines
        self.logins, self.pages, self.per_page = logins, pages, per_page
        self.first_timeout_s = first_timeout_s
        # A function of the case: the error line of a failed login, followed by the
        # back-off; the home page is asked for again after each (their number varies).
        self.retried = retried
        self.pause_s = pause_s


def no_answer(address, at_login=False):
    return lambda case: (f"erreur : le portail ne répond pas{' au login' if at_login else ''}"
                         f" ({address(case)}), nouvelle tentative")


def home(case):
    return f"http://127.0.0.1:{case.port}/"


def backoff_text(n, pause_s=PAUSE_S):
    """The back-off after the nth failed login in a row, as the error lines say it."""
    seconds = pause_s * BACKOFF_STEPS[min(n, len(BACKOFF_STEPS)) - 1]
    return f"{seconds} seconde" + ("s" if seconds > 1 else "")


def check_backoff_lines(program, line, pause_s=PAUSE_S, what="first run"):
    """Every error line of the cycle is `line` followed by the back-off of the ladder,
    in order, and the next login waited that long; the number of lines."""
    errors = program.cycle_errors()
    expected = [f"{line}, nouvel essai dans {backoff_text(n, pause_s)}"
                for n in range(1, len(errors) + 1)]
    check(errors and errors == expected,
          f"{what}'s own error lines:\n  " + "\n  ".join(errors) + "\nexpected:\n  " +
          "\n  ".join(expected or [line]))
    failed = program.lines_of("erreur", line)
    retries = [t for t, m in program.lines_of("activité", "navigation vers ")][1:]
    for n, (t, _) in enumerate(failed, start=1):
        retry = next((r for r in retries if r > t), None)
        wait = pause_s * BACKOFF_STEPS[min(n, len(BACKOFF_STEPS)) - 1]
        check(retry is None or retry - t >= wait - 0.5,
              f"login {n + 1} came {retry - t:.1f} s after the failed one, not {wait} s")
    return len(errors)


# The first recovery of a cycle (a page without answer, three pages without a list)
# walks again from the first page: the first run imports every page. A failed login
# waits out its back-off before the home page is asked for again.
FAULTS = {
    # The portal answers one list page with a 500: a page without a list, skipped.
    "fail_page": Fault(["--fail-page", "1"], read=[0, 2], requested=[0, 1, 2, 3]),
    # One list page comes after 70 s: the watchdog gives up on it after 60 s.
    "slow_page": Fault(["--slow-page", "1", "--delay-ms", "70000"], read=[0, 1, 2],
                       requested=[0, 1, 0, 1, 2, 3], logins=2, first_timeout_s=240,
                       cycle_errors=[no_answer(lambda case: case.list_address(1))]),
    # The session ends after two list pages: every later page is the home page, and
    # the third of them in a row ends the walk with a new login.
    "logout_middle": Fault(["--logout-after", "2"], read=[0, 1, 2],
                           requested=[0, 1, 2, 3, 4, 0, 1, 2, 3],
                           logins=2, cycle_errors=[lambda case: ENDLESS_WALK]),
    # One maintenance page, without list header or end marker: skipped.
    "no_marker_page": Fault(["--no-marker-page", "1"], read=[0, 2], requested=[0, 1, 2, 3]),
    # Three of them in a row: the walk ends with a new login.
    "no_marker_run": Fault(["--no-marker-page", "1", "--no-marker-run", "3"], pages=5,
                           per_page=4, read=[0, 1, 2, 3, 4],
                           requested=[0, 1, 2, 3, 0, 1, 2, 3, 4, 5], logins=2,
                           cycle_errors=[lambda case: ENDLESS_WALK]),
    # Connections refused for 5 s at start: the home page is an error page, where
    # nothing is typed; the login waits out the back-off.
    "refused_at_start": Fault(
        ["--listen-after-ms", "5000"], read=[0, 1, 2], requested=[0, 1, 2, 3],
        pause_s=PAUSE_S, retried=lambda case: (
            f"erreur : la page d'accueil du portail n'a pas pu être chargée ({home(case)})")),
}


def run_fault_case(case, fault):
    case.pages, case.per_page = fault.pages, fault.per_page
    case.create_database()
    case.start_portal(*fault.options)
    case.place_settings()

    first = case.start_program(pause_s=fault.pause_s)
    first.wait_for_done(1, fault.first_timeout_s)
    retries = 0
    if fault.retried:
        retries = check_backoff_lines(first, fault.retried(case), fault.pause_s)
    expected = [error(case) for error in fault.cycle_errors]
    check(fault.retried or first.cycle_errors() == expected,
          f"first run's own error lines: {first.cycle_errors()}, expected {expected}")
    check(first.count("activité", "login...") == fault.logins,
          f"first run: {first.count('activité', 'login...')} logins, expected {fault.logins}")
    requested = [case.list_address(n) for n in fault.requested]
    check(first.navigations() == [home(case)] * (1 + retries) + requested,
          "first run's navigations:\n  " + "\n  ".join(first.navigations()))
    check(first.transfer_errors(1) == case.expected_errors(fault.read),
          f"first transfer's error lines: {first.transfer_errors(1)}")
    for message in expected:
        if message.startswith("erreur : le portail ne répond pas"):
            # Given up no sooner than the time-out after the navigation it waited for.
            address = message[message.index("(") + 1:message.rindex(")")]
            asked = first.first("activité", f"navigation vers {address}, attente résultats...")
            given_up = first.first("erreur", message)
            check(given_up - asked >= NAVIGATION_TIMEOUT_S - 1,
                  f"gave up on {address} after {given_up - asked:.1f} s")
    case.stop(first)
    case.check_database(set(fault.read))

    # The fault has struck: a fresh start reads every page and imports the rest.
    second = case.start_program()
    second.wait_for_done(1, 120)
    check(second.cycle_errors() == [], f"second run's own error lines: {second.cycle_errors()}")
    check(second.count("activité", "login...") == 1, "second run: more than one login")
    check(second.transfer_errors(1) == case.expected_errors(),
          f"second transfer's error lines: {second.transfer_errors(1)}")
    case.stop(second)
    case.check_database()


# Servers the project did not design, in the shapes real servers give their pages.

# nginx's own page while its upstream is down for maintenance (HTTP 503).
NGINX_503 = (b"<html>\r\n<head><title>503 Service Temporarily Unavailable</title></head>\r\n"
             b"<body>\r\n<center><h1>503 Service Temporarily Unavailable</h1></center>\r\n"
             b"<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n")

# Reports every key press the page sees to its server: what reaches a page that is not
# the portal's login form, where nothing may be typed.
KEY_SPY = (b"<script>document.addEventListener('keydown', function (e) {"
           b" new Image().src = '/touche?k=' + encodeURIComponent(e.key); }, true);</script>")

# A static maintenance page (HTTP 200), without any field; a search box would be as
# wrong a place for the login as any.
MAINTENANCE = (b"<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
               b"<title>Maintenance</title>" + KEY_SPY + b"</head><body>"
               b"<h1>Site en maintenance</h1><p>Nous revenons tr\xc3\xa8s vite.</p>"
               b"</body></html>")

# Another site's look-alike of the login form: four TABs reach a text field, a fifth a
# password field. Only its origin tells it from the portal.
LOOKALIKE = (b"<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
             b"<title>Espace professionnel</title>" + KEY_SPY + b"</head><body>"
             b"<a href=\"/a\">Accueil</a> <a href=\"/b\">Aide</a> <a href=\"/c\">Contact</a>"
             b"<form method=\"post\" action=\"/login\"><input type=\"text\" name=\"login\">"
             b"<input type=\"password\" name=\"password\"><button>Connexion</button></form>"
             b"</body></html>")


class FrontServer:
    """An HTTP(S) server on 127.0.0.1 in front of the demo portal. While its fault
    lasts it answers in its own way; otherwise it passes every request on to the portal.
    It records every request, and the keys its pages report."""

    def __init__(self, case, fault=None, fault_s=0, tls=None):
        self.portal_port, self.fault = case.port, fault
        self.fault_ends = time.monotonic() + fault_s
        self.requests, self.keys = [], []  # (monotonic time, method, path); key names
        self.lock = threading.Lock()
        self.foreign = None
        front = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                front.handle(self)

            def do_POST(self):
                front.handle(self)

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.base = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def faulty(self):
        return self.fault is not None and time.monotonic() < self.fault_ends

    def posts(self, until=None):
        with self.lock:
            return [r for r in self.requests if r[1] == "POST" and (until is None or r[0] < until)]

    def handle(self, request):
        length = int(request.headers.get("Content-Length") or 0)
        body = request.rfile.read(length) if length else None
        with self.lock:
            self.requests.append((time.monotonic(), request.command, request.path))
        if request.path.startswith("/touche?"):
            key = urllib.parse.parse_qs(urllib.parse.urlsplit(request.path).query).get("k", [""])
            with self.lock:
                self.keys.append(key[0])
            return self.answer(request, 204, {}, b"")
        if self.faulty():
            if self.fault == "nginx503":
                return self.answer(request, 503, {"Server": "nginx", "Content-Type": "text/html"},
                                   NGINX_503)
            if self.fault == "maintenance":
                return self.answer(request, 200, {"Content-Type": "text/html; charset=utf-8"},
                                   MAINTENANCE)
            if self.fault == "redirect" and request.path == "/":
                return self.answer(request, 302, {"Location": self.foreign.base + "/"}, b"")
            if self.fault == "lookalike":
                return self.answer(request, 200, {"Content-Type": "text/html; charset=utf-8"},
                                   LOOKALIKE)
        self.pass_on(request, body)

    def pass_on(self, request, body):
        connection = http.client.HTTPConnection("127.0.0.1", self.portal_port, timeout=30)
        headers = {name: value for name, value in request.headers.items()
                   if name.lower() in ("cookie", "content-type")}
        connection.request(request.command, request.path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        kept = {name: value for name, value in response.getheaders()
                if name.lower() in ("content-type", "location", "set-cookie")}
        connection.close()
        self.answer(request, response.status, kept, data)

    @staticmethod
    def answer(request, status, headers, data):
        request.send_response(status)
        for name, value in headers.items():
            request.send_header(name, value)
        request.send_header("Content-Length", str(len(data)))
        request.end_headers()
        request.wfile.write(data)

    def stop(self, grace_s=None):
        self.server.shutdown()
        self.server.server_close()


def self_signed_certificate(case):
    """A certificate for 127.0.0.1 that no authority signed; its key and file paths."""
    key, cert = os.path.join(case.workdir, "cle.pem"), os.path.join(case.workdir, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    return cert, key


class Outage:
    """A fault of the portal's home page that ends by itself after `fault_s` seconds
    (a front server), or once the box office puts the settings right (`fixed_by`)."""

    def __init__(self, error, front=None, fault_s=12, home=None, fixed_by=None):
        self.error = error        # function of (case, front): the error line's start
        self.front = front        # the front server's fault, if any
        self.fault_s = fault_s
        self.home = home          # function of (case, front): the home address to set
        self.fixed_by = fixed_by  # settings that end the fault: function of (case, front)


def portal_base(case):
    return f"http://127.0.0.1:{case.port}"


NOTHING_TYPED = ", rien n'a été saisi"
OUTAGES = {
    # nginx answers 503 with its own page for the first seconds.
    "outage_nginx_503": Outage(
        lambda case, front: (f"erreur : le portail a répondu 503 au lieu de sa page d'accueil "
                             f"({front.base}/)"), front="nginx503"),
    # The whole site shows a static page without any field.
    "outage_no_field": Outage(
        lambda case, front: (f"erreur : pas de champ identifiant à l'endroit attendu "
                             f"({front.base}/){NOTHING_TYPED}"), front="maintenance"),
    # The home page redirects to a look-alike login form on another origin.
    "outage_other_origin": Outage(
        lambda case, front: (f"erreur : la page affichée n'est pas celle du portail "
                             f"({front.foreign.base}/){NOTHING_TYPED}"), front="redirect"),
    # An address the engine refuses.
    "outage_refused_address": Outage(
        lambda case, front: ("erreur : la page d'accueil du portail n'a pas pu être chargée "
                             "(http://127.0.0.1:9/)"),
        home=lambda case, front: "http://127.0.0.1:9/",
        fixed_by=lambda case, front: {"accueil": portal_base(case) + "/"}),
    # A host that cannot be resolved.
    "outage_unknown_host": Outage(
        lambda case, front: ("erreur : la page d'accueil du portail n'a pas pu être chargée "
                             "(https://portail-kelvo.invalid/)"),
        home=lambda case, front: "https://portail-kelvo.invalid/",
        fixed_by=lambda case, front: {"accueil": portal_base(case) + "/"}),
    # The portal over https with a certificate no authority signed.
    "outage_self_signed": Outage(
        lambda case, front: (f"erreur : le certificat du portail n'est pas valide ({front.base}/)"
                             f", connexion refusée"), front="tls",
        fixed_by=lambda case, front: {"accueil": portal_base(case) + "/",
                                      "liste": portal_base(case) + "/clientliste.htm"}),
}


def run_outage_case(case, outage):
    try:
        _run_outage_case(case, outage)
    finally:
        if VERBOSE:
            for child in case.children:
                if isinstance(child, Program):
                    print("\n".join(child.raw))


def _run_outage_case(case, outage):
    case.create_database()
    case.start_portal()
    front = None
    if outage.front:
        tls = self_signed_certificate(case) if outage.front == "tls" else None
        front = FrontServer(case, None if tls else outage.front, outage.fault_s, tls)
        case.children.append(front)
        if outage.front == "redirect":
            # "localhost" and "127.0.0.1" are two origins.
            front.foreign = FrontServer(case, "lookalike", 3600)
            front.foreign.base = f"http://localhost:{front.foreign.port}"
            case.children.append(front.foreign)
    case.place_settings(front.base if front else None)
    if outage.home:
        case.set_setting("accueil", outage.home(case, front))

    program = case.start_program(pause_s=PAUSE_S)
    line = outage.error(case, front)
    if outage.fixed_by:
        # Two failed logins, then the box office puts the settings right.
        program.wait_for(lambda: len(program.lines_of("erreur", line)) >= 2, 60,
                         "two failed logins")
        for name, value in outage.fixed_by(case, front).items():
            case.set_setting(name, value)
    program.wait_for_done(1, 180)
    check(program.alive(), "kelvo2 stopped")
    check_backoff_lines(program, line, what="kelvo2")
    check(program.count("activité", "login...") == 1,
          f"{program.count('activité', 'login...')} logins: something was typed and posted")
    ended = (front.fault_ends if front and front.fault else
             program.lines_of("erreur", line)[-1][0])
    if front:
        # TABs only: the cycle's own before it asks the page for its focused field, and
        # the one the engine hands the page it leaves when the next page comes in.
        for server in (front, front.foreign):
            if server:
                check(server.posts(until=ended) == [] and
                      all(key == "Tab" for key in server.keys),
                      f"{server.base} got posts {server.posts(ended)}, keys {server.keys}")
    check(program.transfer_errors(1) == case.expected_errors(),
          f"the transfer's error lines: {program.transfer_errors(1)}")
    case.check_database()
    case.stop(program)


def case_refused_password(case):
    """The portal refuses the password (401): the logins back off; once the password is
    put right with kelvo2-settings, the next login imports everything."""
    case.create_database()
    case.start_portal()
    case.place_settings(password="mot de passe périmé")
    program = case.start_program(pause_s=PAUSE_S)
    refused = ("erreur : le portail n'a pas accepté la connexion (identifiant ou mot de passe ?)")
    program.wait_for(lambda: len(program.lines_of("erreur", refused)) >= 4, 120,
                     "four refused logins")
    case.run_tool([case.tool("kelvo2-settings"), "set-secret", "mdp"], PORTAL_PASSWORD)
    program.wait_for_done(1, 120)
    check(program.alive(), "kelvo2 stopped")
    attempts = check_backoff_lines(program, refused, what="kelvo2")
    posts = case.login_posts()
    check(len(posts) == attempts + 1, f"{len(posts)} login posts for {attempts} refusals")
    # The posts come further and further apart: 1, 2, 5, 10 times the pause.
    gaps = [b - a for a, b in zip(posts, posts[1:])]
    for n, gap in enumerate(gaps[:4], start=1):
        wanted = PAUSE_S * BACKOFF_STEPS[n - 1]
        check(gap >= wanted - 0.5, f"login post {n + 1} came {gap:.1f} s after the one before, "
                                   f"not {wanted} s")
    first_20 = [t for t in posts if t - posts[0] < 20 * PAUSE_S]
    check(len(first_20) <= 5, f"{len(first_20)} login posts in 20 pause lengths")
    check(program.transfer_errors(1) == case.expected_errors(),
          f"the transfer's error lines: {program.transfer_errors(1)}")
    case.check_database()
    case.stop(program)


def case_session_lost_in_pause(case):
    """The portal drops the session during the pause: the next cycle logs in again at
    once, walks from the first page, and nothing is imported twice."""
    case.create_database()
    case.start_portal("--drop-every-walks", "1", "--fault-times", "1")
    case.place_settings()
    program = case.start_program(pause_s=PAUSE_S)
    program.wait_for_done(2, 120)
    check(program.alive(), "kelvo2 stopped")
    check(program.count("activité", SESSION_LOST) == 1,
          f"{program.count('activité', SESSION_LOST)} lines saying the session was lost")
    check(program.count("activité", "login...") == 2, "not one login more")
    check(program.cycle_errors() == [], f"its own error lines: {program.cycle_errors()}")
    pages = [case.list_address(n) for n in range(case.pages + 1)]
    navigations = program.navigations()
    check(navigations[:1 + 2 * len(pages) + 1] ==
          [home(case)] + pages + [case.list_address(0)] + pages,
          "navigations:\n  " + "\n  ".join(navigations))
    check(program.transfer_errors(2) == case.expected_errors(),
          f"the second transfer's error lines: {program.transfer_errors(2)}")
    case.check_database()
    case.stop(program)


# Portals that never say "Aucune commande", or that change their presentation.

REPEATED = ("erreur : la page {} de la liste répète la précédente, fin du parcours sans "
            "« Aucune commande »")


def case_repeat_last(case):
    """A portal that answers every page number past its last page with its last page:
    each walk ends at the first repeated page and transfers what it read; the error
    line is written once, later walks say it in the activity log."""
    case.create_database()
    case.start_portal("--repeat-last")
    case.place_settings()
    program = case.start_program(pause_s=PAUSE_S)
    program.wait_for_done(3, 180)
    line = REPEATED.format(case.pages)
    check(program.cycle_errors() == [line], f"its own error lines: {program.cycle_errors()}")
    check(program.count("activité", line) >= 2, "later walks do not say how they ended")
    pages = [case.list_address(n) for n in range(case.pages + 1)]
    check(program.navigations()[1:1 + len(pages)] == pages,
          "navigations:\n  " + "\n  ".join(program.navigations()))
    check(program.transfer_errors(3) == case.expected_errors(),
          f"the third transfer's error lines: {program.transfer_errors(3)}")
    case.check_database()
    case.stop(program)


class NotificationSpy:
    """The desktop notifications the program sends on its session bus, as dbus-monitor
    sees the calls (no notification server needs to answer them)."""

    def __init__(self, case):
        self.process = Process("dbus-monitor", [
            "dbus-monitor", "--session",
            "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            case.env)
        case.children.append(self.process)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self.process.proc.stderr.read, daemon=True).start()
        time.sleep(1)  # the match rule is in place

    def _read(self):
        for raw in self.process.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace"))

    def count(self, text):
        """The calls whose arguments hold `text`."""
        calls, current = [], None
        for line in list(self.lines):
            if "member=Notify" in line:
                current = []
                calls.append(current)
            elif current is not None:
                current.append(line)
        return sum(1 for call in calls if text in "".join(call))


def case_reworded_list(case):
    """After a walk, the portal words each reservation otherwise: the error line once,
    one notification, the unreadable pages kept in the state folder, where
    kelvo2-extract reads them as the program did; what was imported stays once."""
    case.create_database()
    case.start_portal("--reword-after", "1")
    case.place_settings()
    spy = NotificationSpy(case)
    program = case.start_program(pause_s=PAUSE_S)
    program.wait_for_done(4, 180)
    kept = os.path.join(case.state, "kelvo2", "kelvo2-page-0.txt")
    told = ("erreur : la page 0 de la liste ne donne aucune réservation lisible, le portail a "
            f"peut-être changé de présentation, texte gardé dans {kept}")
    check(program.cycle_errors() == [told], f"its own error lines: {program.cycle_errors()}")
    check(program.count("activité", told) >= 2, "later walks do not say it")
    check(spy.count("aucune réservation lisible") == 1,
          f"{spy.count('aucune réservation lisible')} notifications of the unreadable list")
    folder = os.path.dirname(kept)
    check(os.stat(folder).st_mode & 0o777 == 0o700, "the state folder is not the user's alone")
    names = sorted(os.listdir(folder))
    pages = [f"kelvo2-page-{n}.txt" for n in range(case.pages)]
    check(all(name in names for name in pages), f"the state folder holds {names}")
    with open(kept, "rb") as f:
        text = f.read()
    check(os.stat(kept).st_mode & 0o777 == 0o600, "a kept page is not the user's alone")
    check(b"Heure R\xe9sa \r\n" in text and b"Commande n\xb0 " in text and b"\n\n" not in
          text.replace(b"\r\n", b""), "the kept page is not the text the parser received")
    extract = subprocess.run([case.tool("kelvo2-extract"), kept], env=case.env,
                             capture_output=True, timeout=60)
    check(extract.returncode == 0 and extract.stdout == b"",
          f"kelvo2-extract on the kept page: {extract.returncode} {extract.stdout[:200]!r}")
    case.check_database()
    case.stop(program)


def case_page_dialogs(case):
    """A list page calls alert() and confirm() as it loads: both are answered at once,
    each told in one activity line, and the walk goes on to its end."""
    case.create_database()
    case.start_portal("--dialogs-page", "1")
    case.place_settings()
    program = case.start_program()
    program.wait_for_done(1, 180)
    alert = ("le portail affiche une alerte, fermée : « Maintenance prévue ce soir de 22 h à "
             "23 h. »")
    confirm = ("le portail demande une confirmation, réponse : non : « Voulez-vous recevoir "
               "notre lettre ? »")
    check(program.count("activité", alert) == 1 and program.count("activité", confirm) == 1,
          "activity lines: " + repr([m for _, m in program.lines_of("activité", "le portail")]))
    check(program.errors() == case.expected_errors(), f"error lines: {program.errors()}")
    case.check_database()
    case.stop(program)


class NotifySocket:
    """A datagram socket standing for systemd's: the messages the program sends it."""

    def __init__(self, case):
        import socket
        self.path = os.path.join(case.workdir, "notify.sock")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.settimeout(0.2)
        self.messages = []
        self.running = True
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while self.running:
            try:
                data = self.socket.recv(65536)
            except OSError:
                continue
            self.messages.extend(data.decode("utf-8", "replace").split("\n"))

    def stop(self):
        self.running = False


class MonitorServer:
    """An HTTP server standing for a hosted cron monitor: the paths requested."""

    def __init__(self):
        self.paths = []
        monitor = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                monitor.paths.append((self.path, self.headers.get("Cookie")))
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.send_header("Set-Cookie", "suivi=1")
                self.end_headers()
                self.wfile.write(b"OK")

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def settings_status(case):
    result = subprocess.run([case.tool("kelvo2-settings"), "status"], env=case.env,
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode()


def case_health(case):
    """Health for monitors outside: under a service manager (a socket the case owns) the
    program says it is ready, its status and that it is alive; its health file tells
    the last walk and transfer; kelvo2-settings status says fresh, then stopped, then
    that there is no file; the monitor's address is requested once after the walks of
    one minute, without a cookie."""
    case.create_database()
    case.start_portal()
    case.place_settings()
    monitor = MonitorServer()
    case.set_setting("surveillance", monitor.base + "/ping/abc")
    status, _ = settings_status(case)
    check(status == 4, f"status before any run: {status}")
    notify = NotifySocket(case)
    env = dict(case.env, NOTIFY_SOCKET=notify.path)
    program = case.start_program(env, pause_s=PAUSE_S)
    program.wait_for_done(2, 180)
    status, text = settings_status(case)
    check(status == 0 and "état : à jour" in text, f"status while running: {status}\n{text}")
    time.sleep(1)
    messages = list(notify.messages)
    check("READY=1" in messages, f"no READY=1 among {messages[:10]}")
    check("WATCHDOG=1" in messages, "no WATCHDOG=1")
    check(any(m.startswith("STATUS=") and m.endswith(" : fait") for m in messages),
          f"no STATUS= with the activity lines: {[m for m in messages if 'STATUS' in m][:10]}")
    health_path = os.path.join(case.state, "kelvo2", "kelvo2.json")
    with open(health_path, encoding="utf-8") as f:
        health = json.load(f)
    check(os.stat(health_path).st_mode & 0o777 == 0o600, "the health file is not the user's alone")
    imported = sum(1 for r in case.expect["reservations"] if r["row"])
    check(health["pid"] == program.proc.pid and health["pause_seconds"] == PAUSE_S and
          health["last_walk"] and health["failed_cycles"] == 0 and health["problem"] is None and
          health["stopped"] is None and health["last_transfer"]["result"] == 0 and
          health["last_transfer"]["reservations"] == case.pages * case.per_page,
          f"health file: {health}")
    check(imported > 0, "the demo imports nothing")
    check(monitor.paths == [("/ping/abc", None)], f"monitor requests: {monitor.paths}")
    case.stop(program)
    with open(health_path, encoding="utf-8") as f:
        health = json.load(f)
    check(health["stopped"] and health["stopped"]["line"] ==
          "arrêt : demande de fin reçue (SIGTERM)", f"health file once stopped: {health}")
    status, text = settings_status(case)
    check(status == 1 and "arrêté" in text, f"status once stopped: {status}\n{text}")
    notify.stop()


# Weeks of running, compressed: many cycles with a pause of a second.

def process_family(root):
    """The pid `root` and all its descendants (the browser engine's processes)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            parents[int(entry)] = int(stat[stat.rindex(b")") + 2:].split()[1])
    family, frontier = [root], [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        family += children
        frontier += children
    return family


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next((int(line.split()[1]) for line in f if line.startswith("Pss:")), 0)
    except OSError:
        return 0


def process_kind(pid):
    """kelvo2, or the browser engine process's type (renderer, gpu-process, zygote...)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().decode(errors="replace").replace("\0", " ").split()
    except OSError:
        return "?"
    if not words:
        return "?"
    kind = next((w[len("--type="):] for w in words if w.startswith("--type=")), None)
    return kind or os.path.basename(words[0])


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def thread_count(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))


# The soak's figures may grow this much past their value at cycle 10.
FD_MARGIN, THREAD_MARGIN = 8, 4
SOAK_CYCLES = 100


def case_soak(case, cycles=None, report=None):
    """kelvo2 for `cycles` cycles (a pause of 1 s) against a portal whose list grows by
    one reservation at the top at each walk and whose session expires at every seventh
    walk: every reservation is imported exactly once, the process stays up, its open
    files and threads do not grow. With `report`, one JSON line per cycle: the PSS of
    kelvo2 and all its browser processes, its open files and threads."""
    cycles = cycles or SOAK_CYCLES
    case.pages, case.per_page = 3, 8
    case.create_database()
    case.start_portal("--grow-from", "4", "--drop-every-walks", "7", "--fault-times", "0")
    case.place_settings()
    program = case.start_program(pause_s=1)
    pid = program.proc.pid
    samples = []
    out = open(report, "w", encoding="utf-8") if report else None
    try:
        began = time.monotonic()
        for n in range(1, cycles + 1):
            program.wait_for_done(n, 120)
            sample = {"cycle": n, "s": round(time.monotonic() - began, 1),
                      "fds": open_fds(pid), "threads": thread_count(pid)}
            if out:
                family = process_family(pid)
                parts = {}
                for member in family:
                    kind = process_kind(member)
                    parts[kind] = parts.get(kind, 0) + pss_kib(member)
                sample["pss_kib"] = sum(parts.values())
                sample["pss_parts_kib"] = parts
                sample["processes"] = len(family)
                out.write(json.dumps(sample) + "\n")
                out.flush()
            samples.append(sample)
            with program.changed:  # the lines of past cycles are no longer needed
                if len(program.raw) > 4000:
                    del program.raw[:2000]
    finally:
        if out:
            out.close()
    check(program.alive(), "kelvo2 stopped")
    at_10, last = samples[min(9, len(samples) - 1)], samples[-1]
    check(last["fds"] <= at_10["fds"] + FD_MARGIN,
          f"open files: {at_10['fds']} at cycle 10, {last['fds']} at cycle {cycles}")
    check(last["threads"] <= at_10["threads"] + THREAD_MARGIN,
          f"threads: {at_10['threads']} at cycle 10, {last['threads']} at cycle {cycles}")
    lost = program.count("activité", SESSION_LOST)
    check(lost >= cycles // 10, f"the session was lost {lost} times only")
    check(program.count("activité", "login...") == 1 + lost,
          f"{program.count('activité', 'login...')} logins for {lost} lost sessions")
    check(program.cycle_errors() == [], f"its own error lines: {program.cycle_errors()[:5]}")
    check(program.transfer_errors(cycles) == case.expected_errors(),
          f"the last transfer's error lines: {program.transfer_errors(cycles)}")
    case.check_database()
    print(f"soak: {cycles} cycles in {last['s']:.0f} s, {lost} lost sessions; open files "
          f"{at_10['fds']} at cycle 10, {last['fds']} at the end; threads "
          f"{at_10['threads']}, {last['threads']}")
    case.stop(program)


def case_secret_check(case):
    """The password check itself finds a password wherever it is planted."""
    check(len(private_folders()) == 1 and os.environ.get("XDG_DATA_HOME", "").startswith(
        private_folders()[0]), "run inside tests/support/with-private-session")
    clean = "[activité] 10:00:00 01/01/2030 : login...\n".encode("cp1252")
    case.check_no_secret(clean)
    portal, database = PORTAL_PASSWORD, DATABASE_PASSWORD
    plants = [  # where, what
        ("output", f"[erreur] 10:00:00 01/01/2030 : {portal}\n".encode("utf-8")),
        ("output", f"[activité] : {portal}".encode("cp1252")),
        ("output", database.encode()),
        ("workdir", b"SQLite format 3\0" + portal.encode("cp1252") + b"\0"),
        ("workdir", urllib.parse.urlencode({"password": portal}).encode()),
        ("config", f"[kelvo]\nbddmdp={database}\n".encode()),
        ("config", f"mdp={urllib.parse.quote(portal.encode('cp1252'))}".encode()),
        ("data", f"<input value=\"{portal}\">".encode("utf-8")),
    ]
    folders = {"workdir": case.workdir, "config": os.environ["XDG_CONFIG_HOME"],
               "data": os.environ.get("XDG_DATA_HOME")}
    for where, data in plants:
        folder = folders.get(where)
        planted = os.path.join(folder, "sous-dossier", "planté") if folder else None
        if planted:
            os.makedirs(os.path.dirname(planted), exist_ok=True)
            with open(planted, "wb") as f:
                f.write(data)
        try:
            case.check_no_secret(clean + data if where == "output" else clean)
        except Failure:
            pass
        else:
            raise Failure(f"a password planted in {where} ({data!r}) went unnoticed")
        finally:
            if planted:
                os.remove(planted)
    case.check_no_secret(clean)  # nothing left behind


def case_c_locale(case):
    """The program as a service often runs it, in C.UTF-8, whose dates are month/day/year:
    every booking date is still read day/month/year. The database lies in a folder whose
    name holds what the settings file quotes or escapes, so the program opens it only if
    it reads the setting back exactly."""
    folder = os.path.join(case.workdir, 'Billetterie, côté "jardin"; salle = 2 \\ bis ')
    os.makedirs(folder)
    case.db = os.path.join(folder, "billetterie.db")
    case.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    case.create_database()
    case.start_portal()
    case.place_settings()
    program = case.start_program()
    program.wait_for_done(1, 180)
    check(program.errors() == case.expected_errors(), f"error lines: {program.errors()}")
    case.check_database()
    case.stop(program)


def clipboard_dump(case, env):
    """What the clipboard and the primary selection hold, as a third program reads them."""
    result = subprocess.run([clipboard_helper(case), "dump"], env=env, capture_output=True,
                            timeout=60, check=True)
    return json.loads(result.stdout)


def clipboard_helper(case):
    path = os.path.join(os.path.dirname(case.bindir), "tests", "clipboard_owner")
    check(os.access(path, os.X_OK), f"{path} missing: build it first")
    return path


def case_foreign_clipboard(case):
    """On a display shared with the staff's program, which holds the clipboard and the
    primary selection: the program reads every page without ever taking either of them
    from that program, which holds them, in all its formats, throughout the cycle."""
    case.create_database()
    case.start_portal()
    case.place_settings()
    xvfb, display = start_xvfb(case)
    env = dict(case.env, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    owner = Process("clipboard_owner", [clipboard_helper(case), "own"], env)
    case.children.append(owner)
    check(owner.proc.stdout.readline().strip() == b"ready", "the other program did not start")
    before = clipboard_dump(case, env)
    check(before["clipboard"].get("application/x-billetterie") and before["selection"],
          f"the other program's data is not on the display: {before}")

    program = case.start_program(env)
    program.wait_for_done(1, 180)
    check(program.errors() == case.expected_errors(), f"error lines: {program.errors()}")
    case.check_database()
    after = clipboard_dump(case, env)
    check(after == before,
          f"the clipboard changed:\n  before {before}\n  after  {after}")
    case.stop(program)
    owner.stop()
    said = owner.proc.stdout.read().decode()
    check("lost" not in said, f"the other program lost what it held: {said!r}")
    xvfb.stop()


CASES = {
    "c_locale": case_c_locale,
    "foreign_clipboard": case_foreign_clipboard,
    "whole_cycle": case_whole_cycle,
    "second_run": case_second_run,
    "whole_cycle_postgres": case_whole_cycle_postgres,
    "secret_check": case_secret_check,
    **{name: (lambda case, fault=fault: run_fault_case(case, fault))
       for name, fault in FAULTS.items()},
    **{name: (lambda case, outage=outage: run_outage_case(case, outage))
       for name, outage in OUTAGES.items()},
    "refused_password": case_refused_password,
    "soak": case_soak,
    "session_lost_in_pause": case_session_lost_in_pause,
    "repeat_last": case_repeat_last,
    "reworded_list": case_reworded_list,
    "page_dialogs": case_page_dialogs,
    "health": case_health,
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
    parser.add_argument("--verbose", action="store_true", help="print each run's log lines")
    parser.add_argument("--cycles", type=int, help=f"soak: cycles (default {SOAK_CYCLES})")
    parser.add_argument("--report", help="soak: a JSON line per cycle into this file")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    global VERBOSE
    VERBOSE = args.verbose
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    if not re.search(r"^fr_FR\.utf-?8$", available, re.I | re.M):
        print(f"locale {LOCALE} missing: run scripts/install-deps", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=f"kelvo2-e2e-{args.case}-") as workdir:
        case = Case(os.path.abspath(args.bin), os.path.abspath(args.out), workdir)
        try:
            if args.case == "soak":
                case_soak(case, args.cycles, args.report)
            else:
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
