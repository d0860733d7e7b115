"""Servers that tell a client where an address's mail servers are: an HTTPS server with the test
CA's localhost certificate serving an autoconfig document at the domain's .well-known address
(127.0.0.1:443: the well-known address has no port), and dnsmasq serving SRV records on a free
port of 127.0.0.1. Both stop with their `with` block."""
import http.server
import shutil
import socket
import ssl
import subprocess
import threading
import time

DOCUMENT = """<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="localhost">
  <incomingServer type="pop3"><hostname>pop.localhost</hostname><port>995</port><socketType>SSL</socketType>
  </incomingServer>
  <incomingServer type="imap"><hostname>%(host)s</hostname><port>%(imap)d</port><socketType>SSL</socketType>
    <username>%%EMAILLOCALPART%%</username></incomingServer>
  <outgoingServer type="smtp"><hostname>%(host)s</hostname><port>%(smtp)d</port><socketType>STARTTLS</socketType>
    <username>%%EMAILLOCALPART%%</username></outgoingServer>
</emailProvider></clientConfig>"""
PATH = "/.well-known/autoconfig/mail/config-v1.1.xml"


class AutoconfigServer:
    """asked: the paths requested. Raises OSError when 127.0.0.1:443 cannot be had."""

    def __init__(self, ca, document):
        body = document.encode()
        asked = self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                if not self.path.startswith(PATH):
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(str(ca.cert), str(ca.key))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *details):
        self.server.shutdown()
        self.server.server_close()


def dnsmasq_program():
    return shutil.which("dnsmasq") or shutil.which("dnsmasq", path="/usr/sbin:/sbin")


class SrvServer:
    """dnsmasq answering only the SRV records given: [(name, target, port)]; address is
    "127.0.0.1:<port>". ready(address) tells when it answers."""

    def __init__(self, records, ready):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.address = "127.0.0.1:%d" % port
        self.process = subprocess.Popen(
            [dnsmasq_program(), "--no-daemon", "--keep-in-foreground", "--port=%d" % port,
             "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts", "--user=root",
             "--pid-file="] + ["--srv-host=%s,%s%s" % (name, target, "" if target == "." else ",%d" % port_)
                               for name, target, port_ in records],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not ready(self.address):
            if self.process.poll() is not None:
                raise RuntimeError("dnsmasq ended: " + self.process.stderr.read().decode())
            if time.monotonic() > deadline:
                self.close()
                raise RuntimeError("dnsmasq did not answer")
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        self.process.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *details):
        self.close()
