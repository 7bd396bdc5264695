#!/usr/bin/env python3
"""Load run of orlo-server on loopback: many quick-mode agents, a few consoles.

    server/tests/load/agents.py --server build/linux-release/server/orlo-server \
        [--agents 3000] [--consoles 20] [--candidates 40]

Starts its own server with a fresh data folder, opens --agents agent
connections (each greets and gets a support code), logs --consoles
technicians in, opens one session per console and times how long the
console's signalling takes to reach the agent through the server, and how
long a code renewal takes with the first 100 agents and with all of them.
Prints connections held, the server's memory per connection, the renewal
times and their ratio, and the relay latency.
Run it inside `unshare --net` (with `ip link set lo up`): it uses loopback
only. Not part of scripts/test; it is a measurement, not a check.
"""

import argparse
import asyncio
import base64
import json
import os
import re
import resource
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request


class Ws:
    """A minimal WebSocket client (RFC 6455): text frames, ping/pong, close."""

    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer

    @classmethod
    async def open(cls, port, path, headers=None):
        reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=1 << 20)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = await reader.readuntil(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            writer.close()
            raise ConnectionError(head.split(b"\r\n", 1)[0].decode())
        return cls(reader, writer)

    def send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            head = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.writer.write(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _control(self, opcode, payload=b""):
        mask = os.urandom(4)
        self.writer.write(struct.pack("!BB", 0x80 | opcode, 0x80 | len(payload)) + mask +
                          bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    async def recv(self):
        while True:
            b0, b1 = await self.reader.readexactly(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", await self.reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", await self.reader.readexactly(8))[0]
            payload = await self.reader.readexactly(n)
            opcode = b0 & 0x0F
            if opcode == 0x9:
                self._control(0xA, payload)
            elif opcode == 0x8:
                raise ConnectionError("geschlossen")
            elif opcode == 0x1:
                return json.loads(payload)

    async def next_of(self, kind, timeout=30):
        async def wait():
            while True:
                msg = await self.recv()
                if msg.get("type") == kind:
                    return msg
        return await asyncio.wait_for(wait(), timeout)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def start_server(binary, data):
    proc = subprocess.Popen(
        [binary, "--listen", "127.0.0.1:0", "--data", data, "--init-admin", "last",
         "--max-connections", "0", "--max-connections-per-address", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    port = None
    while port is None:
        line = proc.stderr.readline()
        if not line:
            raise RuntimeError("orlo-server startet nicht")
        m = re.search(r"lauscht auf http://127\.0\.0\.1:(\d+)", line)
        if m:
            port = int(m.group(1))
    # Keep draining the log so the server never blocks on a full pipe.
    asyncio.get_event_loop().run_in_executor(None, lambda: [None for _ in proc.stderr])
    with open(os.path.join(data, "init-admin-password.txt")) as f:
        password = f.read().strip()
    return proc, port, password


def login(port, password):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/login", method="POST",
                                 data=json.dumps({"name": "last", "password": password}).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req) as res:
        return res.headers["Set-Cookie"].split(";")[0]


async def agent(port, i):
    ws = await Ws.open(port, "/ws/agent")
    ws.send({"type": "hello-quick", "proto": 1,
             "info": {"hostname": f"LAST-{i}", "user": "last", "os": "Linux", "version": "last-1"}})
    code = await ws.next_of("quick-code")
    return ws, code["code"]


async def renewal_ms(agents, count=300):
    """Median and 99th percentile of the time from a bare hello-quick (the
    renewal an agent sends before its code expires) to the new code."""
    times = []
    for i in range(count):
        ws, _ = agents[i % len(agents)]
        sent = time.monotonic()
        ws.send({"type": "hello-quick"})
        code = (await ws.next_of("quick-code"))["code"]
        times.append((time.monotonic() - sent) * 1000)
        # The old code is gone; the consoles connect with the new one.
        agents[i % len(agents)] = (ws, code)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--agents", type=int, default=3000)
    ap.add_argument("--consoles", type=int, default=20)
    ap.add_argument("--candidates", type=int, default=40)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    data = tempfile.mkdtemp(prefix="orlo-last-")
    proc, port, password = start_server(args.server, os.path.join(data, "data"))
    try:
        await asyncio.sleep(0.5)
        before = rss_kib(proc.pid)
        agents = []
        t0 = time.monotonic()
        few = None
        for start in range(0, args.agents, 100):
            batch = await asyncio.gather(*(agent(port, i) for i in range(start, min(start + 100, args.agents))),
                                         return_exceptions=True)
            agents += [a for a in batch if not isinstance(a, BaseException)]
            if few is None:
                paused = time.monotonic()
                few = (len(agents), await renewal_ms(agents))
                t0 += time.monotonic() - paused
        opened = time.monotonic() - t0
        many = (len(agents), await renewal_ms(agents))
        await asyncio.sleep(1)
        after = rss_kib(proc.pid)

        cookie = login(port, password)
        consoles = []
        for _ in range(args.consoles):
            ws = await Ws.open(port, "/ws/console", {"Origin": f"http://127.0.0.1:{port}", "Cookie": cookie})
            await ws.next_of("hello")
            consoles.append(ws)

        latencies = []
        for n, console in enumerate(consoles):
            ws, code = agents[n]
            console.send({"type": "connect", "code": code, "id": n})
            session = (await console.next_of("session"))["session"]
            await ws.next_of("session-request")
            ws.send({"type": "session-accept", "session": session})
            await console.next_of("accepted")
            for c in range(args.candidates):
                sent = time.monotonic()
                console.send({"type": "ice", "session": session,
                              "candidate": {"candidate": f"candidate:{c} 1 udp 1 127.0.0.1 {5000 + c} typ host",
                                            "sdpMid": "0", "sdpMLineIndex": 0}})
                await ws.next_of("ice")
                latencies.append((time.monotonic() - sent) * 1000)
        final = rss_kib(proc.pid)
        held = len(agents) + len(consoles)
        latencies.sort()
        print(f"Verbindungen gehalten: {len(agents)} Agenten von {args.agents}, {len(consoles)} Konsolen "
              f"(Agenten geöffnet in {opened:.1f} s)")
        print(f"Speicher des Servers: {before / 1024:.1f} MiB leer, {after / 1024:.1f} MiB mit den Agenten, "
              f"{final / 1024:.1f} MiB am Ende; {(after - before) / max(len(agents), 1):.1f} KiB je Agentenverbindung")
        for n, (median, p99) in (few, many):
            print(f"Code-Erneuerung bei {n} Agenten: Median {median:.2f} ms, 99 % {p99:.2f} ms")
        print(f"Code-Erneuerung: Median bei {many[0]} Agenten {many[1][0] / few[1][0]:.1f}× des Medians bei {few[0]}")
        print(f"Weiterleitung Konsole → Agent ({len(latencies)} Kandidaten): Median "
              f"{statistics.median(latencies):.2f} ms, 95 % {latencies[int(len(latencies) * 0.95) - 1]:.2f} ms, "
              f"höchstens {latencies[-1]:.2f} ms")
        for ws, _ in agents:
            ws.writer.close()
        for ws in consoles:
            ws.writer.close()
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
