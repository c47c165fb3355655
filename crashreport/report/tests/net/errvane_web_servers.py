"""Loopback servers for the Windows upload tests: HTTP and HTTPS (the test's own
self-signed certificate) that store every uploaded form file, and FTP that stores what is
put. Each binds 127.0.0.1 on a free port; the ports go to stdout as one line
"http https ftp" once all listen. Everything ends when stdin closes or after the limit.

usage: errvane_web_servers.py FOLDER CERT KEY FTPUSER FTPPASSWORD
"""
import email.parser
import logging
import email.policy
import http.server
import os
import ssl
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

LIMIT_SECONDS = 120


class UploadHandler(http.server.BaseHTTPRequestHandler):
    timeout = 10  # a silent client cannot hold the server
    folder = ""

    def reply(self, status, body=b"", location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # A tracker's pages (a new issue is filed), under /mantis/.
    MANTIS = {
        "/mantis/login.php": (302, b"", "/mantis/my_view_page.php"),
        "/mantis/my_view_page.php": (200, b'<a href="bug_report_page.php">Report</a>', None),
        "/mantis/view_all_set.php": (302, b"", "/mantis/view_all_bug_page.php"),
        "/mantis/view_all_bug_page.php": (200, b'<input name="reset_query_button">', None),
        "/mantis/bug_report_advanced_page.php": (200, b'<form><input name="m_id" value="0">'
                                                 b'<input name="bug_report_token" value="tok9">'
                                                 b'<input name="file" type="file"></form>', None),
    }

    def mantis(self):
        page = self.MANTIS.get(self.path.split("?")[0])
        if page is None:
            return False
        self.reply(*page)
        return True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.mantis():
            return
        head = ("Content-Type: %s\r\n\r\n" % self.headers.get("Content-Type", "")).encode()
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(head + body)
        stored = 0
        fields = []
        for part in message.iter_parts() if message.is_multipart() else []:
            name = part.get_filename()
            data = part.get_payload(decode=True) or b""
            if name:
                with open(os.path.join(self.folder, os.path.basename(name)), "wb") as f:
                    f.write(data)
                stored += 1
            else:
                fields.append("%s=%s" % (part.get_param("name", header="content-disposition"), data.decode("latin-1")))
        with open(os.path.join(self.folder, "request.txt"), "a", encoding="latin-1") as f:
            f.write("%s %s auth=%s files=%d fields=%s\n" % (self.command, self.path,
                    self.headers.get("Authorization", ""), stored, "&".join(fields)))
        if self.path == "/mantis/bug_report.php":
            self.reply(200, b'<a href="view.php?id=7">7</a>')
            return
        reply = b"stored" if stored else b"nothing"
        self.send_response(200 if stored else 400)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def do_GET(self):
        if self.mantis():
            return
        # /loop redirects to itself for ever; /big answers far more than a reply may hold.
        if self.path.startswith("/loop"):
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        reply = b"x" * (3 << 20) if self.path.startswith("/big") else b"page"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        try:
            self.wfile.write(reply)
        except OSError:
            pass  # the client stopped reading at its bound

    def log_message(self, *args):
        pass


def http_server(folder, context=None):
    handler = type("Handler", (UploadHandler,), {"folder": folder})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    logging.basicConfig(level=logging.WARNING)
    folder, cert, key, user, password = sys.argv[1:6]
    for sub in ("http", "https", "ftp"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    plain = http_server(os.path.join(folder, "http"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure = http_server(os.path.join(folder, "https"), context)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, os.path.join(folder, "ftp"), perm="elradfmw")
    ftp_handler = type("Ftp", (FTPHandler,), {"authorizer": authorizer, "timeout": 10,
                                               "passive_ports": None, "masquerade_address": None})
    ftp = FTPServer(("127.0.0.1", 0), ftp_handler)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=lambda: ftp.serve_forever(timeout=0.5, blocking=True), daemon=True).start()
    print(plain.server_address[1], secure.server_address[1], ftp.address[1], flush=True)
    # Until the caller closes our stdin, at most LIMIT_SECONDS.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(LIMIT_SECONDS)
    os._exit(0)


if __name__ == "__main__":
    main()
