"""The demo Core's message rendering: headers, bodies and attachments of well-formed and
malformed messages, and HTML turned into text."""

import base64
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "demo" / "core" / "Code"))

from quorax.mail import render  # noqa: E402
from quorax.mail.htmltext import html_to_text  # noqa: E402
from quorax.mail.text import decode_bytes  # noqa: E402

PLAIN = b"From: Ada <ada@example.org>\nSubject: Hello\nDate: Tue, 14 Nov 2023 10:00:00 +0000\n\nHi there.\n"

# (name, message bytes, expected subject, expected fromName, text in body, not in body, attachments)
CASES = [
    ("plain", PLAIN, "Hello", "Ada", "Hi there.", None, []),
    ("encoded words", b"From: =?utf-8?B?w4ltaWxpZQ==?= <e@x.fr>\nSubject: =?iso-8859-1?Q?Gr=FC=DFe?= aus\n\nx\n",
     "Gr\u00fc\u00dfe aus", "\u00c9milie", "x", None, []),
    ("unknown charset body", b"Subject: U\nContent-Type: text/plain; charset=x-nothing\n\ncaf\xc3\xa9\n",
     "U", "", "caf\u00e9", None, []),
    ("wrong charset body", b"Subject: W\nContent-Type: text/plain; charset=utf-8\n\ncaf\xe9\n",
     "W", "", "caf\ufffd", None, []),
    ("8-bit header, unknown encoded word", b"From: =?x-unknown?Q?Someone?= <r@x>\nSubject: Gr\xfc\xdfe\n\nb\n",
     "Gr\u00fc\u00dfe", "Someone", "b", None, []),
    ("no headers", b"\nOnly a body.\n", "", "", "Only a body.", None, []),
    ("no blank line", b"Subject: cut", "cut", "", "", None, []),
    ("broken multipart", b"Subject: B\nContent-Type: multipart/mixed\n\n--x\n\nInside.\n--x--\n",
     "B", "", "Inside.", None, []),
    ("html only", b"Subject: H\nContent-Type: text/html\n\n<p>Para <b>one</b></p><script>steal()</script>"
                  b"<img src=x onerror=alert(1) alt=pic>\n",
     "H", "", "Para one", "steal", []),
    ("alternative prefers plain", b"Subject: A\nContent-Type: multipart/alternative; boundary=q\n\n"
                                  b"--q\nContent-Type: text/html\n\n<p>markup</p>\n--q\nContent-Type: text/plain\n\n"
                                  b"plain words\n--q--\n",
     "A", "", "plain words", "markup", []),
    ("attachment", b"Subject: F\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                   b"see file\n--m\nContent-Type: image/png\nContent-Disposition: attachment; filename=\"a.png\"\n"
                   b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(b"\x89PNG1234") + b"--m--\n",
     "F", "", "see file", None, [{"part": 2, "name": "a.png", "type": "image/png", "size": 8}]),
    ("bad base64", b"Subject: Z\nContent-Transfer-Encoding: base64\n\n!!!not base64***\n",
     "Z", "", "", None, []),
    ("control characters", b"Subject: C\x01\x7f\nFrom: a\x00b <a@b>\n\nline\x07one\r\nline two\n",
     "C", "ab", "lineone\nline two", "\r", []),
]


@pytest.mark.parametrize("name, data, subject, sender, present, absent, attachments", CASES,
                         ids=[case[0] for case in CASES])
def test_render_shows_every_message_as_text(tmp_path, name, data, subject, sender, present, absent,
                                            attachments):
    path = tmp_path / "message"
    path.write_bytes(data)
    result = render.render(str(path), 123)
    assert result["headers"]["subject"] == subject
    assert result["headers"]["fromName"] == sender
    assert present in result["body"]
    if absent:
        assert absent not in result["body"]
    assert result["attachments"] == attachments
    summary = render.summary_of(render.read_head(str(path)), 123)
    assert summary["subject"] == subject


def test_date_gives_time_else_the_fallback(tmp_path):
    for data, expected in ((PLAIN, 1699956000), (b"Date: yesterday\n\nx\n", 55), (b"\nx\n", 55)):
        path = tmp_path / "m"
        path.write_bytes(data)
        assert render.summary_of(render.read_head(str(path)), 55)["time"] == expected


def test_ten_megabyte_attachment_and_long_body(tmp_path):
    blob = bytes(range(256)) * (10 * 4096)
    data = (b"Subject: Big\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
            + b"y" * (render.BODY_LIMIT + 10) + b"\n--b\nContent-Type: application/octet-stream; name=big.bin\n"
            b"Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(blob) + b"--b--\n")
    path = tmp_path / "big"
    path.write_bytes(data)
    result = render.render(str(path))
    assert result["attachments"] == [{"part": 2, "name": "big.bin", "type": "application/octet-stream",
                                     "size": len(blob)}]
    assert result["truncated"] and len(result["body"]) == render.BODY_LIMIT


def test_head_read_stops_at_the_limit(tmp_path):
    path = tmp_path / "head"
    path.write_bytes(b"Subject: s\n" + b"X-Pad: p\n" * 40000 + b"\nbody\n")
    head = render.read_head(str(path))
    assert head["Subject"] == "s"
    assert len(head.as_bytes()) <= render.HEAD_LIMIT + 200


@pytest.mark.parametrize("markup, text", [
    ("<p>One</p><p>Two</p>", "One\n\nTwo"),
    ("a<br>b", "a\nb"),
    ("<ul><li>x</li><li>y</li></ul>", "\u2022 x\n\u2022 y"),
    ("<head><title>T</title><style>p{}</style></head><body>seen</body>", "seen"),
    ("<script>var a = '<p>no</p>';</script>shown", "shown"),
    ("<a href='https://e.org/'>site</a>", "site <https://e.org/>"),
    ("<a href='javascript:alert(1)'>link</a>", "link"),
    ("<pre>a\n  b</pre>", "a\n  b"),
    ("x &amp; y &lt;tag&gt;", "x & y <tag>"),
    ("<div>unclosed <b>bold", "unclosed bold"),
    ("<html><head><title>t</title><meta x><p>after an unclosed head", "after an unclosed head"),
    ("", ""),
])
def test_html_to_text(markup, text):
    assert html_to_text(markup) == text


@pytest.mark.parametrize("data, charset, text", [
    (b"caf\xc3\xa9", "utf-8", "caf\u00e9"),
    (b"caf\xe9", "latin-1", "caf\u00e9"),
    (b"caf\xe9 \xc3\xa9", "utf-8", "caf\ufffd \u00e9"),  # one bad byte keeps the charset
    (b"caf\xc3\xa9", "no-such", "caf\u00e9"),     # unknown: UTF-8
    (b"caf\xe9", None, "caf\u00e9"),
    (b"\x81", "bogus\x00", "\ufffd"),
    (b"+AOQ-", "unicode-1-1-utf-7", "\u00e4"),
])
def test_decode_bytes(data, charset, text):
    assert decode_bytes(data, charset) == text
