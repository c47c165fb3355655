"""Loopback servers for the Windows delivery tests: HTTP and HTTPS (the test's own
self-signed certificate) that store every uploaded form file and play three bug trackers'
pages, FTP that stores what is put, SMTP on port 25 that parses and stores each message,
and DNS on port 53 that names 127.0.0.1 as the mail exchanger of "altrovo.test". HTTP,
HTTPS and FTP bind free ports; the ports go to stdout as one line "http https ftp" once all
listen. Requests under "/crash/<tag>/" store what they carry in FOLDER/<tag>, messages go
to FOLDER/<local part of the recipient>. Everything ends when stdin closes or after the
limit.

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
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
from dnslib import A, MX, QTYPE, RR
from dnslib.server import BaseResolver, DNSLogger, DNSServer
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

LIMIT_SECONDS = 120


class UploadHandler(http.server.BaseHTTPRequestHandler):
    timeout = 10  # a silent client cannot hold the server
    folder = ""

    prefix = ""  # "/crash/<tag>" of the request being answered

    def reply(self, status, body=b"", location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", self.prefix + location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # The trackers' pages by path (a new issue is filed each time): Mantis under /mantis/,
    # Bugzilla under /bugzilla/, FogBugz under /fogbugz/ (whose every page is default.asp).
    PAGES = {
        "/mantis/login.php": (302, b"", "/mantis/my_view_page.php"),
        "/mantis/my_view_page.php": (200, b'<a href="bug_report_page.php">Report</a>', None),
        "/mantis/view_all_set.php": (302, b"", "/mantis/view_all_bug_page.php"),
        "/mantis/view_all_bug_page.php": (200, b'<input name="reset_query_button">', None),
        "/mantis/bug_report_advanced_page.php": (200, b'<form><input name="m_id" value="0">'
                                                 b'<input name="bug_report_token" value="tok9">'
                                                 b'<input name="file" type="file"></form>', None),
        "/mantis/bug_report.php": (200, b'<a href="view.php?id=7">7</a>', None),
        "POST /bugzilla/enter_bug.cgi": (200, b'<a href="relogin.cgi">log out</a>', None),
        "/bugzilla/buglist.cgi": (200, b'<a href="query.cgi?format=advanced">Edit search</a>', None),
        "/bugzilla/enter_bug.cgi": (200, b'<form action="post_bug.cgi"><input name="product" value="Altrovo">'
                                    b'<select name="version"><option value="1.0">1.0</option></select>'
                                    b'<script>components[0] = "Crash";</script>'
                                    b'<select name="op_sys"><option value="Windows" selected>W</option></select>'
                                    b'</form>', None),
        "/bugzilla/post_bug.cgi": (200, b'<a href="show_bug.cgi?id=77">77</a><input name="id" value="77">', None),
        "/bugzilla/attachment.cgi": (200, b'<a href="attachment.cgi?id=1">done</a>', None),
        "POST /fogbugz/default.asp": (200, b'<a href="default.asp?pre=preLogOff">out</a>', None),
        "pre=preSearch": (200, b'<a href="default.asp?searchFor=x">again</a>', None),
        "command=new": (200, b'<a href="default.asp?sActionToken=T0K">t</a><input name="ixBug" value="0">'
                        b'<select name="ixProject"><option value="4">Altrovo</option></select>', None),
        "pre=preSubmitBug": (200, b'<a href="default.asp?command=resolve">r</a>', None),
    }

    def page(self, path):
        base, _, query = path.partition("?")
        if base.startswith("/fogbugz/"):
            for marker in ("pre=preSearch", "command=new", "pre=preSubmitBug"):
                if marker in query:
                    return self.PAGES[marker]
        return self.PAGES.get("%s %s" % (self.command, base)) or self.PAGES.get(base)

    def route(self):
        """The path without a "/crash/<tag>" prefix, and the folder that stores its files."""
        parts = self.path.split("/", 3)
        if len(parts) == 4 and parts[1] == "crash" and parts[2].isalnum():
            folder = os.path.join(os.path.dirname(self.folder), parts[2])
            os.makedirs(folder, exist_ok=True)
            self.prefix = "/crash/" + parts[2]
            return "/" + parts[3], folder
        self.prefix = ""
        return self.path, self.folder

    def do_POST(self):
        path, folder = self.route()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = ("Content-Type: %s\r\n\r\n" % self.headers.get("Content-Type", "")).encode()
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(head + body)
        stored = 0
        fields = []
        for part in message.iter_parts() if message.is_multipart() else []:
            name = part.get_filename()
            data = part.get_payload(decode=True) or b""
            if name:
                with open(os.path.join(folder, os.path.basename(name)), "wb") as f:
                    f.write(data)
                stored += 1
            else:
                fields.append("%s=%s" % (part.get_param("name", header="content-disposition"), data.decode("latin-1")))
        if not message.is_multipart():
            fields.append(body.decode("latin-1"))
        with open(os.path.join(folder, "request.txt"), "a", encoding="latin-1") as f:
            f.write("%s %s auth=%s files=%d fields=%s\n" % (self.command, path,
                    self.headers.get("Authorization", ""), stored, "&".join(fields)))
        page = self.page(path)
        if page:
            self.reply(*page)
            return
        self.reply(200 if stored else 400, b"stored" if stored else b"nothing")

    def do_GET(self):
        path, folder = self.route()
        page = self.page(path)
        if page:
            with open(os.path.join(folder, "request.txt"), "a", encoding="latin-1") as f:
                f.write("GET %s\n" % path)
            self.reply(*page)
            return
        # /loop redirects to itself for ever; /big answers far more than a reply may hold.
        if path.startswith("/loop"):
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        reply = b"x" * (3 << 20) if path.startswith("/big") else b"page"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        try:
            self.wfile.write(reply)
        except OSError:
            pass  # the client stopped reading at its bound

    def log_message(self, *args):
        pass


class MailStore:
    """Parses each message as a mail program would and stores, per recipient, the raw
    message, a summary of its headers and text body, and its attachments."""

    def __init__(self, folder):
        self.folder = folder

    async def handle_DATA(self, server, session, envelope):
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(envelope.content)
        text = message.get_body(preferencelist=("plain",))
        login = session.auth_data.decode() if isinstance(session.auth_data, bytes) else ""
        for recipient in envelope.rcpt_tos:
            tag = recipient.split("@")[0]
            folder = os.path.join(self.folder, tag if tag.isalnum() else "mail")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "message.eml"), "wb") as f:
                f.write(envelope.content)
            with open(os.path.join(folder, "summary.txt"), "w", encoding="utf-8", newline="") as f:
                f.write("envelope-from=%s\nenvelope-to=%s\nauth=%s\n" % (envelope.mail_from, recipient, login))
                for name in ("From", "To", "Subject", "MIME-Version", "Content-Type"):
                    f.write("%s=%s\n" % (name.lower(), message.get(name, "")))
                if text is not None:
                    f.write("body-type=%s\nbody-encoding=%s\nbody-charset=%s\n" % (
                        text.get_content_type(), text.get("Content-Transfer-Encoding", ""),
                        text.get_content_charset("")))
                    f.write("body=%s\n" % text.get_content())
            for part in message.iter_attachments():
                name = part.get_filename()
                if name:
                    with open(os.path.join(folder, os.path.basename(name)), "wb") as f:
                        f.write(part.get_payload(decode=True) or b"")
        return "250 Message accepted"


def smtp_authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = getattr(auth_data, "login", None) == user.encode() and getattr(auth_data, "password", None) == password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)
    return check


class MailExchangers(BaseResolver):
    """The mail exchanger of altrovo.test is mx.altrovo.test at 127.0.0.1; every question
    is noted."""

    def __init__(self, folder):
        self.folder = folder

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".").lower()
        kind = QTYPE[request.q.qtype]
        with open(os.path.join(self.folder, "dns.txt"), "a") as f:
            f.write("%s %s\n" % (kind, name))
        if kind == "MX" and name == "altrovo.test":
            reply.add_answer(RR(request.q.qname, QTYPE.MX, rdata=MX("mx.altrovo.test", 10), ttl=60))
        elif kind == "A" and name == "mx.altrovo.test":
            reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A("127.0.0.1"), ttl=60))
        return reply


def http_server(folder, context=None):
    handler = type("Handler", (UploadHandler,), {"folder": folder})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    logging.basicConfig(level=logging.ERROR)
    warnings.filterwarnings("ignore", message="Session.login_data")
    folder, cert, key, user, password = sys.argv[1:6]
    for sub in ("http", "https", "ftp", "dns"):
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
    # SMTP and DNS on their own ports (the test's network is its own): port 25 is where a
    # mail exchanger is reached, port 53 where the system's resolver asks.
    mail = Controller(MailStore(folder), hostname="127.0.0.1", port=25, auth_require_tls=False,
                      authenticator=smtp_authenticator(user, password))
    mail.start()
    silent = DNSLogger("-request,-reply,-truncated,-error,-recv,-send,-data", logf=lambda text: None)
    dns = DNSServer(MailExchangers(os.path.join(folder, "dns")), port=53, address="127.0.0.1", logger=silent)
    dns.start_thread()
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
