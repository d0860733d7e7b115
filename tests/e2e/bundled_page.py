"""Sessions running the bundled demo page with the demo Core, as the program ships: the page gets
the report helpers and a driver script of the case's own. `sample` is the demo Core's maker of
sample Maildirs."""

import sys
from pathlib import Path

from pavo_e2e import BUILD_DIR, PAGE_SCRIPT, Session

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))
from quorax.mail import sample  # noqa: E402,F401


def bundled_session(driver):
    session = Session(config={"core_directory": str(BUILD_DIR / "bin" / "Core")})
    try:
        # The program's Python module directory beside its bin/, as in the build tree.
        (session.root / "python").symlink_to(BUILD_DIR / "python")
        index = session.pages / "index.html"
        index.write_text(index.read_text().replace("</head>", PAGE_SCRIPT + "</head>", 1)
                         .replace("</body>", driver + "</body>", 1))
    except BaseException:
        session.close()
        raise
    return session
