#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1, at a port the system chooses, for
the launcher's download tests; over HTTPS when a certificate and its key are
given. A request for a folder that holds a file named ".body" gets that file,
so one path can be both an answer and the parent of others, as an API's are.
Writes the port to PORT_FILE once it listens and appends the path of every
request to REQUEST_LOG.

Usage: fixture_server.py ROOT PORT_FILE REQUEST_LOG [CERT KEY]
"""
import functools
import http.server
import os
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    request_log = ""

    def do_GET(self):
        with open(self.request_log, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        super().do_GET()

    def translate_path(self, path):
        local = super().translate_path(path)
        body = os.path.join(local, ".body")
        return body if os.path.isdir(local) and os.path.isfile(body) else local

    def log_message(self, format, *args):
        pass


def main():
    root, port_file, request_log = sys.argv[1:4]
    Handler.request_log = request_log
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=root))
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
