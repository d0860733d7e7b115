"""HTML mail bodies turned into plain text: what a reader sees, never markup that could run."""
import re
from html.parser import HTMLParser

_BLOCKS = {"p", "div", "br", "tr", "table", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
           "blockquote", "pre", "hr", "section", "article", "header", "footer", "dd", "dt"}
_PARAGRAPHS = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table", "pre", "hr"}
# Not "head": one that is never closed would hide the whole body; its title and styles are
# hidden on their own.
_HIDDEN = {"script", "style", "title", "template", "noscript"}
_SPACES = re.compile(r"[ \t\r\n\f\v]+")


class _TextCollector(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines = [""]
        self.hidden = 0
        self.pre = 0
        self.links = []

    def _break(self, blank=False):
        # Empty lines in a row are folded into one when the text is put together.
        if self.lines[-1].strip():
            self.lines.append("")
        if blank:
            self.lines.append("")

    def handle_starttag(self, tag, attrs):
        if tag in _HIDDEN:
            self.hidden += 1
        elif tag in _BLOCKS:
            self._break(tag in _PARAGRAPHS)
            if tag == "li":
                self.lines[-1] += "\u2022 "
            elif tag == "pre":
                self.pre += 1
        if tag == "a":
            href = dict(attrs).get("href") or ""
            self.links.append(href if href.startswith(("http:", "https:", "mailto:")) else "")
        elif tag == "img":
            alt = dict(attrs).get("alt")
            if alt and not self.hidden:
                self.handle_data("[" + alt + "]")

    def handle_startendtag(self, tag, attrs):
        if tag in _BLOCKS:
            self._break()
        elif tag == "img":
            self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag in _HIDDEN:
            self.hidden = max(0, self.hidden - 1)
        elif tag in _BLOCKS:
            if tag == "pre":
                self.pre = max(0, self.pre - 1)
            self._break(tag in _PARAGRAPHS)
        elif tag == "a" and self.links:
            href = self.links.pop()
            if href and href not in self.lines[-1]:
                self.lines[-1] += " <" + href + ">"

    def handle_data(self, data):
        if self.hidden:
            return
        if self.pre:
            pieces = data.split("\n")
            self.lines[-1] += pieces[0]
            self.lines.extend(pieces[1:])
            return
        text = _SPACES.sub(" ", data)
        if not self.lines[-1] or self.lines[-1].endswith(" "):
            text = text.lstrip()
        self.lines[-1] += text


def html_to_text(markup):
    """The readable text of an HTML document, paragraphs separated by one blank line."""
    collector = _TextCollector()
    try:
        collector.feed(markup)
        collector.close()
    except Exception:
        # The parser gives up only on input it cannot tokenise at all; keep what it read.
        pass
    lines = [line.rstrip() for line in collector.lines]
    kept = []
    for line in lines:
        if line or (kept and kept[-1]):
            kept.append(line)
    return "\n".join(kept).strip("\n")
