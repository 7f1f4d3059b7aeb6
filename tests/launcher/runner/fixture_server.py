#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1, at a port the system chooses, for
the launcher's download tests. Writes the port to PORT_FILE once it listens
and appends the path of every request to REQUEST_LOG.

Usage: fixture_server.py ROOT PORT_FILE REQUEST_LOG
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    request_log = ""

    def do_GET(self):
        with open(self.request_log, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        super().do_GET()

    def log_message(self, format, *args):
        pass


def main():
    root, port_file, request_log = sys.argv[1:4]
    Handler.request_log = request_log
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=root))
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
