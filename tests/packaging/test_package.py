"""The Debian package named by PAVO_DEB: its control fields, its contents, lintian, and one
run of the pavo it holds, unpacked into a temporary directory."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import installed

DEB = Path(os.environ["PAVO_DEB"])


def field(name):
    return subprocess.run(["dpkg-deb", "-f", str(DEB), name], capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.fixture(scope="module")
def unpacked():
    root = Path(tempfile.mkdtemp(prefix="pavo-deb-"))
    subprocess.run(["dpkg-deb", "-x", str(DEB), str(root)], check=True)
    yield root
    shutil.rmtree(root, ignore_errors=True)


def test_control_fields_name_the_package_and_its_libraries():
    assert field("Package") == "pavo"
    assert field("Version") == "3.3.0"
    assert field("Section") == "mail"
    depends = {part.strip().split(" ")[0] for part in field("Depends").split(",")}
    # Found by dpkg-shlibdeps from the programs and modules, not listed by hand.
    for library in ("libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libsoup-3.0-0", "libpython3.11",
                    "libsecret-1-0", "libsodium23", "libnotify4", "libjsoncpp25", "liburiparser1", "libminizip1"):
        assert library in depends, depends
    assert "libpython3.11-stdlib" in depends


def test_contents_are_the_install_tree_below_usr(unpacked):
    assert sorted(entry.name for entry in unpacked.iterdir()) == ["usr"]
    assert installed.tree_problems(unpacked / "usr") == []


def test_lintian_finds_no_errors():
    result = subprocess.run(["lintian", "--tag-display-limit", "0", str(DEB)], capture_output=True, text=True)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert errors == [], result.stdout


def test_unpacked_pavo_runs(unpacked):
    code, report, output = installed.run_once(unpacked / "usr/bin/pavo", unpacked / "usr/lib/pavo/dist")
    assert code == 0, output
    assert report is not None and report["root"] == "object", output


# The package holds the demo Core with its sample mailbox: its first run shows that mailbox, as
# a first run of the build tree does.
def test_first_run_of_the_unpacked_pavo_shows_the_sample_mailbox(unpacked):
    assert installed.sample_mailbox_problems(unpacked / "usr/bin/pavo", unpacked / "usr/lib/pavo/dist") == []
