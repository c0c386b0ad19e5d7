#!/usr/bin/env python3
"""The two systemd units as the build configures them: systemd-analyze verify accepts
the user unit and an instance of the system unit template (naming the built program
and manual page), both carry their hardening and send SIGTERM to the program alone,
the template keeps the browser engine's namespaces, and systemd-sysusers accepts the
user the template runs as. A unit with a fault in it is refused the same way, so the
check does check.

    systemd_units_test.py BUILD_DIR SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def directives(text):
    return [line.strip() for line in text.splitlines() if re.match(r"^\w+=", line.strip())]


def verify(unit_path, work, user):
    """systemd-analyze verify's complaints ('' when none), the unit naming the built
    program."""
    env = dict(os.environ, MANPATH=os.path.join(work, "man"),
               XDG_RUNTIME_DIR=os.path.join(work, "run"))
    command = ["systemd-analyze"] + (["--user"] if user else []) + ["verify", unit_path]
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    complaints = (result.stdout + result.stderr).strip()
    if result.returncode != 0 and not complaints:
        complaints = f"status {result.returncode}"
    return complaints


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    bindir = os.path.join(build, "bin")
    with tempfile.TemporaryDirectory(prefix="kelvo2-units-") as work:
        os.makedirs(os.path.join(work, "run"), mode=0o700)
        os.makedirs(os.path.join(work, "man", "man1"))
        shutil.copy(os.path.join(build, "man", "kelvo2.1"), os.path.join(work, "man", "man1"))
        units = {}
        for name in ("kelvo2.service", "kelvo2@.service"):
            with open(os.path.join(build, "systemd", name), encoding="utf-8") as f:
                text = f.read()
            # The built program in place of the installed one.
            text = re.sub(r"^ExecStart=\S*/kelvo2\b", f"ExecStart={bindir}/kelvo2", text,
                          flags=re.M)
            units[name] = text

        user, template = units["kelvo2.service"], units["kelvo2@.service"]
        # SIGTERM to the program alone, which ends the engine's helpers itself.
        for line in ("UMask=0077", "NoNewPrivileges=yes", "LimitCORE=0", "KillMode=mixed"):
            if line not in directives(user):
                fail(f"the user unit lacks {line}")
        wanted = ("Type=notify", "WatchdogSec=180", "Restart=on-failure", "User=kelvo2",
                  f"ExecStart={bindir}/kelvo2 --headless --name %i",
                  "StateDirectory=kelvo2/%i", "RuntimeDirectory=kelvo2/%i",
                  "Environment=HOME=%S/kelvo2/%i", "Environment=XDG_RUNTIME_DIR=%t/kelvo2/%i",
                  "UMask=0077", "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes",
                  "PrivateTmp=yes", "LimitCORE=0", "KillMode=mixed")
        for line in wanted:
            if line not in directives(template):
                fail(f"the template lacks {line}")
        for key in ("MemoryHigh", "MemoryMax"):
            if not re.search(rf"^{key}=\d+[KMG]$", template, re.M):
                fail(f"the template has no {key}= size")
        # The engine's sandbox makes namespaces of its own.
        for key in ("PrivateUsers", "RestrictNamespaces"):
            if re.search(rf"^{key}=", template, re.M):
                fail(f"the template sets {key}=, which takes the engine's sandbox away")

        paths = {"kelvo2.service": os.path.join(work, "user", "kelvo2.service"),
                 "kelvo2@.service": os.path.join(work, "system", "kelvo2@.service")}
        for name, path in paths.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(units[name])
        instance = os.path.join(work, "system", "kelvo2@salle-1.service")
        for what, path, as_user in (("the user unit", paths["kelvo2.service"], True),
                                    ("the template", instance, False)):
            complaints = verify(path, work, as_user)
            if complaints:
                fail(f"systemd-analyze verify of {what}: {complaints}")
            print(f"systemd-analyze verify: {what} accepted")

        # A fault the check must see.
        broken = os.path.join(work, "system", "kelvo2-casse@.service")
        with open(broken, "w", encoding="utf-8") as f:
            f.write(template.replace("ProtectSystem=strict",
                                     "ProtectSystem=strict\nProtectSysteme=yes"))
        complaints = verify(os.path.join(work, "system", "kelvo2-casse@x.service"), work, False)
        if "ProtectSysteme" not in complaints:
            fail(f"systemd-analyze verify let an unknown directive pass: {complaints!r}")

        # The system user, on an empty root.
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "usr", "lib", "sysusers.d"))
        os.makedirs(os.path.join(root, "etc"))
        shutil.copy(os.path.join(source, "resources", "kelvo2.sysusers"),
                    os.path.join(root, "usr", "lib", "sysusers.d", "kelvo2.conf"))
        result = subprocess.run(
            ["systemd-sysusers", "--dry-run", f"--root={root}", "kelvo2.conf"],
            capture_output=True, text=True, timeout=60)
        said = result.stdout + result.stderr
        if result.returncode != 0 or "Creating user 'kelvo2'" not in said:
            fail(f"systemd-sysusers: {said.strip()}")
        print("systemd-sysusers: the user kelvo2 is declared")
    print("passed")


if __name__ == "__main__":
    main()
