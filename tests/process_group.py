"""Ending a test's helper process, started in a session of its own (start_new_session=True), with
everything it started: shared by the e2e harness and the test mail servers.

A group is signalled by its leader's pid. Once the leader is reaped that number is free, and on
a busy machine (pid_max 32768) it soon leads another test's group: a signal to it then would end
that test's servers. So the leader is left unreaped until its group has had the last signal, and
a leader reaped earlier (a case waited for its end) gets none unless its group is plainly still
its own."""
import os
import signal
import time
from pathlib import Path


def processes():
    """(pid, comm, state, process group) of every process, from /proc."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            # pid (comm) state ppid pgrp ...: comm may hold spaces, so the fields follow its ")".
            comm, fields = (entry / "stat").read_text().split("(", 1)[1].rsplit(")", 1)
            state, _, group = fields.split()[:3]
        except (OSError, IndexError, ValueError):
            continue
        yield int(entry.name), comm, state, int(group)


def _signal_group(group, number):
    try:
        os.killpg(group, number)
    except ProcessLookupError:
        pass


def _wait_ended(process, limit):
    """Until the process has ended, leaving it unreaped (its pid stays its own); at most limit s."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            if os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                return
        except ChildProcessError:
            return
        time.sleep(0.02)


def stop_group(process, grace):
    """Asks the process group to end (SIGTERM) and waits up to `grace` seconds for its leader; then
    kills whatever is left of the group, children that outlive their leader too."""
    if process.returncode is None:
        _signal_group(process.pid, signal.SIGTERM)
        _wait_ended(process, grace)
        _signal_group(process.pid, signal.SIGKILL)
        process.wait(grace)
        return
    # Reaped before: members left without a leader are still this group (their group keeps the
    # number from being given out); a living process of that pid is another's.
    members = [pid for pid, _, _, group in processes() if group == process.pid]
    if members and process.pid not in members:
        _signal_group(process.pid, signal.SIGKILL)
