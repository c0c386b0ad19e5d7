"""The window's answer during a long transfer, for scripts/measure-performance.

The real kelvo2 imports 10,000 new reservations into a fresh demo box office (a SQLite
file). A probe timer of the window's thread (KELVO_PROBE_TIMER_MS=10) measures how late
its ticks come from "transfert vers la billeterie..." to "fait"; the program writes the
worst lateness on its standard error. The goal: at most 100 ms, whatever the transfer's
own length (before the transfer had a thread of its own, it was the whole transfer).
"""

import os
import re
import secrets
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time

PAGES, PER_PAGE = 250, 40  # 10,000 reservations
PROBE_MS = 10
GOAL_MS = 100
PROBE = re.compile(r"^sonde : transfert de (\d+) ms, retard maximal des tops de (\d+) ms : "
                   r"(\d+) ms \((\d+) tops\)$")
LINE = re.compile(r"^\[(activité|erreur)\] (?:\d\d:\d\d:\d\d \d\d/\d\d/\d{4})? : (.*)$")


def _settings(bindir, env, name, value=None, secret=None):
    tool = os.path.join(bindir, "kelvo2-settings")
    argv = [tool, "set", name, value] if secret is None else [tool, "set-secret", name]
    subprocess.run(argv, env=env, check=True, capture_output=True,
                   input=(secret + "\n").encode() if secret is not None else None)


def _rows(db):
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        return con.execute("SELECT count(*) FROM reserve").fetchone()[0]
    finally:
        con.close()


def measure(bindir, env, say=print, timeout_s=1800):
    """One first import of 10,000 reservations; a dict of the figures, or of the
    problem met."""
    env = dict(env, KELVO_PROBE_TIMER_MS=str(PROBE_MS), KELVO_PAUSE_SECONDS="3600")
    with tempfile.TemporaryDirectory(prefix="kelvo2-lateness-") as work:
        db = os.path.join(work, "billetterie.db")
        subprocess.run([os.path.join(bindir, "kelvo2-demo-db"), db, "--pages", str(PAGES),
                        "--per-page", str(PER_PAGE)], env=env, check=True, capture_output=True)
        rows_before = _rows(db)
        password = secrets.token_urlsafe(12)
        portal = subprocess.Popen(
            [os.path.join(bindir, "kelvo2-demo-portal"), "--port", "0", "--login", "demo",
             "--pages", str(PAGES), "--per-page", str(PER_PAGE)],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        program = None
        try:
            portal.stdin.write(password.encode() + b"\n")
            portal.stdin.close()
            port = int(portal.stdout.readline().split()[1])
            base = f"http://127.0.0.1:{port}"
            for name, value in (("bdd", db), ("salle", "Orvane"), ("login", "demo"),
                                ("accueil", base + "/"), ("liste", base + "/clientliste.htm")):
                _settings(bindir, env, name, value)
            _settings(bindir, env, "mdp", secret=password)
            _settings(bindir, env, "bddmdp", secret=secrets.token_hex(6))
            say(f"window lateness: a first import of {PAGES * PER_PAGE} reservations")
            program = subprocess.Popen([os.path.join(bindir, "kelvo2")], env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, start_new_session=True)
            found, done = {}, threading.Event()

            def read():
                for raw in program.stderr:
                    text = raw.decode("utf-8", "replace").rstrip("\n")
                    probe = PROBE.match(text)
                    if probe:
                        found["transfer_ms"], found["period_ms"], found["worst_ms"], \
                            found["ticks"] = map(int, probe.groups())
                        done.set()
                    line = LINE.match(text)
                    if line and line.group(1) == "erreur" and "impossible" in line.group(2):
                        found.setdefault("errors", []).append(line.group(2))

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            if not done.wait(timeout_s):
                return {"problem": f"no end of the transfer within {timeout_s} s"}
            found["rows"] = _rows(db) - rows_before
            return found
        finally:
            for child in (program, portal):
                if child is not None and child.poll() is None:
                    os.killpg(child.pid, signal.SIGTERM)
                    try:
                        child.wait(30)
                    except subprocess.TimeoutExpired:
                        os.killpg(child.pid, signal.SIGKILL)
                        child.wait()


def section(result):
    """The Markdown of the figure, for docs/PERFORMANCE.md."""
    if "problem" in result:
        return f"Not measured: {result['problem']}."
    met = "met" if result["worst_ms"] <= GOAL_MS else "**missed**"
    lines = [
        "| Figure | Value | Goal |",
        "|---|---|---|",
        f"| rows written by the first import | {result['rows']:,} | |",
        f"| the transfer, from \"transfert vers la billeterie...\" to \"fait\" | "
        f"{result['transfer_ms'] / 1000:.1f} s | |",
        f"| worst lateness of a {result['period_ms']} ms timer of the window's thread "
        f"meanwhile ({result['ticks']:,} ticks) | {result['worst_ms']} ms | ≤ {GOAL_MS} ms, "
        f"{met} |",
    ]
    if result.get("errors"):
        lines += ["", "Error lines: " + "; ".join(result["errors"][:3])]
    return "\n".join(lines)
