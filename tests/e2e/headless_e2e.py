#!/usr/bin/env python3
"""End-to-end cases of kelvo2 run as a service runs it: --headless, under a name of
its own, without a display, without a session bus and without a keyring, its
passwords in a credentials folder made here (as systemd's LoadCredential= makes
one), its settings, state and runtime folders its own (as the unit's StateDirectory=
and RuntimeDirectory= give them). Against the demo portal and a demo box office.

    headless_e2e.py --bin BUILD/bin --out BUILD/e2e CASE

Not run inside tests/support/with-private-session: each case makes its own folders,
and the session bus the program sees is a socket of the case's own that accepts a
connection and never answers (a keyring asked there would wait for ever), so that
any attempt to reach a bus is seen.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo2_e2e as e2e  # noqa: E402
from kelvo2_e2e import Failure, check  # noqa: E402

# A service's standard error is the journal: every log line carries its priority.
JOURNAL_LINE = re.compile(
    r"^<([36])>\[(activité|erreur)\] (\d\d:\d\d:\d\d \d\d/\d\d/\d{4})? : (.*)$")
STOPPED = "arrêt : demande de fin reçue (SIGTERM)"
KEYRING_NOT_ASKED = "le trousseau n'est pas consulté"


class SilentBus:
    """A Unix socket that takes connections and never says a word: where a program
    would wait for a keyring's answer. Counts who connected."""

    def __init__(self, path):
        self.path, self.connections = path, 0
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(16)
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections += 1
            self.held.append(connection)

    def address(self):
        return f"unix:path={self.path}"

    def stop(self, grace_s=None):
        self.server.close()
        for connection in self.held:
            connection.close()
        return 0


def group_members(pgid):
    """The live processes of process group `pgid` (zombies aside)."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            members.append(int(entry))
    return members


class HeadlessProgram(e2e.Program):
    """kelvo2 --headless: its lines carry the journal's priorities, which are checked
    and taken off so that the driver's helpers read them as usual. Stopped as its
    unit stops it (KillMode=mixed): SIGTERM to the program alone, then whatever of its
    process group outlives it is killed; what did is kept in `left_behind`."""

    def __init__(self, argv, env):
        self.without_priority = []
        self.left_behind = []
        super().__init__(argv, env)

    def before_group_killed(self):
        # The engine's helpers end once the program has; a moment is theirs.
        deadline = time.monotonic() + 10
        while group_members(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.left_behind = group_members(self.proc.pid)

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self.changed:
                self.output.append(raw)
                self.raw.append(text)
                match = JOURNAL_LINE.match(text)
                if match:
                    kind, message = match.group(2), match.group(4)
                    if match.group(1) != ("6" if kind == "activité" else "3"):
                        self.without_priority.append(text)
                    self.lines.append((time.monotonic(), kind, message))
                    if kind == "activité" and message == "fait":
                        self.transfers_done += 1
                elif "[activité]" in text or "[erreur]" in text:
                    self.without_priority.append(text)
                self.changed.notify_all()


class Venue:
    """One venue as a service instance sees it: its name, its home and XDG folders,
    its runtime folder, its credentials folder (outside the case's folder, which is
    searched for the passwords), its portal and its box office."""

    def __init__(self, case, name, home=None, bus=None):
        self.case, self.name = case, name
        self.home = home or os.path.join(case.workdir, name)
        self.runtime = os.path.join(self.home, "run")
        for folder in (self.home, self.runtime):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.credentials = tempfile.mkdtemp(prefix=f"kelvo2-credentials-{name}-")
        case.cleanups.append(lambda: shutil.rmtree(self.credentials, ignore_errors=True))
        self.env = {k: v for k, v in case.env.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
        # No display, and a platform that would need one: --headless must choose.
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb",
                        CREDENTIALS_DIRECTORY=self.credentials,
                        DBUS_SESSION_BUS_ADDRESS=bus.address() if bus else "disabled:")

    def put_credentials(self, **secrets):
        for name, value in secrets.items():
            with open(os.path.join(self.credentials, name), "w", encoding="utf-8") as f:
                f.write(value + "\n")  # as `echo` writes it: the newline is dropped

    def settings(self, db, port):
        tool = self.case.tool("kelvo2-settings")
        base = f"http://127.0.0.1:{port}"
        for name, value in (("bdd", db), ("salle", self.case.expect["venue"]),
                            ("login", e2e.PORTAL_LOGIN), ("accueil", base + "/"),
                            ("liste", base + "/clientliste.htm")):
            result = subprocess.run([tool, "--name", self.name, "set", name, value],
                                        env=self.env, capture_output=True, timeout=60)
            check(result.returncode == 0, f"kelvo2-settings set {name}: {result.stderr!r}")

    def start(self, pause_s=None):
        env = dict(self.env)
        if pause_s is not None:
            env["KELVO_PAUSE_SECONDS"] = str(pause_s)
        program = HeadlessProgram([self.case.tool("kelvo2"), "--headless", "--name", self.name],
                                  env)
        self.case.children.append(program)
        return program

    def settings_file(self):
        return os.path.join(self.home, ".config", "Applications locales générées par AppWizard",
                            f"{self.name}.conf")

    def lock_file(self):
        return os.path.join(self.runtime, "kelvo2-instances", f"{self.name}.lock")

    def health(self, until=None, timeout_s=60):
        """The health file under the venue's name: as it stands, or once `until` holds
        of it (the file follows the log lines by a moment)."""
        path = os.path.join(self.home, ".local", "state", "kelvo2", f"{self.name}.json")
        deadline = time.monotonic() + timeout_s
        while True:
            record = None
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    record = json.load(f)  # replaced whole, never half written
            if record is not None and (until is None or until(record)):
                return record
            check(time.monotonic() < deadline,
                  f"health file at {path}: {record}" if record else f"no health file at {path}")
            time.sleep(0.2)

    def status(self):
        """`kelvo2-settings --name NAME status`, as the unit's user would run it."""
        return subprocess.run([self.case.tool("kelvo2-settings"), "--name", self.name, "status"],
                              env=self.env, capture_output=True, text=True, timeout=60)


def stop_headless(case, program):
    case.stop(program)  # status 0 and the last line after SIGTERM, no password anywhere
    check(not program.without_priority,
          "log lines without their journal priority: " + repr(program.without_priority[:3]))
    check(not program.left_behind,
          f"processes of the program left 10 s after it ended: {program.left_behind}")
    text = "\n".join(program.raw)
    # Neither the engine's complaint of a missing OpenGL context at start nor its
    # helpers' at a stop: noise in the journal at every start and stop of a service.
    for noise in ("WebEngineContext used before", "Failed to send GetTerminationStatus"):
        check(noise not in text, f"the engine wrote {noise!r}:\n{text}")
    for word in ("notification", "zone de notification", "systray", "tray"):
        check(word not in text.lower(), f"a headless run spoke of the desktop ({word}):\n{text}")


def open_case(case):
    case.cleanups = []
    bus = SilentBus(os.path.join(case.workdir, "bus"))
    case.children.append(bus)
    return bus


def case_headless_import(case):
    """One venue: every reservation imported from the credentials folder's
    passwords; no display, no bus reached; SIGTERM ends it with its line."""
    bus = open_case(case)
    case.create_database()
    case.start_portal()
    venue = Venue(case, "lyon", bus=bus)
    venue.put_credentials(mdp=e2e.PORTAL_PASSWORD, bddmdp=e2e.DATABASE_PASSWORD)
    venue.settings(case.db, case.port)
    program = venue.start()
    program.wait_for_done(1, 180)
    check(program.errors() == case.expected_errors(),
          "error lines:\n  " + "\n  ".join(program.errors()))
    case.check_database()
    check(os.path.isfile(venue.settings_file()), f"no settings at {venue.settings_file()}")
    check(os.path.isfile(venue.lock_file()), f"no lock at {venue.lock_file()}")
    health = venue.health()
    check(health["program"] == "lyon" and health["pid"] == program.proc.pid,
          f"health file: {health}")
    stop_headless(case, program)
    stopped = venue.health(until=lambda h: h["stopped"])
    check(stopped["stopped"]["line"] == "arrêt : demande de fin reçue (SIGTERM)",
          f"health file after SIGTERM: {stopped}")
    check(bus.connections == 0, f"the session bus was reached {bus.connections} times")


def case_headless_import_postgres(case):
    """One venue whose box office is a database on a PostgreSQL server the case starts:
    its password comes from the credentials folder alone; every reservation is
    imported once (a second start writes nothing new); neither password appears in
    the output, and the session bus is never reached."""
    bus = open_case(case)
    case.start_server()
    case.create_database()
    case.start_portal()
    venue = Venue(case, "lyon", bus=bus)
    venue.put_credentials(mdp=e2e.PORTAL_PASSWORD, bddmdp=e2e.DATABASE_PASSWORD)
    venue.settings(case.db, case.port)
    for run in (1, 2):
        program = venue.start()
        program.wait_for_done(1, 180)
        check(program.errors() == case.expected_errors(),
              f"run {run}: error lines:\n  " + "\n  ".join(program.errors()) +
              "\nexpected:\n  " + "\n  ".join(case.expected_errors()))
        stop_headless(case, program)  # neither password in its output
        case.check_database()
    check(bus.connections == 0, f"the session bus was reached {bus.connections} times")


def case_headless_two_venues(case):
    """Two named programs side by side as one user: each its own settings (one file
    each), its own lock, its own health file, its own portal and box office, each
    imported once."""
    bus = open_case(case)
    home = os.path.join(case.workdir, "kelvo2")
    venues = []
    for name in ("lyon", "nantes"):
        folder = os.path.join(case.workdir, name)
        os.makedirs(folder)
        sub = e2e.Case(case.bindir, case.outdir, folder)
        sub.children, sub.cleanups = case.children, case.cleanups
        sub.create_database()
        sub.start_portal()
        venue = Venue(sub, name, home=home, bus=bus)
        venue.put_credentials(mdp=e2e.PORTAL_PASSWORD, bddmdp=e2e.DATABASE_PASSWORD)
        venue.settings(sub.db, sub.port)
        venues.append((sub, venue))
    programs = [venue.start() for _, venue in venues]
    for (sub, venue), program in zip(venues, programs):
        program.wait_for_done(1, 240)
        check(program.navigations()[0] == f"http://127.0.0.1:{sub.port}/",
              f"{venue.name} went to {program.navigations()[0]}: not its own settings")
        sub.check_database()
        check(os.path.isfile(venue.settings_file()), f"no settings at {venue.settings_file()}")
        check(os.path.isfile(venue.lock_file()), f"no lock at {venue.lock_file()}")
        health = venue.health(until=lambda h: h["last_transfer"])
        check(health["program"] == venue.name and health["pid"] == program.proc.pid and
              health["last_transfer"]["result"] == 0, f"{venue.name}'s health file: {health}")
        status = venue.status()
        check(status.returncode == 0 and venue.name in status.stdout and
              f"identifiants du service (CREDENTIALS_DIRECTORY={venue.credentials})"
              in status.stdout,
              f"kelvo2-settings --name {venue.name} status: {status.returncode} "
              f"{status.stdout}{status.stderr}")
    for program in programs:
        check(program.alive(), "a venue's program ended beside the other")
        stop_headless(case, program)
    check(bus.connections == 0, f"the session bus was reached {bus.connections} times")


def case_headless_missing_credential(case):
    """The portal password missing from the credentials folder: one line says so, the
    keyring is not asked, the program goes on (the portal refuses the empty login)
    and ends on SIGTERM as always."""
    bus = open_case(case)
    case.create_database()
    case.start_portal()
    venue = Venue(case, "brest", bus=bus)
    venue.put_credentials(bddmdp=e2e.DATABASE_PASSWORD)
    venue.settings(case.db, case.port)
    program = venue.start(pause_s=2)
    line = (f"erreur : identifiants du service (CREDENTIALS_DIRECTORY {venue.credentials}) : "
            f"mdp absent ; {KEYRING_NOT_ASKED}")
    program.wait_for(lambda: program.count("erreur", line) == 1, 120,
                     "the missing credential's line")
    # It carries on to the login, which types no password, and says so.
    program.wait_for(lambda: program.count("activité", "login...") >= 1, 120, "the login")
    check(program.count("erreur", "erreur : réglage mdp absent ou trousseau inaccessible") >= 1,
          "the login did not say that mdp is missing")
    stop_headless(case, program)
    check(program.count("erreur", line) == 1, "the missing credential was said more than once")
    check(bus.connections == 0, f"the session bus was reached {bus.connections} times")


CASES = {
    "headless_import": case_headless_import,
    "headless_import_postgres": case_headless_import_postgres,
    "headless_two_venues": case_headless_two_venues,
    "headless_missing_credential": case_headless_missing_credential,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of kelvo2 and the demo tools")
    parser.add_argument("--out", required=True, help="folder for the case's output")
    parser.add_argument("--verbose", action="store_true", help="print each run's log lines")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    e2e.VERBOSE = args.verbose
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=f"kelvo2-e2e-{args.case}-") as workdir:
        case = e2e.Case(os.path.abspath(args.bin), os.path.abspath(args.out), workdir)
        case.cleanups = []
        try:
            CASES[args.case](case)
        except Failure as failure:
            print(f"FAILED {args.case}: {failure}", file=sys.stderr)
            return 1
        finally:
            case.close()
            for cleanup in case.cleanups:
                cleanup()
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
