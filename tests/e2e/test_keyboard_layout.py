"""Typing in the bundled mail page follows the session's keyboard layout: the same keys, sent as
raw key codes, give German letters after the layout becomes German (setxkbmap) and US ones
after it is US again."""

import subprocess

from bundled_page import bundled_session
from desktop_helpers import find_window, xdotool
from pavo_e2e import NO_SEAT, TIME_LIMIT, x11_only
from test_mail import wait_report

DRIVER = """
<script>
(function () {
  const pane = document.getElementById("mailComposePane");
  const body = document.getElementById("mailComposeForm").elements.body;
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  waitFor(() => !pane.hidden && document.activeElement === body, function () {
    report("composing", body.value);
    waitFor(() => body.value.length >= 5, () => report("typed", body.value));
  });
})();
</script>
"""

# Key codes of the evdev keyboard (the key, not what it means in a layout).
KEY_Y = "29"         # US y, German z
KEY_Q = "24"
ALT_GR = "108"       # right Alt: AltGr (ISO_Level3_Shift) in the German layout
KEY_QUOTE = "48"     # US apostrophe, German ä
KEY_EQUALS = "21"    # US =, German dead acute
KEY_E = "26"


def set_layout(session, layout):
    subprocess.run(["setxkbmap", "-layout", layout], env=session.environment(), check=True, timeout=TIME_LIMIT)


@x11_only(NO_SEAT)
def test_typing_follows_the_layout_german_then_us():
    with bundled_session(DRIVER) as session:
        session.start()
        window = find_window(session, "Pavo")
        assert session.wait_exit(session.start("mailto:ann@example.org?subject=Layouts")) == 0
        assert wait_report(session, "composing") == ""
        xdotool(session, "windowfocus", "--sync", window)
        set_layout(session, "de")
        # Events reach the program in order, the layout's change before the keys.
        xdotool(session, "key", KEY_Y)
        xdotool(session, "keydown", ALT_GR, "key", KEY_Q, "keyup", ALT_GR)
        xdotool(session, "key", KEY_QUOTE)
        xdotool(session, "key", KEY_EQUALS, "key", KEY_E)
        set_layout(session, "us")
        xdotool(session, "key", KEY_Y)
        assert wait_report(session, "typed") == "z@äéy"
