"""A small client of Chromium's DevTools protocol, for the web benchmarks.

Selenium's own CDP call reaches only the page; the engine runs in a dedicated Worker, which is a
target of its own. This client talks to the browser's DevTools endpoint (the debuggerAddress
that chromium-driver reports) over a plain WebSocket, attaches to targets with flat sessions and
sends commands to any of them:

    c = Cdp.of_driver(driver)
    for t in c.targets("page", "worker"):
        s = c.attach(t["targetId"])
        c.send("Emulation.setCPUThrottlingRate", {"rate": 4}, session=s)

Only the standard library: a WebSocket client of text frames is a few dozen lines.
"""

import base64
import json
import os
import socket
import struct
import urllib.request


class CdpError(Exception):
    pass


class Cdp:
    def __init__(self, ws_url):
        if not ws_url.startswith("ws://"):
            raise CdpError("not a ws:// address: %r" % ws_url)
        rest = ws_url[len("ws://"):]
        hostport, _, path = rest.partition("/")
        host, _, port = hostport.partition(":")
        self.sock = socket.create_connection((host, int(port or 80)), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                   % (path, hostport, key))
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise CdpError("the DevTools endpoint closed during the handshake")
            head += chunk
        head, _, self.buffer = head.partition(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise CdpError("the DevTools endpoint refused the WebSocket: %r" % head[:200])
        self.next_id = 0
        self.events = []

    @classmethod
    def of_driver(cls, driver):
        address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen("http://%s/json/version" % address, timeout=30) as r:
            info = json.load(r)
        return cls(info["webSocketDebuggerUrl"])

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise CdpError("the DevTools endpoint closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _frame(self):
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        mask = self._read(4) if b1 & 0x80 else None
        data = self._read(n)
        if mask:
            data = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
        return b0 & 0x80 != 0, b0 & 0x0F, data

    def _message(self):
        parts = []
        while True:
            fin, op, data = self._frame()
            if op == 8:
                raise CdpError("the DevTools endpoint closed the connection")
            if op == 9:  # ping: answer, keep reading
                self._send_frame(0xA, data)
                continue
            if op in (0, 1, 2):
                parts.append(data)
                if fin:
                    return json.loads(b"".join(parts))

    def _send_frame(self, op, payload):
        head = bytes([0x80 | op])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._send_frame(1, json.dumps(message).encode())
        while True:
            m = self._message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise CdpError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def targets(self, *types):
        return [t for t in self.send("Target.getTargets")["targetInfos"] if t["type"] in types]

    def attach(self, target_id):
        return self.send("Target.attachToTarget", {"targetId": target_id, "flatten": True})[
            "sessionId"]

    def close(self):
        self.sock.close()
