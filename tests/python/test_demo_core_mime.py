"""The demo Core on the classes of real mail it used to show wrongly: each case is a small
message of its own with the body the reader must see and the attachments the list must show."""

import base64
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax.mail import render  # noqa: E402
from quorax.mail.text import neutralise  # noqa: E402

HTML_AND_FOOTER = (
    b"Subject: List post\nContent-Type: multipart/mixed; boundary=o\n\n"
    b"--o\nContent-Type: multipart/alternative; boundary=a\n\n"
    b"--a\nContent-Type: text/plain\n\nPlain words\n"
    b"--a\nContent-Type: text/html\n\n<p>Rich <b>words</b></p>\n--a--\n"
    b"--o\nContent-Type: text/plain\n\n_____\nlist mailing list\nunsubscribe: x\n--o--\n")
FORWARD_IN_HTML = (
    b"Subject: Fwd\nContent-Type: multipart/mixed; boundary=o\n\n"
    b"--o\nContent-Type: text/html\n\n<p>See the forwarded one</p>\n"
    b"--o\nContent-Type: message/rfc822\n\nFrom: Inner <inner@example.org>\nSubject: Inner subject\n\n"
    b"Inner plain text\n--o--\n")
NO_BOUNDARY = (
    b"Subject: Broken\nContent-Type: multipart/mixed; boundary=o\n\n"
    b"--o\nContent-Type: multipart/alternative\n\nThe real text\n"
    b"--o\nContent-Type: application/pdf; name=a.pdf\n\n%PDF\n--o--\n")
INLINE_NAMED = (
    b"Subject: Notes\nContent-Type: multipart/mixed; boundary=o\n\n"
    b"--o\nContent-Type: text/plain\nContent-Disposition: inline; filename=notes.txt\n\nfile content\n"
    b"--o\nContent-Type: text/plain\n\nThe letter itself\n--o--\n")
INLINE_NAMED_ONLY = (
    b"Subject: Only\nContent-Type: multipart/mixed; boundary=o\n\n"
    b"--o\nContent-Type: text/plain\nContent-Disposition: inline; filename=notes.txt\n\nonly text\n--o--\n")
BAD_BYTE = b"Subject: B\nContent-Type: text/plain; charset=utf-8\n\nGr\xc3\xbc\xc3\x9fe, \xff and caf\xc3\xa9\n"
UTF7 = (b"Subject: =?utf-7?Q?Gr+APw-+AN8-e?=\nContent-Type: text/plain; charset=unicode-1-1-utf-7\n\n"
        b"Hi +AOQ- there\n")
UNCLOSED_HEAD = b"Subject: H\nContent-Type: text/html\n\n<html><head><title>t</title><p>Body after head\n"
ENRICHED = b"Subject: E\nContent-Type: text/enriched\n\n<bold>Old</bold> words\n"
RELATED = (
    b"Subject: R\nContent-Type: multipart/related; boundary=r\n\n"
    b"--r\nContent-Type: text/html\n\n<p><img src=\"cid:logo@x\"> Hello</p>\n"
    b"--r\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n"
    + base64.encodebytes(b"\x89PNGdata") + b"--r--\n")


def deep(levels):
    opening = b"".join(b"Content-Type: multipart/mixed; boundary=\"b%d\"\n\n--b%d\n" % (i, i) for i in range(levels))
    return b"Subject: Deep\nFrom: Deep <deep@example.org>\n" + opening + b"Content-Type: text/plain\n\nhello\n"


# (name, message, body text has, body text lacks, HTML has or None for a text body, attachment names)
CASES = [
    ("list footer after an HTML body", HTML_AND_FOOTER, "Plain words", "unsubscribe", "Rich <b>words</b>", []),
    ("text in an attached message", FORWARD_IN_HTML, "See the forwarded one", "Inner plain", "forwarded one",
     [""]),
    ("multipart without a boundary", NO_BOUNDARY, "The real text", "%PDF", None, ["a.pdf"]),
    ("inline part with a file name", INLINE_NAMED, "The letter itself", "file content", None, ["notes.txt"]),
    ("inline named part and nothing else", INLINE_NAMED_ONLY, "only text", None, None, []),
    ("one invalid byte", BAD_BYTE, "Gr\u00fc\u00dfe, \ufffd and caf\u00e9", None, None, []),
    ("utf-7", UTF7, "Hi \u00e4 there", "+AOQ-", None, []),
    ("unclosed head", UNCLOSED_HEAD, "Body after head", None, "Body after head", []),
    ("text/enriched only", ENRICHED, "Old", None, None, []),
    ("related images", RELATED, "Hello", None, "cid:logo@x", [""]),
]


@pytest.mark.parametrize("name, data, has, lacks, html, names", CASES, ids=[case[0] for case in CASES])
def test_body_and_attachments(tmp_path, name, data, has, lacks, html, names):
    path = tmp_path / "m"
    path.write_bytes(data)
    result = render.render(str(path), 1)
    assert has in result["body"]
    if lacks:
        assert lacks not in result["body"]
        assert lacks not in (result["html"] or "")
    if html is None:
        assert result["html"] is None
    else:
        assert html in result["html"]
    assert [row["name"] for row in result["attachments"]] == names


def test_attached_message_is_shown_as_its_own(tmp_path):
    path = tmp_path / "m"
    path.write_bytes(FORWARD_IN_HTML)
    result = render.render(str(path))
    (inner,) = result["messages"]
    assert inner["headers"]["subject"] == "Inner subject" and inner["headers"]["fromName"] == "Inner"
    assert inner["body"].strip() == "Inner plain text"
    assert inner["part"] == result["attachments"][0]["part"]
    assert result["attachments"][0]["type"] == "message/rfc822"


def test_inline_image_becomes_a_data_address(tmp_path):
    path = tmp_path / "m"
    path.write_bytes(RELATED)
    images = render.render(str(path))["images"]
    assert images == {"logo@x": "data:image/png;base64," + base64.b64encode(b"\x89PNGdata").decode()}


def test_too_deep_nesting_shows_this_message_and_why(tmp_path):
    path = tmp_path / "m"
    path.write_bytes(deep(3000))
    result = render.render(str(path), 1)
    assert result["headers"]["subject"] == "Deep" and result["headers"]["fromName"] == "Deep"
    assert any("nested too deeply" in notice for notice in result["notices"])


@pytest.mark.parametrize("header, names, addresses", [
    (b"=?iso-8859-1?Q?M=FCller=2C_Hans?= <hans@example.de>", ["M\u00fcller, Hans"], ["hans@example.de"]),
    (b"Ann <ann@x.org>, \"Bob, Jr.\" <bob@y.org>, carol@z.org", ["Ann", "Bob, Jr.", ""],
     ["ann@x.org", "bob@y.org", "carol@z.org"]),
    (b"=?utf-8?B?w4ltaWxpZSBEw7xyYW5k?= <e@x.fr>", ["\u00c9milie D\u00fcrand"], ["e@x.fr"]),
    (b"Team: a@x.org, b@x.org;", ["", ""], ["a@x.org", "b@x.org"]),
    (b"Evil \xe2\x80\xaeexe.pdf <e@x.org>", ["Evil exe.pdf"], ["e@x.org"]),
])
def test_address_headers_through_the_registry(tmp_path, header, names, addresses):
    path = tmp_path / "m"
    path.write_bytes(b"From: " + header + b"\nTo: " + header + b"\nSubject: s\n\nx\n")
    headers = render.render(str(path))["headers"]
    assert [entry["name"] for entry in headers["toList"]] == names
    assert [entry["address"] for entry in headers["toList"]] == addresses
    summary = render.summary_of(render.read_head(str(path)), 1)
    assert summary["fromName"] == (names[0] or addresses[0])


@pytest.mark.parametrize("text, shown", [
    ("invoice\u202efdp.exe", "invoicefdp.exe"),
    ("a\u2066b\u2069c\u200bd\u200fe\ufeff", "abcde"),
    ("tab\tand\nline", "tab and line"),
    ("emoji \U0001f468\u200d\U0001f469 stays", "emoji \U0001f468\u200d\U0001f469 stays"),
    ("lone \udc80 surrogate", "lone \ufffd surrogate"),
])
def test_neutralise(text, shown):
    assert neutralise(text) == shown


def test_subject_and_attachment_name_lose_the_override(tmp_path):
    path = tmp_path / "m"
    path.write_bytes(
        b"Subject: =?utf-8?Q?invoice_=E2=80=AEfdp.exe?=\nContent-Type: multipart/mixed; boundary=o\n\n"
        b"--o\nContent-Type: text/plain\n\nsee\n--o\nContent-Type: application/octet-stream\n"
        b"Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe\n\nMZ\n--o--\n")
    result = render.render(str(path))
    assert result["headers"]["subject"] == "invoice fdp.exe"
    assert result["attachments"][0]["name"] == "invoicefdp.exe"


def huge_cases():
    parts = b"".join(b"--b\nContent-Type: text/plain; name=p%d.txt\n\npart %d\n" % (i, i) for i in range(20000))
    many = (b"Subject: Many\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
            b"first\n" + parts + b"--b--\n")
    line = b"Subject: Wide\nContent-Type: text/html\n\n<p>" + b"word " * 600000 + b"</p>\n"
    blob = base64.encodebytes(bytes(range(256)) * (30 * 4096))
    big = (b"Subject: Big\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nsmall\n"
           b"--b\nContent-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n"
           + blob + b"--b--\n")
    return [("20,000 parts", many, "first", "more attachments are not listed"),
            ("3 MB single-line HTML", line, "word word", "HTML is too long"),
            ("30 MB attachment", big, "small", None)]


@pytest.mark.parametrize("name, data, has, notice", huge_cases(), ids=[case[0] for case in huge_cases()])
def test_huge_messages_are_cut_and_quick(tmp_path, name, data, has, notice):
    path = tmp_path / "m"
    path.write_bytes(data)
    started = time.monotonic()
    result = render.render(str(path))
    # Only a runaway (a quadratic walk of the parts) passes this bound: a loaded CI machine once
    # took over 5 s for what takes well under one; the benchmark measures the real figure.
    assert time.monotonic() - started < 60
    assert has in result["body"]
    if notice:
        assert any(notice in line for line in result["notices"])
    assert len(result["attachments"]) <= render.ATTACHMENT_ROWS
    if name == "30 MB attachment":
        assert result["attachments"][0]["size"] == 256 * 30 * 4096
