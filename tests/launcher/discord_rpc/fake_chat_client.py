#!/usr/bin/env python3
"""Plays the chat client for the rich-presence tests: listens on a Unix stream socket, takes
one connection at a time and reports on standard output, one JSON object a line, what happens:

  {"event": "ready"}                                  listening (or bound, with --refuse)
  {"event": "connected", "connection": N}
  {"event": "frame", "connection": N, "opcode": OP, "length": LEN, "hex": BYTES,
   "payload": OBJECT or null}                         one whole frame as it came
  {"event": "replied", "connection": N}              the handshake's reply is all sent
  {"event": "closed", "connection": N, "by": "client" | "peer"}

The handshake is answered with a reply frame unless told otherwise.

Run: fake_chat_client.py --socket PATH [--refuse [--also PATH]...] [--full-queue] [--uid UID]
                          [--close-after FRAMES]
                          [--reply-length N] [--reply-extra BYTES] [--no-reply]
"""
import argparse
import json
import os
import signal
import socket
import struct
import sys
import threading
import time

READY_REPLY = json.dumps({"cmd": "DISPATCH", "evt": "READY", "data": {"v": 1}}).encode()


def report(**event):
    sys.stdout.write(json.dumps(event, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        try:
            part = connection.recv(count - len(data))
        except ConnectionResetError:  # the client closed with bytes of ours unread
            return None
        if not part:
            return None
        data += part
    return data


def reply(connection, number, args):
    if args.no_reply:
        return
    length = len(READY_REPLY) if args.reply_length is None else args.reply_length
    body = READY_REPLY if args.reply_length is None else b"r" * min(length, 1 << 20)
    # One write, so that the client finds everything there when it reads the header.
    connection.sendall(struct.pack("<II", 1, length) + body + b"x" * args.reply_extra)
    report(event="replied", connection=number)


def serve(connection, number, args):
    frames = 0
    while True:
        header = read_exactly(connection, 8)
        if header is None:
            report(event="closed", connection=number, by="client")
            return
        opcode, length = struct.unpack("<II", header)
        payload = read_exactly(connection, length)
        if payload is None:
            report(event="closed", connection=number, by="client")
            return
        try:
            parsed = json.loads(payload.decode("utf-8"))
        except ValueError:
            parsed = None
        report(event="frame", connection=number, opcode=opcode, length=length,
               hex=(header + payload).hex(), payload=parsed)
        frames += 1
        if opcode == 0:
            reply(connection, number, args)
        if number == 1 and args.close_after is not None and frames >= args.close_after:
            connection.close()
            report(event="closed", connection=number, by="peer")
            return


def end_with_parent():
    """Ends this process once the test that started it has gone, even if it died."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--refuse", action="store_true", help="bind but never listen")
    parser.add_argument("--also", action="append", default=[],
                        help="with --refuse: a further path to bind the same way")
    parser.add_argument("--full-queue", action="store_true",
                        help="listen with a queue that one connection of its own fills, and never "
                             "accept: a hung client")
    parser.add_argument("--uid", type=int, help="listen as this user (needs root)")
    parser.add_argument("--close-after", type=int,
                        help="close the first connection after this many frames")
    parser.add_argument("--reply-length", type=int, help="length field of the handshake reply")
    parser.add_argument("--reply-extra", type=int, default=0,
                        help="bytes sent after the reply, which the client must leave unread")
    parser.add_argument("--no-reply", action="store_true")
    args = parser.parse_args()

    if args.refuse:
        for path in [args.socket] + args.also:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as refusing:
                refusing.bind(path)  # the socket file stays when it closes
        report(event="ready")
        return
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.socket)
    if args.full_queue:
        server.listen(0)
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        filler.connect(args.socket)
        report(event="ready")
        signal.pause()
        return
    if args.uid is not None:
        # The peer credentials a client sees are taken when the socket starts listening.
        os.setgid(args.uid)
        os.setuid(args.uid)
    server.listen(8)
    report(event="ready")
    number = 0
    while True:
        connection, _ = server.accept()
        number += 1
        report(event="connected", connection=number)
        with connection:
            serve(connection, number, args)


if __name__ == "__main__":
    main()
