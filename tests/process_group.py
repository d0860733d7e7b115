"""Ending a test's helper process, started in a session of its own (start_new_session=True), with
everything it started: shared by the e2e harness and the test mail servers."""
import os
import signal
import subprocess


def stop_group(process, grace):
    """Asks the process group to end (SIGTERM) and waits up to `grace` seconds for its leader; then
    kills whatever is left of the group, children that outlive their leader too."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(grace)
