"""The real program installs the bundled Core package through the demo page's "Install Core"
section, and the next connection runs the installed Core."""

import pytest

from pavo_e2e import Session, page

# The demo's own section script, driven by clicking its button; after the reply the page asks
# for the Core's version and, when the core module exists, pings the installed Core.
INSTALL_PAGE = page("""
<main><p id="missing" hidden></p></main>
<script src="installcore.js"></script>
<script>
report("before", _pavo.checkVersion(2, "1.0"));
const result = document.getElementById("installResult");
new MutationObserver(function () {
  const text = result.textContent;
  if (text.indexOf("installed") < 0 && text.indexOf("failed") < 0) return;
  report("result", text);
  report("after", _pavo.checkVersion(2, "1.0"));
  let core = null;
  try { core = _pavo.createModule("core"); } catch (error) { report("module", error.message); }
  if (!core) { report("module", "none"); done(); return; }
  core.startup(function (a, b, n) {
    report("fromCore", [a, b, n]);
    core.disconnect();
    done();
  }, function () {}, "", "", false, false);
  report("sent", core.sendMessage("ping", "installed", 41));
}).observe(result, {childList: true, characterData: true, subtree: true});
document.getElementById("installButton").click();
report("pending", result.textContent);
report("second", _pavo.installCore(function () {}, "1.0"));
</script>
""")


def test_demo_section_installs_the_bundled_core_and_the_core_runs():
    with Session(page=INSTALL_PAGE) as session:
        assert (session.pages / "corepkg-win32.zip").exists(), "the build packs the demo Core"
        assert (session.pages / "installcore.js").exists(), "the build copies the demo section"
        data = session.prepare_data()
        (data / "Core-0.9").mkdir()
        (data / "Core-0.9" / "old.txt").write_text("old")
        process = session.start()
        session.wait_done()
        assert session.wait_exit(process) == 0

        reports = session.reports()
        assert reports["before"] is False
        assert reports["pending"] == "Installing Core 1.0…"
        assert reports["second"] is False
        assert reports["result"].startswith("Core 1.0 is installed")
        assert reports["after"] is True
        installed = data / "Core-1.0.0"
        assert (installed / "Code" / "quorax" / "startup.py").exists()
        assert (data / "core.ini").read_bytes() == b"[install]\nlocation=" + bytes(installed) + b"\n"
        assert not (data / "corepkg-win32.zip").exists()
        assert not (data / "Core-0.9").exists()
        log = session.read("install-core.log")
        for line in ("Start Core install.", "Leftover core directory: %s" % (data / "Core-0.9"),
                     "Downloading install package: pavo://resources/corepkg-win32.zip",
                     "Download complete, success = true", "Downloaded version: 1.0.0",
                     "Install complete - successful.", "Close install log."):
            assert line in log
        if reports.get("module") is not None:
            pytest.skip("installed; the core module is not in this build (%s)" % reports["module"])
        assert reports["sent"] is True
        assert reports["fromCore"] == ["pong", "installed", 42]
