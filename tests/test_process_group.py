"""The process-group stop the e2e harness and the test mail servers share: a live leader's whole
group ends, members left by a leader reaped earlier end too, and the group of a process that now
has a reaped leader's pid is left alone."""
import subprocess
import time

from process_group import processes, stop_group


def group_of(pid):
    return [member for member, _, state, group in processes() if group == pid and state != "Z"]


def killed(pid):
    """Whether the process is dead or has a SIGKILL pending: what a kill() that returned left."""
    status = dict(line.split(":", 1) for line in open("/proc/%d/status" % pid).read().splitlines() if ":" in line)
    pending = int(status["SigPnd"], 16) | int(status["ShdPnd"], 16)
    return status["State"].split()[0] in ("Z", "X") or bool(pending & (1 << (9 - 1)))


def wait_gone(pid):
    deadline = time.monotonic() + 30
    while group_of(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    return group_of(pid)


def test_a_live_leader_and_what_it_started_end():
    # The shell ignores SIGTERM, so the group's last signal is what ends it.
    leader = subprocess.Popen(["sh", "-c", "trap '' TERM; sleep 1000 & wait"], start_new_session=True)
    while len(group_of(leader.pid)) < 2:
        time.sleep(0.02)
    stop_group(leader, 0.5)
    assert leader.returncode is not None
    assert wait_gone(leader.pid) == []


def test_members_of_a_leader_reaped_earlier_end():
    leader = subprocess.Popen(["sh", "-c", "sleep 1000 & exit 0"], start_new_session=True)
    assert leader.wait(30) == 0
    assert group_of(leader.pid), "the sleep outlives its leader"
    stop_group(leader, 5)
    assert wait_gone(leader.pid) == []


def test_a_group_led_by_a_process_of_a_reaped_leaders_pid_is_left_alone():
    other = subprocess.Popen(["sleep", "1000"], start_new_session=True)
    try:
        # As after the pid of a leader reaped before was given to another test's server.
        earlier = subprocess.Popen(["true"], start_new_session=True)
        earlier.wait(30)
        earlier.pid = other.pid
        stop_group(earlier, 5)
        assert not killed(other.pid)
    finally:
        other.kill()
        other.wait(30)
