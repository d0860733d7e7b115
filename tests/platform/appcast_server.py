"""A loopback HTTP server of update feeds for the update check's tests.

Prints "PORT <n>" once it listens on 127.0.0.1, then serves until its standard input closes
(the test ended) or two minutes have passed, whichever comes first."""

import http.server
import sys
import threading
import time

SPARKLE = 'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"'


def feed(items):
    return ('<?xml version="1.0" encoding="utf-8"?><rss version="2.0" %s><channel><title>Pavo</title>%s'
            '</channel></rss>' % (SPARKLE, items)).encode()


def item(version, short):
    return ('<item><title>Pavo %s</title><link>https://example.org/pavo/%s</link>'
            '<sparkle:releaseNotesLink>https://example.org/pavo/%s/notes</sparkle:releaseNotesLink>'
            '<enclosure url="https://example.org/pavo-%s.deb" sparkle:version="%s" sparkle:shortVersionString="%s"'
            ' type="application/octet-stream"/></item>' % (short, short, short, short, version, short))


BOMB = (b'<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">'
        b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><rss><channel><item><title>&c;</title>'
        b'<sparkle:version>9</sparkle:version></item></channel></rss>')

ROUTES = {
    "/newer.xml": feed(item("0.1.9", "3.2.9") + item("0.1.15", "3.3.1")),
    "/same.xml": feed(item("0.1.14", "3.3.0")),
    "/older.xml": feed(item("0.1.2", "3.1.0")),
    "/missing.xml": feed('<item><title>Pavo</title><enclosure url="https://example.org/p.deb"/></item>'),
    "/notxml": b"<html><body>Moved</body></html>",
    "/bomb.xml": BOMB,
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path in ROUTES:
            body = ROUTES[self.path]
            self.send_response(200)
            self.send_header("Content-Type", "application/rss+xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/huge.xml":
            # More than any feed may be, sent until the client stops reading.
            self.send_response(200)
            self.send_header("Content-Type", "application/rss+xml")
            self.end_headers()
            try:
                self.wfile.write(b"<rss><channel>")
                for _ in range(64):
                    self.wfile.write(b"<item>" + b" " * 65536 + b"</item>")
            except OSError:
                pass
        elif self.path == "/slow.xml":
            # Answers the headers, then nothing, for longer than the check waits.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(20)
        else:
            self.send_error(404)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    watcher = threading.Thread(target=sys.stdin.read, daemon=True)
    watcher.start()
    watcher.join(120)
    server.shutdown()


if __name__ == "__main__":
    main()
