#!/usr/bin/python3
"""The outside world of vandrel.service inside the container that
tests/packaging/systemd-check boots: the listing site and the Telegram Bot API.

    systemd-check-server.py PORT PAGES_DIR CERT KEY MESSAGES

One HTTP server on 127.0.0.1:PORT.

GET /NAME answers with the file PAGES_DIR/NAME, read again for every request,
so that the check changes the page by replacing the file; while the file
PAGES_DIR/retry-after exists, the next GET is answered 429 with a Retry-After
of its content, and the file is removed. The header fields of the last GET
are kept in PAGES_DIR/.last-request (JSON, names in lower case).

CONNECT api.telegram.org:443 (the watcher reaches the Bot API through this
server as its HTTPS_PROXY) is answered with 200, and the tunnel is served by
a TLS server holding CERT and KEY (made for api.telegram.org by the check's
throwaway CA, which the watcher trusts through SSL_CERT_FILE). It takes
POST /bot<token>/sendMessage with a form body, appends the message to the
file MESSAGES as one JSON line {"token", "chat_id", "text", "options",
"cookie"} (options: the other form fields; cookie: its Cookie header) and answers as the Bot API does when a
message went out; while the file PAGES_DIR/closed exists it refuses every
message as the Bot API does a bot removed from the chat. POST
/bot<token>/getMe names the bot. Any other tunnel is refused.

POST /ping/... is a monitor's ping: it is appended to PAGES_DIR/pings.jsonl
as one JSON line {"path", "body"} and answered 200 OK.
"""
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse

port, pages, cert, key, messages = sys.argv[1:6]
lock = threading.Lock()
sent = 0

tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
tls.set_alpn_protocols(["http/1.1"])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (type(self).__name__, format % args))

    def reply(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class BotAPI(Handler):
    def do_POST(self):
        global sent
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        parts = self.path.split("/")
        if len(parts) == 3 and parts[1].startswith("bot") and parts[2] == "getMe":
            bot = {"ok": True, "result": {"id": 424242, "is_bot": True,
                                          "first_name": "Check", "username": "check_bot"}}
            self.reply(200, json.dumps(bot).encode(), "application/json")
            return
        if len(parts) != 3 or not parts[1].startswith("bot") or parts[2] != "sendMessage":
            self.reply(404, b'{"ok":false,"error_code":404,"description":"Not Found"}',
                       "application/json")
            return
        if os.path.exists(os.path.join(pages, "closed")):
            self.reply(403, b'{"ok":false,"error_code":403,'
                       b'"description":"Forbidden: bot was kicked from the group chat"}',
                       "application/json")
            return
        form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True)
        message = {
            "token": parts[1][3:],
            "chat_id": form.get("chat_id", [""])[0],
            "text": form.get("text", [""])[0],
            "options": {k: v[0] for k, v in sorted(form.items()) if k not in ("chat_id", "text")},
            "cookie": self.headers.get("Cookie", ""),
        }
        with lock:
            sent += 1
            number = sent
            with open(messages, "a", encoding="utf-8") as f:
                f.write(json.dumps(message) + "\n")
        answer = {"ok": True, "result": {"message_id": number, "date": 0,
                                         "chat": {"id": 0, "type": "private"},
                                         "text": message["text"]}}
        self.reply(200, json.dumps(answer).encode(), "application/json")


class Front(Handler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if not self.path.startswith("/ping/"):
            self.reply(404, b"not found\n", "text/plain")
            return
        with lock:
            with open(os.path.join(pages, "pings.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": self.path,
                                    "body": body.decode("utf-8", "replace")}) + "\n")
        self.reply(200, b"OK", "text/plain")

    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        # The header fields of the last page request, for the check to read.
        with lock:
            with open(os.path.join(pages, ".last-request"), "w", encoding="utf-8") as f:
                json.dump({k.lower(): v for k, v in self.headers.items()}, f)
        # A one-time 429 with the Retry-After that the file holds.
        limit = os.path.join(pages, "retry-after")
        try:
            with open(limit, encoding="utf-8") as f:
                seconds = f.read().strip()
            os.remove(limit)
            self.send_response(429)
            self.send_header("Retry-After", seconds)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        except FileNotFoundError:
            pass
        try:
            if not name or "/" in name:
                raise FileNotFoundError(name)
            with open(os.path.join(pages, name), "rb") as f:
                body = f.read()
        except FileNotFoundError:
            self.reply(404, b"not found\n", "text/plain")
            return
        self.reply(200, body, "text/html; charset=utf-8")

    def do_CONNECT(self):
        self.close_connection = True
        if self.path != "api.telegram.org:443":
            self.reply(403, b"only api.telegram.org:443\n", "text/plain")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        try:
            tunnel = tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("TLS handshake in the tunnel failed: %s\n" % e)
            return
        try:
            tunnel.settimeout(30)
            BotAPI(tunnel, self.client_address, self.server)
        except OSError as e:
            sys.stderr.write("tunnel: %s\n" % e)
        finally:
            tunnel.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    address_family = socket.AF_INET


Server(("127.0.0.1", int(port)), Front).serve_forever()
