#!/usr/bin/python3
"""An independent RFC 2217 server for the tests: python3-serial's RFC 2217 port manager in front
of a loopback port, writing each modem-line change and each block of data it receives, in order,
to a record file ("rts 1", "dtr 0", "data 2a2a").

    rfc2217_line_server.py HOST RECORD

Listens on HOST at a port of the system's choice, serves one connection at a time until killed.
"""
import socket
import sys

import serial
import serial.rfc2217

host, record_path = sys.argv[1], sys.argv[2]
record = open(record_path, "a", buffering=1)


class RecordingPort:
    """The loopback port, with every change of RTS and DTR written down first."""

    def __init__(self, port):
        object.__setattr__(self, "_port", port)

    def __getattr__(self, name):
        return getattr(self._port, name)

    def __setattr__(self, name, value):
        if name in ("rts", "dtr"):
            record.write(f"{name} {int(bool(value))}\n")
        setattr(self._port, name, value)


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


family = socket.AF_INET6 if ":" in host else socket.AF_INET
listener = socket.socket(family, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((host, 0))
listener.listen(1)
while True:
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    port = serial.serial_for_url("loop://", baudrate=57600)
    manager = serial.rfc2217.PortManager(RecordingPort(port), Connection(sock))
    while True:
        try:
            received = sock.recv(4096)
        except OSError:
            break
        if not received:
            break
        data = b"".join(manager.filter(received))
        if data:
            record.write(f"data {data.hex()}\n")
    sock.close()
    port.close()
