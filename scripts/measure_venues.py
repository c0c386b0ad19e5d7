"""What a venue costs on one server, for `scripts/measure-performance --venues N`.

N headless programs run at once, each under its own name (kelvo2 --headless --name
salle-K) as an unprivileged system user (so that the browser engine keeps its
sandbox), each with its own home, XDG and runtime folders and credentials folder
(as the unit kelvo2@.service gives them), its own demo portal whose list grows by one
reservation at every walk, for at least --cycles cycles at the real pause (or
--pause seconds, for a check of the tool only). First each venue with its own SQLite
box office, then all of them in one PostgreSQL database, each venue its own `salle`
and shows (kelvo2-demo-db --venue K --add). With more than one venue, one program
alone runs first: each venue's cycle is set against its cycle.

Reported: PSS per venue (the program and its browser processes), the total, the peak
resident memory of one venue's processes, processor seconds per cycle, each venue's
cycle against the single program's, the database connections open at once, and
whether every reservation of every venue is in its box office exactly once.

`--compare-switches` instead runs one venue once without extra browser-engine
switches and once with each candidate, and reports what each saves.

The figures go to docs/PERFORMANCE.md, in the section "Venues on one server" (a
subsection per N), and to standard output.
"""

import json
import os
import pwd
import re
import secrets
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER = "kelvo2-mesure"
PAGES, PER_PAGE = 5, 50
PSQL = "/usr/lib/postgresql/15/bin/psql"
LINE = re.compile(r"^(?:<\d>)?\[(activité|erreur)\] (?:\d\d:\d\d:\d\d \d\d/\d\d/\d{4})? : (.*)$")
SECTION = "## Venues on one server"
MB = 1e6
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")
# The engine's switches tried by --compare-switches, each alone and then all
# together. None of them turns its sandbox off (--single-process and --no-zygote
# would).
CANDIDATE_SWITCHES = (
    "--no-unsandboxed-zygote",
    "--enable-low-end-device-mode",
    "--js-flags=--optimize-for-size",
    "--js-flags=--lite-mode",
    "--disable-features=BackForwardCache,SpareRendererForSitePerProcess",
    "--disable-extensions",
    "--blink-settings=imagesEnabled=false",
)


def say(text):
    print(f"measure-performance: {text}", file=sys.stderr, flush=True)


def ensure_user():
    """The unprivileged system user the programs run as (made once)."""
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


def process_table():
    """{pid: (ppid, cpu seconds, rss bytes)} of every process now running."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(b")") + 2:].split()
        table[int(entry)] = (int(fields[1]), (int(fields[11]) + int(fields[12])) / TICKS,
                             int(fields[21]) * PAGE_SIZE)
    return table


def family(root, table):
    found, frontier = [root], [root]
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    while frontier:
        for child in children.get(frontier.pop(), []):
            found.append(child)
            frontier.append(child)
    return [p for p in found if p in table]


def memory_of(pid):
    """(PSS, private dirty memory) of a process, in bytes. The private dirty memory is
    what the process alone has written (heaps, buffers): what each more venue adds,
    whatever else runs. PSS adds its share of the pages it maps with others (the
    libraries above all), a share that shrinks as more processes map them, this
    measurement's or any other's."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1]) * 1024
                elif line.startswith("Private_Dirty:"):
                    private += int(line.split()[1]) * 1024
    except OSError:
        pass
    return pss, private


def open_files_on(pid, paths):
    count = 0
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") in paths:
                    count += 1
            except OSError:
                pass
    except OSError:
        pass
    return count


class Venue:
    """One venue: its folders, credentials, portal, box office and program."""

    def __init__(self, run, number):
        self.run, self.number = run, number
        self.name = f"salle-{number}"
        self.home = os.path.join(run.work, self.name)
        self.runtime = os.path.join(run.work, "run", self.name)
        self.credentials = os.path.join(run.work, "credentials", self.name)
        self.db = os.path.join(self.home, "billetterie.db")
        self.expect = None
        self.portal = self.program = None
        self.lines = []  # (seconds since the start, kind, message)
        # (seconds since the start, pss, rss, cpu, {kind: [pss, private]}, private)
        self.samples = []
        self.status = None

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "QTWEBENGINE_CHROMIUM_FLAGS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                            "XDG_STATE_HOME", "XDG_CACHE_HOME", "KELVO_MEASURE_INSIDE")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, LANG="fr_FR.UTF-8",
                   LC_ALL="fr_FR.UTF-8", CREDENTIALS_DIRECTORY=self.credentials,
                   DBUS_SESSION_BUS_ADDRESS="disabled:", USER=USER, LOGNAME=USER)
        if self.run.pause:
            env["KELVO_PAUSE_SECONDS"] = str(self.run.pause)
        if self.run.switches:
            env["QTWEBENGINE_CHROMIUM_FLAGS"] = " ".join(self.run.switches)
        return env

    def as_user(self, argv, **kwargs):
        return subprocess.run(argv, env=self.env(), user=self.run.uid, group=self.run.gid,
                              extra_groups=[], check=True, capture_output=True, timeout=120,
                              **kwargs)

    def prepare(self, database, portal_password, database_password):
        run = self.run
        for folder in (self.home, self.runtime, self.credentials):
            os.makedirs(folder, mode=0o700)
            os.chown(folder, run.uid, run.gid)
        for name, value in (("mdp", portal_password), ("bddmdp", database_password)):
            path = os.path.join(self.credentials, name)
            with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o400), "w") as f:
                f.write(value + "\n")
            os.chown(path, run.uid, run.gid)
        expect = os.path.join(run.work, f"{self.name}.json")
        common = ["--pages", str(PAGES), "--per-page", str(PER_PAGE), "--venue", str(self.number)]
        if database:
            subprocess.run([run.tool("kelvo2-demo-db"), database, *common, "--add", "--expect",
                            expect, "--password-stdin"], input=(database_password + "\n").encode(),
                           check=True, capture_output=True, timeout=120)
            self.db = database
        else:
            subprocess.run([run.tool("kelvo2-demo-db"), self.db, *common, "--expect", expect],
                           check=True, capture_output=True, timeout=120)
            os.chown(self.db, run.uid, run.gid)
        with open(expect, encoding="utf-8") as f:
            self.expect = json.load(f)
        total = PAGES * PER_PAGE
        self.portal = subprocess.Popen(
            [run.tool("kelvo2-demo-portal"), "--port", "0", "--login", "demo", *common,
             "--grow-from", str(total - (run.cycles - 1))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.portal.stdin.write(portal_password.encode() + b"\n")
        self.portal.stdin.close()
        port = int(self.portal.stdout.readline().split()[1])
        base = f"http://127.0.0.1:{port}"
        for name, value in (("bdd", self.db), ("salle", self.expect["venue"]),
                            ("login", "demo"), ("accueil", base + "/"),
                            ("liste", base + "/clientliste.htm")):
            self.as_user([run.tool("kelvo2-settings"), "--name", self.name, "set", name, value])

    def start(self, began):
        self.program = subprocess.Popen(
            [self.run.tool("kelvo2"), "--headless", "--name", self.name], env=self.env(),
            user=self.run.uid, group=self.run.gid, extra_groups=[], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)

        def read():
            for raw in self.program.stderr:
                match = LINE.match(raw.decode("utf-8", "replace").rstrip("\n"))
                if match:
                    self.lines.append((time.monotonic() - began, match.group(1), match.group(2)))

        threading.Thread(target=read, daemon=True).start()

    def done(self):
        return sum(1 for _, k, m in self.lines if k == "activité" and m == "fait")

    def stop(self):
        for child in (self.program, self.portal):
            if child is None or child.poll() is not None:
                continue
            os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        self.status = self.program.returncode if self.program else None

    def cycle_times(self):
        """Seconds of each cycle: the first from the start, the others from their
        "redémarrage" to their "fait"."""
        times, begin = [], 0.0
        for at, kind, message in self.lines:
            if kind == "activité" and message == "redémarrage":
                begin = at
            elif kind == "activité" and message == "fait" and begin is not None:
                times.append(at - begin)
                begin = None
        return times

    def cpu_per_cycle(self):
        """Processor seconds of the program and its browser processes from the first
        "fait" to the last, per cycle in between."""
        done = [at for at, k, m in self.lines if k == "activité" and m == "fait"]
        if len(done) < 2 or not self.samples:
            return None

        def cpu_at(moment):
            return next((s[3] for s in self.samples if s[0] >= moment), self.samples[-1][3])

        return (cpu_at(done[-1]) - cpu_at(done[0])) / (len(done) - 1)

    def errors(self):
        return [m for _, k, m in self.lines if k == "erreur"]


class Run:
    """N venues on one box-office kind, all at once."""

    def __init__(self, args, uid, gid, count, kind, switches=()):
        self.args, self.uid, self.gid = args, uid, gid
        self.count, self.kind, self.switches = count, kind, list(switches)
        self.cycles, self.pause = args.cycles, args.pause
        self.bindir = os.path.join(args.build, "bin")
        self.work = None
        self.connections_peak = 0
        self.totals = []  # PSS of all venues at each sample
        self.problems = []
        self.venues = []
        self.wall = None

    def tool(self, name):
        return os.path.join(self.bindir, name)

    def execute(self):
        with tempfile.TemporaryDirectory(prefix="kelvo2-venues-") as work:
            os.chmod(work, 0o711)
            os.makedirs(os.path.join(work, "run"), mode=0o711)
            os.makedirs(os.path.join(work, "credentials"), mode=0o711)
            self.work = work
            server = None
            portal_password = secrets.token_urlsafe(12)
            database_password = secrets.token_hex(6)
            try:
                database = None
                if self.kind == "PostgreSQL":
                    server = os.path.join(work, "pg")
                    # Every venue may be in a transfer at once, beside the watcher's
                    # own client: the server takes them all, as a central box office's
                    # must (docs/DATABASE.md).
                    database = subprocess.run(
                        [os.path.join(REPO, "scripts", "private-postgres"), "start", server],
                        input=(database_password + "\n").encode(), check=True,
                        env=dict(os.environ, KELVO_PG_MAX_CONNECTIONS=str(self.count + 20)),
                        capture_output=True, timeout=180).stdout.decode().strip()
                    os.chmod(server, 0o711)  # the socket, for the programs' user
                self.venues = [Venue(self, k) for k in range(1, self.count + 1)]
                for venue in self.venues:
                    venue.prepare(database, portal_password, database_password)
                self.measure(database, database_password)
                self.check_box_offices(database, database_password)
            finally:
                for venue in self.venues:
                    venue.stop()
                if server:
                    subprocess.run([os.path.join(REPO, "scripts", "private-postgres"), "stop",
                                    server], capture_output=True, timeout=180)
        return self

    def measure(self, database, database_password):
        say(f"{self.count} venue(s), {self.kind}, {self.cycles} cycles, pause "
            f"{self.pause or 300} s{', switches ' + ' '.join(self.switches) if self.switches else ''}")
        began = time.monotonic()
        for venue in self.venues:
            venue.start(began)
        stop_watch = threading.Event()
        watcher = threading.Thread(target=self.watch_connections,
                                   args=(database, database_password, stop_watch), daemon=True)
        watcher.start()
        pause = self.pause or 300
        deadline = began + self.cycles * (pause + 120 + self.count * 3) + 300
        period = max(2.0, self.count / 20)
        while time.monotonic() < deadline:
            self.sample(began)
            if all(v.done() >= self.cycles for v in self.venues):
                break
            if any(v.program.poll() is not None for v in self.venues):
                self.problems.append("a program ended by itself")
                break
            time.sleep(period)
        self.wall = time.monotonic() - began
        stop_watch.set()
        watcher.join(30)
        late = [v.name for v in self.venues if v.done() < self.cycles]
        if late:
            self.problems.append(f"{len(late)} venue(s) short of {self.cycles} cycles: "
                                 + ", ".join(late[:5]))
        for venue in self.venues:
            venue.stop()
            if venue.status != 0:
                self.problems.append(f"{venue.name} ended with status {venue.status}")
            if not venue.lines or venue.lines[-1][2] != "arrêt : demande de fin reçue (SIGTERM)":
                self.problems.append(f"{venue.name} did not end with its SIGTERM line")

    def watch_connections(self, database, database_password, stop):
        """The box-office connections open at once, looked at often: a transfer holds
        its connection for a second or so. On a server, its own count of client
        connections (a psql of its own, asking again and again); on SQLite files, the
        programs' open descriptors on their files."""
        if database:
            watcher = subprocess.Popen(
                [PSQL, "-X", "-A", "-t", database], env=dict(os.environ, PGPASSWORD=database_password),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            watcher.stdin.write("SELECT count(*) FROM pg_stat_activity WHERE backend_type = "
                                "'client backend' AND pid <> pg_backend_pid() \\watch 0.1\n")
            watcher.stdin.flush()
            threading.Thread(target=lambda: (stop.wait(), watcher.terminate()), daemon=True).start()
            for line in watcher.stdout:
                if line.strip().isdigit():
                    self.connections_peak = max(self.connections_peak, int(line))
            watcher.wait()
            return
        interval = max(0.05, len(self.venues) / 400)
        while not stop.wait(interval):
            open_at_once = 0
            for venue in self.venues:
                paths = {venue.db, venue.db + "-journal", venue.db + "-wal"}
                open_at_once += open_files_on(venue.program.pid, paths) > 0
            self.connections_peak = max(self.connections_peak, open_at_once)

    def sample(self, began):
        table = process_table()
        at = time.monotonic() - began
        total = 0
        for venue in self.venues:
            if venue.program.poll() is not None:
                continue
            pids = family(venue.program.pid, table)
            parts = {}
            for pid in pids:
                kind = kind_of(pid)
                pss, own = memory_of(pid)
                parts[kind] = [a + b for a, b in zip(parts.get(kind, (0, 0)), (pss, own))]
            pss = sum(p[0] for p in parts.values())
            venue.samples.append((at, pss, sum(table[p][2] for p in pids),
                                  sum(table[p][1] for p in pids), parts,
                                  sum(p[1] for p in parts.values())))
            total += pss
        self.totals.append(total)

    def check_box_offices(self, database, database_password):
        """Every reservation of every venue in its box office exactly once, on its show."""
        if database:
            rows = psql_rows(database, database_password,
                             "SELECT firstname, showid FROM reserve WHERE deleted = 0 AND "
                             "firstname LIKE 'KV (%'")
        for venue in self.venues:
            if not database:
                con = sqlite3.connect(f"file:{venue.db}?mode=ro", uri=True, timeout=30)
                try:
                    rows_here = con.execute("SELECT firstname, showid FROM reserve WHERE "
                                            "deleted = 0 AND firstname LIKE 'KV (%'").fetchall()
                finally:
                    con.close()
            else:
                low, high = venue.number * 1000, venue.number * 1000 + 999
                rows_here = [(f, int(s)) for f, s in rows if low <= int(s) <= high]
            wanted = {r["row"]["firstname"]: r["row"]["showid"]
                      for r in venue.expect["reservations"] if r["row"]}
            wanted.update({r["firstname"]: r["showid"] for r in venue.expect["existing_reserves"]
                           if r["firstname"].startswith("KV (")})
            have = {}
            for firstname, showid in rows_here:
                have.setdefault(firstname, []).append(int(showid))
            wrong = [f for f in set(wanted) | set(have) if have.get(f) != [wanted.get(f)]]
            if wrong:
                self.problems.append(f"{venue.name}: {len(wrong)} reservation(s) not exactly "
                                     f"once on their show, e.g. {sorted(wrong)[:3]}")
        if database:
            imported = sum(1 for v in self.venues for r in v.expect["reservations"] if r["row"])
            say(f"{len(rows)} rows of the portal's reservations in the shared box office: "
                f"{imported} imported, {len(rows) - imported} there before")


def kind_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().decode(errors="replace").replace("\0", " ").split()
    except OSError:
        return "?"
    name = os.path.basename(argv[0]) if argv else "?"
    if name == "QtWebEngineProcess":
        kind = next((a.split("=", 1)[1] for a in argv if a.startswith("--type=")), "?")
        if kind == "zygote" and "--no-zygote-sandbox" in argv:
            kind += ", unsandboxed"
        return f"QtWebEngineProcess ({kind})"
    return name


def psql_rows(database, password, sql):
    result = subprocess.run([PSQL, "-X", "-A", "-t", "-F", "\x1f", database, "-c", sql],
                            env=dict(os.environ, PGPASSWORD=password), capture_output=True,
                            text=True, timeout=120, check=True)
    return [tuple(line.split("\x1f")) for line in result.stdout.splitlines() if line]


# Figures.

def mb(value):
    return f"{value / MB:.0f} MB" if value is not None else "–"


def steady_pss(venue, field=1):
    """Mean PSS (or, with field 5, private dirty memory) of a venue after its first
    transfer (the program at work and at rest)."""
    done = next((at for at, k, m in venue.lines if k == "activité" and m == "fait"), None)
    chosen = [s[field] for s in venue.samples if done is None or s[0] >= done]
    return statistics.mean(chosen) if chosen else None


def summary(run, reference=None):
    """Markdown lines of a run's figures."""
    venues = run.venues
    pss = [p for p in (steady_pss(v) for v in venues) if p]
    peak_rss = [max((s[2] for s in v.samples), default=0) for v in venues]
    cpu = [c for c in (v.cpu_per_cycle() for v in venues) if c is not None]
    cycles = [statistics.median(v.cycle_times()[1:] or v.cycle_times() or [0]) for v in venues]
    private = [p for p in (steady_pss(v, 5) for v in venues) if p]
    lines = [f"| PSS per venue, mean after the first transfer (median of venues; lowest, "
             f"highest) | {mb(statistics.median(pss)) if pss else '–'}"
             f" ({mb(min(pss)) if pss else '–'}, {mb(max(pss)) if pss else '–'}) |",
             f"| Private dirty memory per venue, the same way | "
             f"{mb(statistics.median(private)) if private else '–'}"
             f" ({mb(min(private)) if private else '–'}, {mb(max(private)) if private else '–'}) |",
             f"| PSS of all venues together, highest | {mb(max(run.totals, default=None))} |",
             f"| Peak resident memory of one venue's processes (median; highest) | "
             f"{mb(statistics.median(peak_rss))}; {mb(max(peak_rss))} |",
             f"| Processor seconds per cycle of a venue, after the first (median; highest) | "
             + (f"{statistics.median(cpu):.2f} s; {max(cpu):.2f} s |" if cpu else "– |"),
             f"| A venue's cycle, from \"redémarrage\" to \"fait\" (median; highest) | "
             f"{statistics.median(cycles):.2f} s; {max(cycles):.2f} s |"]
    if reference:
        alone = statistics.median(reference.venues[0].cycle_times()[1:] or [0])
        if alone:
            ratio = max(cycles) / alone
            lines.append(f"| Slowest venue's cycle against a single program's ({alone:.2f} s; goal "
                         f"≤ 2) | {ratio:.2f} |")
    lines.append(f"| Box-office connections open at once, highest | {run.connections_peak} |")
    imported = "every reservation of every venue exactly once" if not run.problems else \
        "**" + "; ".join(run.problems[:4]) + "**"
    lines.append(f"| Box offices | {imported} |")
    # The demo's own mismatches are expected at every transfer; anything else is not.
    errors = sorted({m for v in venues for m in v.errors()
                     if m not in {r["error"] for r in v.expect["reservations"] if r["error"]}})
    lines.append(f"| Error lines beyond the demo's expected mismatches | {len(errors)}"
                 + (": " + "; ".join(e.replace("|", "/")[:160] for e in errors[:3]) if errors
                    else "") + " |")
    return lines


def parts_line(run):
    """The processes of venue 1 at its highest PSS."""
    venue = run.venues[0]
    if not venue.samples:
        return []
    peak = max(venue.samples, key=lambda s: s[1])
    return ["", f"Venue 1 at its highest PSS ({run.kind}), PSS and private dirty memory of each "
            "kind of process: " + ", ".join(
                f"{kind} {mb(pss)}, {mb(own)}"
                for kind, (pss, own) in sorted(peak[4].items(), key=lambda p: -p[1][0])) + "."]


def venues_section(args, runs, reference):
    lines = [f"### {args.venues} venue(s)", "",
             f"Measured {time.strftime('%Y-%m-%d')} on {len(os.sched_getaffinity(0))} CPUs, commit "
             f"{git_commit()}: {args.venues} program{'s' if args.venues > 1 else ''} at once, "
             f"{args.cycles} cycles each, pause "
             f"{args.pause or 300} s, {PAGES} list pages of {PER_PAGE} reservations per venue "
             "(one more at each walk).", ""]
    for run in runs:
        lines += [f"{run.kind} ({'a file per venue' if run.kind == 'SQLite' else 'one database'}"
                  f", {run.wall:.0f} s):", "", "| Figure | Value |", "|---|---|",
                  *summary(run, reference), *parts_line(run), ""]
    return lines


def switches_section(args, results):
    """results: [(switches, [runs])], the first without switches."""
    def figure(runs, field):
        values = [steady_pss(r.venues[0], field) for r in runs]
        values = [v for v in values if v]
        return statistics.median(values) if values else None

    base_pss, base_private = figure(results[0][1], 1), figure(results[0][1], 5)
    lines = ["### The browser engine's switches", "",
             f"One venue alone, headless, sandbox on, SQLite, {args.cycles} cycles, pause "
             f"{args.pause or 300} s, each setting run {args.repeat} times, in turn and in "
             f"the reverse order every other round; measured {time.strftime('%Y-%m-%d')}, "
             f"commit {git_commit()}. Memory of the program and its browser processes, mean "
             "after the first transfer, median of the runs. The private dirty memory is what "
             "a venue has written for itself, what each more venue adds; the PSS of one venue "
             "alone also carries its share of the libraries, which moves with whatever else "
             "maps them on the machine.", "",
             "| Switches | Private dirty | Saves | PSS | Saves | Processes |",
             "|---|---|---|---|---|---|"]
    for switches, runs in results:
        private, pss = figure(runs, 5), figure(runs, 1)
        first = runs is results[0][1]
        kinds = runs[0].venues[0].samples[-1][4] if runs[0].venues[0].samples else {}
        problems = sorted({p for r in runs for p in r.problems})
        ok = "" if not problems else " (**" + "; ".join(problems[:2]) + "**)"
        lines.append(
            f"| {' '.join(switches) or 'none'}{ok} | {mb(private)} | "
            f"{'–' if first or not private else mb(base_private - private)} | {mb(pss)} | "
            f"{'–' if first or not pss else mb(base_pss - pss)} | {len(kinds)} |")
    return lines + [""]


def together(switches):
    """The switches as one list. The engine keeps only the last of a switch given
    twice: the features' lists are joined; of the others (--js-flags=, whose value
    cannot hold a blank in the engine's variable) the first stays."""
    merged = {}
    for switch in switches:
        name, _, value = switch.partition("=")
        if name not in merged:
            merged[name] = value
        elif name.endswith("-features"):
            merged[name] += "," + value
    return tuple(f"{n}={v}" if v else n for n, v in merged.items())


def git_commit():
    return subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True).stdout.strip()


def write_section(path, title, lines):
    """Puts `lines` as the subsection `title` of the venues section of `path`,
    replacing an earlier one of the same title."""
    with open(path, encoding="utf-8") as f:
        document = f.read()
    if SECTION not in document:
        document = document.rstrip("\n") + f"\n\n{SECTION}\n\n"
    head, rest = document.split(SECTION, 1)
    following = re.search(r"^## ", rest, re.M)
    section, tail = (rest[:following.start()], rest[following.start():]) if following else (rest, "")
    pieces = re.split(r"(?m)^(?=### )", section)
    intro = pieces[0].rstrip("\n") + "\n\n"
    subsections = [p for p in pieces[1:] if not p.startswith(title + "\n")]
    subsections.append("\n".join(lines).rstrip("\n") + "\n\n")
    subsections.sort(key=subsection_order)
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + SECTION + intro + "".join(subsections) + tail)


def kept_section(path):
    """The venues section of `path` as it stands ('' when there is none), to be put
    back after a regeneration of the rest of the document."""
    try:
        with open(path, encoding="utf-8") as f:
            document = f.read()
    except OSError:
        return ""
    if SECTION not in document:
        return ""
    rest = document.split(SECTION, 1)[1]
    following = re.search(r"^## ", rest, re.M)
    return "\n" + SECTION + (rest[:following.start()] if following else rest).rstrip("\n") + "\n"


def subsection_order(text):
    match = re.match(r"### (\d+) venue", text)
    return (0, int(match.group(1))) if match else (1, 0)


def run_venues(args):
    if os.geteuid() != 0:
        say("--venues runs the programs as the system user kelvo2-mesure: run it as root")
        return 2
    uid, gid = ensure_user()
    if args.compare_switches:
        settings = [()] + [(s,) for s in CANDIDATE_SWITCHES] + [together(CANDIDATE_SWITCHES)]
        results = [(switches, []) for switches in settings]
        # In turn, and the other way round every other time, so that a drift of the
        # machine's load falls on every setting alike.
        for round_number in range(args.repeat):
            for switches, runs in results[::-1] if round_number % 2 else results:
                runs.append(Run(args, uid, gid, 1, "SQLite", switches).execute())
        lines = switches_section(args, results)
        print("\n".join(lines))
        write_section(args.out, "### The browser engine's switches", lines)
        return 0 if all(not r.problems for _, runs in results for r in runs) else 1
    counts = args.venues
    reference = None
    if max(counts) > 1:
        reference = Run(args, uid, gid, 1, "SQLite").execute()
    failed = reference is not None and bool(reference.problems)
    for count in counts:
        args.venues = count
        runs = [Run(args, uid, gid, count, kind).execute() for kind in ("SQLite", "PostgreSQL")]
        lines = venues_section(args, runs, reference or runs[0])
        print("\n".join(lines))
        write_section(args.out, f"### {count} venue(s)", lines)
        say(f"written {args.out}")
        failed = failed or any(r.problems for r in runs)
    return 1 if failed else 0
