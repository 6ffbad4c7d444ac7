"""The line between the page's (shimmed) serial port and zorva-sim: a WebSocket server on
127.0.0.1 whose every connection, to ws://127.0.0.1:PORT/TCP_PORT, is carried on to
127.0.0.1:TCP_PORT, the bytes raw both ways as binary messages.

When zorva-sim's device vanishes (unplug=N), its TCP connection closes and so does the WebSocket:
the shim's port then sees its device lost, as Web Serial reports an unplugged adapter. drop()
does the same from here, at a moment the test chooses.
"""

import base64
import hashlib
import socket
import struct
import threading

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Relay:
    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._lines = []  # (websocket, tcp) pairs alive
        self.connections = 0  # how many lines were ever made
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self, tcp_port):
        return f"ws://127.0.0.1:{self.port}/{tcp_port}"

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return  # closed
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            tcp_port = _handshake(client)
            device = socket.create_connection(("127.0.0.1", tcp_port), timeout=5)
            device.settimeout(None)
        except (OSError, ValueError):
            client.close()
            return
        for s in (client, device):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self._lines.append((client, device))
            self.connections += 1
        to_page = threading.Thread(target=self._device_to_page, args=(client, device), daemon=True)
        to_page.start()
        try:
            _page_to_device(client, device)
        finally:
            self._cut(client, device)
            to_page.join(timeout=5)

    def _device_to_page(self, client, device):
        try:
            while True:
                data = device.recv(1 << 16)
                if not data:
                    break
                client.sendall(_frame(0x2, data))
            client.sendall(_frame(0x8, struct.pack(">H", 1000)))
        except OSError:
            pass
        self._cut(client, device)

    def _cut(self, client, device):
        with self._lock:
            if (client, device) in self._lines:
                self._lines.remove((client, device))
        for s in (client, device):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def drop(self):
        """Cuts every line at once, as pulling the adapter out: returns how many it cut."""
        with self._lock:
            lines = list(self._lines)
        for client, device in lines:
            self._cut(client, device)
        return len(lines)

    def close(self):
        self.drop()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the accept() of its thread
        except OSError:
            pass
        self._listener.close()
        self._thread.join(timeout=5)


def _handshake(client):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = client.recv(4096)
        if not chunk or len(request) > 16384:
            raise ValueError("no WebSocket request")
        request += chunk
    lines = request.split(b"\r\n")
    path = lines[0].split(b" ")[1].decode()
    headers = {}
    for line in lines[1:]:
        if b":" in line:
            name, value = line.split(b":", 1)
            headers[name.strip().lower()] = value.strip()
    accept = base64.b64encode(hashlib.sha1(headers[b"sec-websocket-key"] + _GUID).digest())
    client.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                   b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return int(path.strip("/"))


def _frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = struct.pack(">BB", 0x80 | opcode, n)
    elif n < 1 << 16:
        head = struct.pack(">BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack(">BBQ", 0x80 | opcode, 127, n)
    return head + payload


def _read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def _unmask(data, mask):
    n = len(data)
    key = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")


def _page_to_device(client, device):
    """Carries the page's messages to the device until either side closes."""
    try:
        while True:
            b0, b1 = _read_exact(client, 2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", _read_exact(client, 2))[0]
            elif n == 127:
                n = struct.unpack(">Q", _read_exact(client, 8))[0]
            mask = _read_exact(client, 4) if b1 & 0x80 else b"\0\0\0\0"
            payload = _unmask(_read_exact(client, n), mask)
            if opcode == 0x8:
                return
            if opcode == 0x9:
                client.sendall(_frame(0xA, payload))
            elif opcode in (0x0, 0x1, 0x2):
                device.sendall(payload)
    except OSError:
        return
