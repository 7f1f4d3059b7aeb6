#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1, at a port the system chooses, for
the updater's tests. A request path names the file ROOT/path, or, when that is
a folder, the file ROOT/path/.body (so one path can be both an answer and the
parent of others, as an API's are). Anything else is 404. Writes the port to
PORT_FILE once it listens and appends every request path to REQUEST_LOG.

Usage: https_server.py ROOT PORT_FILE REQUEST_LOG CERT KEY
"""
import http.server
import os
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    root = ""
    request_log = ""

    def do_GET(self):
        with open(self.request_log, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        file = os.path.join(self.root, path.lstrip("/"))
        if os.path.isdir(file):
            file = os.path.join(file, ".body")
        if ".." in path.split("/") or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as body:
            content = body.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    def log_message(self, format, *args):
        pass


def main():
    root, port_file, request_log, cert, key = sys.argv[1:6]
    Handler.root = root
    Handler.request_log = request_log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
