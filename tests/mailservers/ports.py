"""Free TCP ports on 127.0.0.1, and the servers' processes: started in a process group of their
own, waited for until they listen, ended with every process they started."""
import socket
import subprocess
import time
from pathlib import Path

from process_group import stop_group

HOST = "127.0.0.1"


# Every port handed out in this process: the system may offer a port again once its probe is
# closed, before the server it was picked for has bound it (the SMTP test once met a Dovecot
# greeting on Postfix's port).
_handed_out = set()


def free_ports(count):
    """Ports that were free a moment ago, all different and none handed out here before (every
    probe is held until all are known)."""
    held, ports = [], []
    try:
        while len(ports) < count:
            sock = socket.socket()
            held.append(sock)
            sock.bind((HOST, 0))
            if sock.getsockname()[1] not in _handed_out:
                ports.append(sock.getsockname()[1])
        _handed_out.update(ports)
        return ports
    finally:
        for sock in held:
            sock.close()


def listening(port):
    try:
        socket.create_connection((HOST, port), timeout=1).close()
        return True
    except OSError:
        return False


class EndedEarly(RuntimeError):
    """A server ended before it listened; the message ends with what it said last."""


def wait_listening(ports, limit, alive, what):
    """Until every port accepts connections; raises with `what` when `limit` seconds pass or
    alive() turns false (the server ended)."""
    deadline = time.monotonic() + limit
    waiting = list(ports)
    while waiting:
        waiting = [port for port in waiting if not listening(port)]
        if not waiting:
            return
        if not alive():
            raise EndedEarly("%s ended before it listened on %s" % (what, waiting))
        if time.monotonic() > deadline:
            raise RuntimeError("%s does not listen on %s after %d s" % (what, waiting, limit))
        time.sleep(0.02)


# Ends a server's process group once the test that started it is gone (its end of the pipe
# closes): a test killed by its time limit cannot stop its servers itself. Postfix's master
# changes its credentials, which would drop a parent-death signal.
WATCHER = "read _; kill -TERM -%d 2>/dev/null; sleep 3; kill -KILL -%d 2>/dev/null"


def launch(command, output, ports, limit, what, log):
    """Starts command, its output appended to the file output, and waits until it listens on
    every port; a server that does not is ended and the wait raises (EndedEarly with the end of
    its output and of its log file when it ended by itself)."""
    with open(output, "ab") as stream:
        process = subprocess.Popen(command, stdout=stream, stderr=subprocess.STDOUT, start_new_session=True)
    process.watcher = subprocess.Popen(["/bin/sh", "-c", WATCHER % (process.pid, process.pid)],
                                       stdin=subprocess.PIPE, start_new_session=True)
    try:
        wait_listening(ports, limit, lambda: process.poll() is None, what)
    except EndedEarly as error:
        end(process)
        said = "".join("\n%s ends: %s" % (path, path.read_text(errors="replace")[-2000:])
                       for path in (Path(output), Path(log)) if path.exists())
        raise EndedEarly(str(error) + said) from None
    except BaseException:
        end(process)
        raise
    return process


def first_start(start, pick_ports, tries=3):
    """start() on the ports picked so far; when the server ends before it listens, again on new
    ones from pick_ports(). A port free when picked may be another process's by the time the
    server binds it (under load, an outgoing connection's own port), and Postfix says so only to
    a syslog that tests do not have. A restart keeps its ports instead, which its clients know."""
    for attempt in range(tries):
        try:
            return start()
        except EndedEarly:
            if attempt == tries - 1:
                raise
            pick_ports()


def end(process, grace=10):
    """Ends the server's process group, then its watcher."""
    stop_group(process, grace)
    process.watcher.kill()
    process.watcher.wait(timeout=grace)
    process.watcher.stdin.close()
