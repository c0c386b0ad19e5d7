#!/usr/bin/env python3
"""End-to-end cases of several counters on one box office, with the real kelvo2:

two_counters, two_counters_postgres
    Two copies of the program, each as on a machine of its own (own home, settings,
    runtime folder, session bus and keyring), import the same portal account into one
    box office (a SQLite file, a database on a PostgreSQL server) while the portal
    lists many reservations at once and a new one every second. Afterwards every
    reservation is in the box office exactly once and each show's `dirty` counts its
    rows; the programs' own lines show that their transfers overlapped.

long_transfer
    A first import of thousands of new reservations, slowed down by a box office that
    reads all the time: the window answers a second copy's hand-over while the transfer
    runs; SIGTERM in the middle of it ends the program
    with its exit line and status 0, leaving whole reservations only; the next run
    imports the rest.

Run as kelvo2_e2e.py is run (same options), inside tests/support/with-private-session.
"""

import os
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo2_e2e as e2e  # noqa: E402
from kelvo2_e2e import Failure, check  # noqa: E402

TRANSFER = "transfert vers la billeterie..."
OTHER_COPY = ("transfert remis au cycle suivant : une autre copie du programme importe déjà "
              "les réservations de cette salle dans cette base")
INTERRUPTED = "transfert interrompu par l'arrêt du programme, la suite au prochain démarrage"
SIGTERM_LINE = "arrêt : demande de fin reçue (SIGTERM)"
PRIVATE_SESSION = os.path.join(e2e.REPO, "tests", "support", "with-private-session")

# Places the settings of one counter in its own private session, then runs kelvo2 there.
COUNTER_SCRIPT = r"""
set -eu
s="$KV_TOOLS/kelvo2-settings"
for name in bdd salle login accueil liste; do
  eval "value=\$KV_$name"
  "$s" set "$name" "$value" >/dev/null
done
printf '%s\n' "$KV_MDP" | "$s" set-secret mdp >/dev/null
printf '%s\n' "$KV_BDDMDP" | "$s" set-secret bddmdp >/dev/null
unset KV_MDP KV_BDDMDP
exec "$KV_TOOLS/kelvo2"
"""


def kelvo2_pid(program, timeout_s=60):
    """The kelvo2 process inside a program started through the private-session wrapper."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        for pid in e2e.process_family(program.proc.pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "kelvo2":
                        return pid
            except OSError:
                pass
        time.sleep(0.2)
    raise Failure("no kelvo2 process under the counter's session")


def start_counter(case, pause_s, n):
    """kelvo2 in a session of its own, with the case's settings and passwords."""
    base = f"http://127.0.0.1:{case.port}"
    env = dict(case.env, XDG_STATE_HOME=os.path.join(case.state, f"caisse{n}"), KV_TOOLS=case.bindir, KV_bdd=case.db, KV_salle=case.expect["venue"],
               KV_login=e2e.PORTAL_LOGIN, KV_accueil=base + "/",
               KV_liste=base + "/clientliste.htm", KV_MDP=e2e.PORTAL_PASSWORD,
               KV_BDDMDP=e2e.DATABASE_PASSWORD, KELVO_PAUSE_SECONDS=str(pause_s))
    program = e2e.Program([PRIVATE_SESSION, "sh", "-c", COUNTER_SCRIPT], env)
    case.children.append(program)
    return program


def stop_counter(case, program, name):
    """SIGTERM to the counter's kelvo2: status 0 and its exit line, no password out."""
    check(program.alive(), f"{name} ended by itself with status {program.proc.poll()}")
    os.kill(kelvo2_pid(program), signal.SIGTERM)
    try:
        status = program.proc.wait(30)
    except Exception:  # noqa: BLE001 - any way it did not end
        raise Failure(f"{name}: no end 30 s after SIGTERM")
    program.finish()
    check(status == 0, f"{name} ended with status {status} after SIGTERM")
    last = program.lines[-1][2] if program.lines else ""
    check(last == SIGTERM_LINE, f"{name}'s last line: {last!r}")
    with program.changed:
        case.check_no_secret(b"".join(program.output))


def transfers(program):
    """(start, end) of each transfer, in monotonic time; end None while it runs."""
    spans, start = [], None
    with program.changed:
        for t, kind, message in program.lines:
            if kind != "activité":
                continue
            if message == TRANSFER:
                start = t
            elif start is not None and (message in ("fait", OTHER_COPY) or
                                        message.startswith("attente ")):
                spans.append((start, t))
                start = None
    if start is not None:
        spans.append((start, None))
    return spans


def run_two_counters(case, postgres):
    if postgres:
        case.start_server()
    case.pages, case.per_page = 10, 20
    case.create_database()
    # 100 reservations at once, then one more every second until the 200 are listed.
    case.start_portal("--grow-from", "100", "--new-every-ms", "1000")
    counters = [start_counter(case, e2e.PAUSE_S, n) for n in (1, 2)]
    for program in counters:
        program.wait_for(lambda p=program: len(transfers(p)) >= 10, 600,
                         "ten transfers of each counter")
    # Once the portal lists everything, the next transfers import the last ones.
    deadline = time.monotonic() + 240
    while case.database_problems() and time.monotonic() < deadline:
        check(all(p.alive() for p in counters), "a counter stopped")
        time.sleep(2)
    for n, program in enumerate(counters, 1):
        stop_counter(case, program, f"counter {n}")
    case.check_database()
    a, b = (transfers(p) for p in counters)
    overlaps = sum(1 for sa, ea in a for sb, eb in b
                   if ea is not None and eb is not None and sa < eb and sb < ea)
    check(overlaps > 0, "the two counters' transfers never overlapped: the case proves nothing")
    waits = sum(p.count("activité", OTHER_COPY) for p in counters)
    for n, program in enumerate(counters, 1):
        check(program.cycle_errors() == [], f"counter {n}'s own errors: {program.cycle_errors()}")
    print(f"two counters: {len(a)} and {len(b)} transfers, {overlaps} overlapping, "
          f"{waits} left for the next cycle")


def check_whole_reservations(case):
    """check_whole_reservations_now, again while a busy box office keeps the reader out."""
    for attempt in range(50):
        try:
            return check_whole_reservations_now(case)
        except sqlite3.OperationalError as error:
            if "locked" not in str(error) or attempt == 49:
                raise
            time.sleep(0.2)


def check_whole_reservations_now(case):
    """Every row is one of the expected import's, at most once; each show's `dirty`
    counts the rows written for it: whole reservations only. Returns the rows written.
    The counts are read in one statement, one snapshot of a box office being written."""
    problems = [p for p in case.database_problems() if not p.startswith("missing reserve row")
                and not p.startswith("show ")]
    check(not problems, "rows that are not whole reservations:\n" + "\n".join(problems))
    existing = {}
    for row in case.expect["existing_reserves"]:
        existing[row["showid"]] = existing.get(row["showid"], 0) + 1
    counts = {showid: (dirty, rows) for showid, dirty, rows in case.rows(
        "SELECT showid, dirty, (SELECT count(*) FROM reserve r WHERE r.showid = s.showid AND "
        "r.deleted = 0) FROM show s", (int, int, int))}
    total = 0
    for show in case.expect["shows"]:
        dirty, rows = counts[show["showid"]]
        written = rows - existing.get(show["showid"], 0)
        total += written
        after = (show["dirty"] + written + 32768) % 65536 - 32768
        check(dirty == after, f"show {show['showid']}: dirty {dirty} for {written} rows written")
    return total


class BusyBoxOffice:
    """The box-office program reading all the time: one read transaction after another,
    each holding the file's shared lock for 40 ms. In the file's rollback-journal mode
    (the demo's, which the program never changes) a reader keeps each of the program's
    COMMITs waiting until it ends, so every reservation of a transfer waits its turn
    (well within the lock time-out) and a transfer of thousands lasts minutes whatever
    the disk and the processors. SQLite keeps no queue of waiters: a reader that slept
    between its tries would nearly always find the next COMMIT under way, for the
    program's transactions run back to back. So this one tries again at once, and gets
    in while the program writes its next reservation."""

    def __init__(self, path):
        self.path, self.stopping = path, threading.Event()
        self.reads, self.failure = 0, None
        con = sqlite3.connect(self.path, timeout=30, isolation_level=None)
        mode = con.execute("PRAGMA journal_mode").fetchone()[0]
        con.close()
        check(mode == "delete", f"the box office's journal mode is {mode}: its readers would "
              "not hold the program's commits back")
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        # No busy time-out: a refused try comes back here at once.
        con = sqlite3.connect(self.path, timeout=0, isolation_level=None)
        try:
            while not self.stopping.is_set():
                con.execute("BEGIN")
                while not self._read(con):
                    if self.stopping.is_set():
                        break
                    time.sleep(0)
                time.sleep(0.04)
                con.execute("COMMIT")
        except sqlite3.Error as error:
            self.failure = error
        finally:
            con.close()

    def _read(self, con):
        """One read that takes the shared lock; False while the program commits."""
        try:
            con.execute("SELECT count(*) FROM show").fetchone()
        except sqlite3.OperationalError as error:
            if "locked" not in str(error):
                raise
            return False
        self.reads += 1
        return True

    def stop(self):
        self.stopping.set()
        self.thread.join(30)
        check(self.failure is None, f"the busy box office failed: {self.failure}")
        check(self.reads > 0, "the busy box office never read")


def case_long_transfer(case):
    case.pages, case.per_page = 100, 30
    case.create_database()
    case.start_portal()
    case.place_settings()
    program = case.start_program(pause_s=e2e.PAUSE_S)
    program.wait_for(lambda: program.first("activité", TRANSFER) is not None, 400,
                     "the transfer of 3,000 reservations")
    busy = BusyBoxOffice(case.db)
    deadline = time.monotonic() + 120
    while check_whole_reservations(case) < 50:
        check(time.monotonic() < deadline, "fewer than 50 rows written in 2 minutes")
        time.sleep(0.2)

    # A second copy in the same session hands over to the running one.
    second = e2e.Process("second kelvo2", [case.tool("kelvo2")], case.env)
    try:
        status = second.proc.wait(60)
    except Exception:  # noqa: BLE001
        raise Failure("the second copy did not end within 60 s")
    answer = second.proc.stderr.read().decode(errors="replace")
    check(status == 0, f"second copy: status {status}\n{answer}")
    check("sa fenêtre est mise au premier plan" in answer, f"second copy: {answer!r}")
    program.wait_for(lambda: program.first(
        "activité", "fenêtre mise au premier plan à la demande d'une copie lancée à nouveau")
        is not None, 30, "the window's answer")
    answered = program.first("activité",
                             "fenêtre mise au premier plan à la demande d'une copie lancée à nouveau")
    check(program.first("activité", "fait") is None and answered > transfers(program)[0][0],
          "the transfer ended before the hand-over: the case proves nothing")
    at_answer = check_whole_reservations(case)
    answered_after = answered - transfers(program)[0][0]

    # The end of the program in the middle of the transfer.
    before_stop = check_whole_reservations(case)
    case.stop(program)
    check(program.count("activité", INTERRUPTED) == 1 and program.lines[-2][2] == INTERRUPTED,
          f"the lines before the end: {[m for _, _, m in program.lines[-3:]]}")
    busy.stop()
    written = check_whole_reservations(case)
    imported = sum(1 for r in case.expect["reservations"] if r["row"])
    check(before_stop <= written < imported,
          f"{written} rows after the end, {before_stop} before it, {imported} to import")

    following = case.start_program(pause_s=e2e.PAUSE_S)
    following.wait_for_done(1, 600)
    case.stop(following)
    case.check_database()
    print(f"long transfer: the window answered {answered_after:.1f} s into the transfer, "
          f"{at_answer} rows written then, {written} of "
          f"{imported} before SIGTERM, the rest at the next run; the box office read "
          f"{busy.reads} times meanwhile")


e2e.CASES.update({
    "two_counters": lambda case: run_two_counters(case, postgres=False),
    "two_counters_postgres": lambda case: run_two_counters(case, postgres=True),
    "long_transfer": case_long_transfer,
})

if __name__ == "__main__":
    sys.exit(e2e.main())
