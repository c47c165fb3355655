"""Loopback servers for the Windows delivery tests: HTTP and HTTPS (the test's own
self-signed certificate) that store every uploaded form file and play three bug trackers'
pages, FTP that stores what is put, SMTP on port 25 that parses and stores each message,
and DNS on port 53 that names 127.0.0.1 as the mail exchanger of "altrovo.test". HTTP,
HTTPS and FTP bind free ports; the ports go to stdout as one line "http https ftp" once all
listen, followed by a line "name=port ..." of the hostile servers (see HOSTILE) with which
the tests hold delivery to its time-out. Requests under "/crash/<tag>/" store what they carry in FOLDER/<tag>, messages go
to FOLDER/<local part of the recipient>. Everything ends when stdin closes or after the
limit.

usage: errvane_web_servers.py FOLDER CERT KEY FTPUSER FTPPASSWORD
"""
import email.parser
import logging
import email.policy
import http.server
import os
import random
import socket
import ssl
import sys
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
from dnslib import A, MX, QTYPE, RR
from dnslib.server import BaseResolver, DNSLogger, DNSServer
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

LIMIT_SECONDS = 290  # below the test's own limit of 300 s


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
        if path == "/moved":  # an upload address that has moved: nothing is stored
            self.reply(302, b"", "/upload")
            return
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


def read_request(conn):
    """Reads one HTTP request, head and body (by its Content-Length); False at its end."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return False
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        piece = conn.recv(65536)
        if not piece:
            return False
        body += piece
    return True


def drain(conn):
    """Takes whatever the client sends until it closes: the server says nothing."""
    while conn.recv(65536):
        pass


def trickle(conn, pieces, pause):
    for piece in pieces:
        conn.sendall(piece)
        time.sleep(pause)


def garbage():
    """Random bytes that no status line starts with, ending in blank lines."""
    rng = random.Random(7)
    return b"\x00\x7f" + bytes(rng.randrange(256) for _ in range(200)) + b"\r\n\r\n"


def ftp_stores(conn, receive_buffer=None, passive=None, on_quit=None, on_early_quit=None):
    """Logs anyone in on an FTP control connection and answers every command but STOR;
    yields each STOR's argument with its accepted data connection, its 150 sent: the
    caller reads the file and gives the final reply. `passive` replaces the reply to PASV
    (no data connection is offered then); `on_quit` runs before the answer to QUIT;
    `on_early_quit` runs instead of the answer to a QUIT that comes before any log-in (a
    greeting probe's), and ends the session."""
    data_listener = None
    reader = conn.makefile("rb")
    conn.sendall(b"220 ready\r\n")
    logging_in = False
    for line in reader:
        command, _, argument = line.decode("latin-1").strip().partition(" ")
        command = command.upper()
        if command == "QUIT" and on_early_quit and not logging_in:
            on_early_quit()
            return
        if command == "USER":
            logging_in = True
            conn.sendall(b"331 password\r\n")
        elif command == "PASS":
            conn.sendall(b"230 logged in\r\n")
        elif command == "PWD":
            conn.sendall(b'257 "/"\r\n')
        elif command == "PASV" and passive:
            conn.sendall(passive)
        elif command == "PASV":
            data_listener = socket.create_server(("127.0.0.1", 0))
            if receive_buffer:
                data_listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            port = data_listener.getsockname()[1]
            conn.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255))
        elif command == "STOR" and data_listener:
            conn.sendall(b"150 go ahead\r\n")
            data, _ = data_listener.accept()
            data_listener.close()
            data_listener = None
            yield argument, data
        elif command == "QUIT":
            if on_quit:
                on_quit()
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"200 ok\r\n")


def ftp_drop(conn):
    """An FTP server that logs anyone in, takes the first 1,000 bytes of a stored file and,
    once the client has had a moment to hand over the rest, closes the data and the control
    connection without a final reply."""
    for _, data in ftp_stores(conn):
        got = 0
        while got < 1000:
            piece = data.recv(1000 - got)
            if not piece:
                break
            got += len(piece)
        time.sleep(1)
        data.close()
        conn.close()
        return


STEADY_RATE = 1000000  # bytes a second
STALL_AFTER = 256 * 1024
STALL_SECONDS = 3.5


def read_paced(conn, want, mode):
    """Reads up to `want` bytes (all until the peer closes when None): "steady" at 1 MB a
    second; "stall" 256 KB at once, then nothing for a while longer than the tests'
    time-outs, then the rest at full speed; "fast" all at full speed. The count of bytes
    received."""
    got = 0
    stalled = False
    start = time.monotonic()
    while want is None or got < want:
        if mode == "stall" and not stalled and got >= STALL_AFTER:
            time.sleep(STALL_SECONDS)
            stalled = True
        try:
            piece = conn.recv(65536 if want is None else min(65536, want - got))
        except OSError:
            break
        if not piece:
            break
        got += len(piece)
        if mode == "steady":
            ahead = got / STEADY_RATE - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
    return got


def pace_of(name):
    return "stall" if "stall" in name else "steady" if "steady" in name else "fast"


def note_received(folder, name, got, want):
    """The note appears whole at once: a reader never sees it half written."""
    os.makedirs(folder, exist_ok=True)
    note = os.path.join(folder, os.path.basename(name) + ".txt")
    with open(note + ".part", "w") as f:
        f.write("received %d of %d\n" % (got, want))
    os.replace(note + ".part", note)


def serve_slow(conn):
    """HTTP that takes a request's body at the pace its path names ("steady", "stall", else
    at full speed: read_paced), notes in FOLDER/slow/<last part of the path>.txt how much
    of it came, and answers 200 only when all of it did."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip() or "0")
    conn.settimeout(10)
    got = len(body) + read_paced(conn, length - len(body), pace_of(path))
    note_received(os.path.join(STORE, "slow"), path.rstrip("/").split("/")[-1] or "root", got, length)
    if got >= length:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nstored")


def ftp_play(conn):
    """FTP that logs anyone in and plays by the name of each stored file: "reply<code>"
    takes the whole file and answers <code>; "steady" takes it steadily and "stall" with a
    stall (both answer 226 when the whole file came, 426 else, and note how much came in
    FOLDER/ftpplay/<name>.txt); any other name is taken at once with 226."""
    for argument, data in ftp_stores(conn, receive_buffer=4096):
        name = os.path.basename(argument)
        data.settimeout(10)
        paced = pace_of(name) != "fast"
        got = read_paced(data, None, pace_of(name))
        data.close()
        if paced:
            # The whole file is what the name says after its last "-": its size.
            want = int(name.split("-")[-1].split(".")[0])
            note_received(os.path.join(STORE, "ftpplay"), name, got, want)
            conn.sendall(b"226 stored\r\n" if got >= want else b"426 transfer broken off\r\n")
        elif name.startswith("reply"):
            conn.sendall(b"%s refused\r\n" % name[5:8].encode())
        else:
            conn.sendall(b"226 stored\r\n")


LATE_GREETING_SECONDS = 3.2


def ftp_take_all(conn, **options):
    """FTP that takes every stored file whole and answers 226."""
    for _, data in ftp_stores(conn, **options):
        data.settimeout(10)
        read_paced(data, None, "fast")
        data.close()
        conn.sendall(b"226 stored\r\n")


def note_probe_held(kind, since):
    """Notes in FOLDER/<kind>/probe.txt how many milliseconds the client kept its greeting
    probe's connection after `since` ("received N of 0"): what the probe waited for, apart
    from however long the upload after it takes on a busy machine."""
    note_received(os.path.join(STORE, kind), "probe", int((time.monotonic() - since) * 1000), 0)


def ftp_quit_kept_open(conn, answer, kind):
    """FTP that takes every stored file whole; a QUIT before any log-in (a greeting probe's)
    is answered with 221 when `answer` is set, else not at all, and either way the server
    keeps the connection open until the client goes (note_probe_held, from the QUIT's
    answer or from the QUIT)."""
    def keep_open():
        since = time.monotonic()
        if answer:
            conn.sendall(b"221 bye\r\n")
        hold(conn)
        note_probe_held(kind, since)

    ftp_take_all(conn, on_early_quit=keep_open)


ONE_CONNECTION = threading.Lock()  # the "ftponeconn" server's one session
QUIT_SECONDS = 2.0


def ftp_one_connection(conn):
    """FTP that allows one connection per address (here: one at all): another one while a
    session lasts gets 421. A session ends when its QUIT has been dealt with, which takes
    this server QUIT_SECONDS: only then does it answer 221 (or when the client goes)."""
    if not ONE_CONNECTION.acquire(blocking=False):
        conn.sendall(b"421 There are too many connections from your internet address.\r\n")
        return
    held = [True]

    def release():
        time.sleep(QUIT_SECONDS)
        held[0] = False
        ONE_CONNECTION.release()

    try:
        ftp_take_all(conn, on_quit=release)
    finally:
        if held[0]:
            ONE_CONNECTION.release()


ONE_CONNECTION_LATE = threading.Lock()  # the "ftponeconnlate" server's one session
LATE_CLOSE_SECONDS = 0.2


def ftp_one_connection_late_close(conn):
    """FTP that allows one connection per address (here: one at all): another one while a
    session lasts gets 421. It answers a QUIT at once but ends the session only
    LATE_CLOSE_SECONDS later, when it closes the connection: its slot is free from that
    close on, whether the client went before or not."""
    if not ONE_CONNECTION_LATE.acquire(blocking=False):
        conn.sendall(b"421 There are too many connections from your internet address.\r\n")
        return

    def answer_then_linger():
        conn.sendall(b"221 bye\r\n")
        time.sleep(LATE_CLOSE_SECONDS)

    try:
        ftp_take_all(conn, on_early_quit=answer_then_linger)
    finally:
        # Free before the close (serve_hostile's): whoever sees the close finds the slot free.
        ONE_CONNECTION_LATE.release()


def ftp_partial_greeting(conn):
    """FTP whose greeting never ends its line: "220 rea" and nothing more; the connection
    stays open until the client goes (note_probe_held, from the greeting)."""
    since = time.monotonic()
    conn.sendall(b"220 rea")
    hold(conn)
    note_probe_held("ftppartial", since)


def ftp_quit_refused(conn):
    """FTP that takes every stored file whole; a QUIT before any log-in (a greeting probe's)
    is refused with 500, and the connection stays open until the client goes
    (note_probe_held, from the refusal)."""
    def refuse():
        since = time.monotonic()
        conn.sendall(b"500 QUIT not understood\r\n")
        hold(conn)
        note_probe_held("ftpquit500", since)

    ftp_take_all(conn, on_early_quit=refuse)


def ftp_quit_flooded(conn):
    """FTP that takes every stored file whole; a QUIT before any log-in (a greeting probe's)
    is answered with preliminary replies (1xx) without end, as fast as the client takes
    them, until the client goes; then FOLDER/ftpquitflood/probe.txt notes how many bytes
    it sent ("received N of 0")."""
    def flood():
        lines = b"150 still closing the session\r\n" * 2048
        sent = 0
        try:
            while True:
                conn.sendall(lines)
                sent += len(lines)
        except OSError:
            pass
        note_received(os.path.join(STORE, "ftpquitflood"), "probe", sent, 0)

    ftp_take_all(conn, on_early_quit=flood)


HOLD_SECONDS = 90


def hold(conn):
    """Reads nothing more; the connection stays until the client is gone (at most
    HOLD_SECONDS: a client without a bound of its own then fails, and a test sees how long
    it took). The client's close shows even while its bytes wait unread."""
    import select
    watch = select.poll()
    watch.register(conn, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    start = time.monotonic()
    while time.monotonic() - start < HOLD_SECONDS:
        if watch.poll(100):
            return


def smtp_until_data(conn):
    """Greets and takes the envelope; True once DATA was answered with 354."""
    reader = conn.makefile("rb")
    conn.sendall(b"220 ready\r\n")
    for line in reader:
        if line.strip().upper() == b"DATA":
            conn.sendall(b"354 go ahead\r\n")
            return True
        conn.sendall(b"250 ok\r\n")
    return False


SMTP_LATE_SECONDS = 1.5  # below the time-out of the test that meets the "smtplate" server


def smtp_late(conn):
    """Greets and answers every command (and the message) well, but each only after
    SMTP_LATE_SECONDS: a dialogue that gave each reply the whole time-out anew took the
    time-out once per command and went through."""
    reader = conn.makefile("rb")

    def late(reply):
        time.sleep(SMTP_LATE_SECONDS)
        conn.sendall(reply)

    late(b"220 ready\r\n")
    for line in reader:
        if line.strip().upper() == b"DATA":
            late(b"354 go ahead\r\n")
            for body in reader:
                if body == b".\r\n":
                    break
            late(b"250 taken\r\n")
        else:
            late(b"250 ok\r\n")


def serve_hostile(kind, conn):
    try:
        if kind == "slow":
            serve_slow(conn)
        elif kind == "ftpplay":
            ftp_play(conn)
        elif kind == "ftpsilent":
            drain(conn)  # not even a greeting
        elif kind == "ftpdrop":
            ftp_drop(conn)
        elif kind == "ftpbadpasv":
            # Data connections to an address that is none: the network has no route there.
            for _ in ftp_stores(conn, passive=b"227 Entering Passive Mode (999,1,1,1,1,44)\r\n"):
                pass
        elif kind == "ftplate":
            time.sleep(LATE_GREETING_SECONDS)
            ftp_take_all(conn)
        elif kind == "ftponeconn":
            ftp_one_connection(conn)
        elif kind in ("ftpquitopen", "ftpquitdeaf"):
            ftp_quit_kept_open(conn, kind == "ftpquitopen", kind)
        elif kind == "ftponeconnlate":
            ftp_one_connection_late_close(conn)
        elif kind == "ftppartial":
            ftp_partial_greeting(conn)
        elif kind == "ftpquit500":
            ftp_quit_refused(conn)
        elif kind == "ftpquitflood":
            ftp_quit_flooded(conn)
        elif kind == "smtpdeaf":
            if smtp_until_data(conn):
                hold(conn)
        elif kind == "smtplate":
            smtp_late(conn)
        elif kind == "smtp452":
            if smtp_until_data(conn):
                got = 0
                while got < 65536:
                    piece = conn.recv(65536 - got)
                    if not piece:
                        break
                    got += len(piece)
                conn.sendall(b"452 4.3.1 Insufficient system storage\r\n")
                hold(conn)
        elif kind == "midclose":
            conn.recv(1000)  # a part of the request, then the connection goes
        elif not read_request(conn):
            pass
        elif kind == "silent":
            drain(conn)
        elif kind == "close":
            pass
        elif kind == "garbage":
            conn.sendall(garbage())
        elif kind == "trickle":
            # A whole head, then a body that comes one byte at a time and never ends.
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")
            trickle(conn, (b"x" for _ in range(LIMIT_SECONDS * 10)), 0.1)
        elif kind == "tricklehead":
            # A head whose header lines come one by one and never end.
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            trickle(conn, (b"X-Slow-%d: 1\r\n" % i for i in range(LIMIT_SECONDS * 5)), 0.2)
    except OSError:
        pass
    finally:
        conn.close()


# The hostile servers, each on a port of its own: "silent" takes the request and never
# answers; "deaf" never accepts, and its small receive buffer fills (a large upload stalls);
# "close" takes the request and closes without a reply; "garbage" answers random bytes;
# "trickle" sends its head and then a body byte by byte; "tricklehead" sends header lines
# one by one for ever; "midclose" takes 1,000 bytes of the request and closes;
# "ftpsilent" never greets; "ftpdrop" is the FTP server of ftp_drop; "slow" (HTTP) and
# "ftpplay" take uploads slowly but steadily, or with a stall (serve_slow, ftp_play);
# "ftpbadpasv" offers its data connections at 999.1.1.1, port 300.
# "ftplate" greets after LATE_GREETING_SECONDS and then takes every file; "ftponeconn"
# allows one connection at a time and is slow to end a session (ftp_one_connection);
# "ftpquitopen" answers a greeting probe's QUIT but keeps its connection open, "ftpquitdeaf"
# never answers it (ftp_quit_kept_open);
# "ftponeconnlate" allows one connection at a time and frees it only when it closes the
# session, a moment after its answer to QUIT (ftp_one_connection_late_close); "ftpquit500"
# refuses a greeting probe's QUIT and keeps its connection open (ftp_quit_refused);
# "ftpquitflood" answers it with preliminary replies without end (ftp_quit_flooded);
# "ftppartial" greets with a line that never ends (ftp_partial_greeting);
# "smtpdeaf" (SMTP) stops reading once DATA is answered, "smtp452" reads 64 KB of the
# message, refuses it with 452 and reads no more; "synblack" never answers a connection
# request (its queue of connections is full).
HOSTILE = ("silent", "deaf", "close", "garbage", "trickle", "tricklehead", "midclose", "ftpsilent", "ftpdrop",
           "slow", "ftpplay", "ftpbadpasv", "ftplate", "ftponeconn",
           "ftpquitopen", "ftpquitdeaf", "ftponeconnlate", "ftpquit500", "ftpquitflood", "ftppartial", "smtpdeaf", "smtp452", "smtplate",
           "synblack")
STORE = ""  # the folder of main()
LISTENERS = []  # every hostile listener stays open as long as the servers run


def hostile_server(kind):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if kind in ("deaf", "slow", "smtpdeaf", "smtp452"):
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if kind == "ftpquitflood":
        # What it sent is near what the client read: little waits on the way.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 16384)
    listener.bind(("127.0.0.1", 0))
    if kind == "synblack":
        # Its queue is filled by connections of its own that it never takes: the system
        # drops every further request unanswered.
        listener.listen(0)
        for _ in range(3):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            try:
                filler.connect(listener.getsockname())
            except BlockingIOError:
                pass
            LISTENERS.append(filler)
        LISTENERS.append(listener)
        return listener.getsockname()[1]
    listener.listen(16)

    def accept():
        while kind != "deaf":
            conn, _ = listener.accept()
            threading.Thread(target=serve_hostile, args=(kind, conn), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    # Held here: the deaf server's listener is in no thread, and would close when this
    # returns (refusing every connection instead of leaving it unanswered).
    LISTENERS.append(listener)
    return listener.getsockname()[1]


def http_server(folder, context=None):
    handler = type("Handler", (UploadHandler,), {"folder": folder})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    logging.basicConfig(level=logging.ERROR)
    warnings.filterwarnings("ignore", message="Session.login_data")
    global STORE
    folder, cert, key, user, password = sys.argv[1:6]
    STORE = folder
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
    hostile = " ".join("%s=%d" % (kind, hostile_server(kind)) for kind in HOSTILE)
    print(plain.server_address[1], secure.server_address[1], ftp.address[1], flush=True)
    print(hostile, flush=True)
    # Until the caller closes our stdin, at most LIMIT_SECONDS.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(LIMIT_SECONDS)
    os._exit(0)


if __name__ == "__main__":
    main()
