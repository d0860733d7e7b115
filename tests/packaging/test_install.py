"""`cmake --install` of the build into a temporary prefix: the tree, the desktop files, and the
installed program started through its bin/ link."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import installed

BUILD_DIR = Path(os.environ["PAVO_BUILD_DIR"])


@pytest.fixture(scope="module")
def prefix():
    root = Path(tempfile.mkdtemp(prefix="pavo-install-"))
    result = subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(root)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    yield root
    shutil.rmtree(root, ignore_errors=True)


def test_tree_has_the_programs_links_and_everything_they_load(prefix):
    assert installed.tree_problems(prefix) == []


def test_desktop_entry_validates_and_starts_pavo_for_mail_links(prefix):
    entry = prefix / "share/applications/pavo.desktop"
    result = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert result.returncode == 0 and result.stdout == "", result.stdout + result.stderr
    lines = entry.read_text().splitlines()
    for line in ("Exec=pavo %u", "Icon=pavo", "MimeType=x-scheme-handler/mailto;"):
        assert line in lines


def test_metainfo_validates_and_names_the_desktop_entry(prefix):
    metainfo = prefix / "share/metainfo/com.quorax.Pavo.metainfo.xml"
    result = subprocess.run(["appstreamcli", "validate", "--no-net", str(metainfo)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert '<launchable type="desktop-id">pavo.desktop</launchable>' in metainfo.read_text()


def test_installed_program_finds_its_renderer_and_pages_beside_itself(prefix):
    code, report, output = installed.run_once(prefix / "bin/pavo", prefix / "lib/pavo/dist")
    assert code == 0, output
    assert report is not None, output
    assert report["root"] == "object"
    assert report["version"].startswith("3.3.0")


def test_first_run_of_the_installed_program_shows_the_sample_mailbox(prefix):
    assert installed.sample_mailbox_problems(prefix / "bin/pavo", prefix / "lib/pavo/dist") == []
