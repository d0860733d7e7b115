"""Fixtures the demo Core's request tests share; each test module gives its own `box` Maildir."""

import pytest

from demo_core_client import Client


@pytest.fixture
def client(box, tmp_path):
    """A Client on the module's Maildir, opened."""
    client = Client(box, tmp_path / "data")
    client.ok("mail.open")
    return client
