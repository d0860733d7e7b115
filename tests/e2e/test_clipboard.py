"""The clipboard in the bundled mail page, with the keys a person uses: a message's text copied
with Ctrl+C, pasted with Ctrl+V into the composer the second instance's mailto: address opened."""

from bundled_page import bundled_session, sample
from pavo_e2e import NO_SEAT, x11_only
from test_mail import wait_report
from test_window import Desktop

DRIVER = """
<script>
(function () {
  const list = document.getElementById("mailList");
  const view = document.getElementById("mailView");
  const pane = document.getElementById("mailComposePane");
  const form = document.getElementById("mailComposeForm");
  const key = (k) => document.body.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true}));
  function waitFor(test, then) {
    const timer = setInterval(function () { if (test()) { clearInterval(timer); then(); } }, 50);
  }
  waitFor(() => list.children.length >= 3, function () {
    key("j"); key("Enter");
    waitFor(() => view.querySelector(".mail-body"), function () {
      const body = view.querySelector(".mail-body");
      const range = document.createRange();
      range.selectNodeContents(body);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      report("selected", getSelection().toString());
      waitFor(() => !pane.hidden, function () {
        form.elements.body.focus();
        report("composing", form.elements.body.value);
        waitFor(() => form.elements.body.value.length > 0, function () {
          report("pasted", form.elements.body.value);
        });
      });
    });
  });
})();
</script>
"""


@x11_only(NO_SEAT + ", and without a seat there is no data device for the clipboard")
def test_a_messages_text_is_copied_and_pasted_into_the_composer():
    with bundled_session(DRIVER) as session:
        sample.make_maildir(str(session.home / "Maildir"), 3)
        session.start()
        selected = wait_report(session, "selected")
        assert selected.strip()
        desktop = Desktop(session)
        desktop.xdotool("windowfocus", "--sync", desktop.main_window_id())
        desktop.press("ctrl+c")
        assert session.wait_exit(session.start("mailto:ann@example.org")) == 0
        assert wait_report(session, "composing") == ""
        desktop.press("ctrl+v")
        assert wait_report(session, "pasted").strip() == selected.strip()
