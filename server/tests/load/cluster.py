#!/usr/bin/env python3
"""Load run of two orlo-server nodes on one PostgreSQL and one Redis.

    server/tests/load/cluster.py --server build/linux-release/server/orlo-server \
        [--agents 4000] [--sessions 40] [--candidates 40]

Starts a PostgreSQL and a Redis of its own, and two nodes on them; opens
--agents quick-mode agent connections, half at each node (each greets and
gets a support code, unique across the nodes); then consoles at node a open
--sessions sessions by code, alternately to agents at node a (the relay
stays in one node) and at node b (it crosses Redis), in the same run, and
time each candidate from the console until it reaches the agent. Prints the
connections each node holds, each node's memory per connection, and the
relay latency (median, 99th percentile) within a node and across nodes.
Run it inside `unshare --net` (with `ip link set lo up`): loopback only.
Not part of scripts/test; it is a measurement, not a check.
"""

import argparse
import asyncio
import glob
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agents import Ws, login, rss_kib  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_postgres(argv):
    return ["runuser", "-u", "postgres", "--"] + argv if os.geteuid() == 0 else argv


def start_postgres(folder):
    bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"))
    if not bins:
        raise RuntimeError("PostgreSQL ist nicht installiert")
    bin_dir = os.path.dirname(bins[-1])
    if os.geteuid() == 0:
        pw = pwd.getpwnam("postgres")
        os.chown(folder, pw.pw_uid, pw.pw_gid)
    data = os.path.join(folder, "data")
    subprocess.run(as_postgres([os.path.join(bin_dir, "initdb"), "-D", data, "-U", "orlo", "-A", "trust",
                                "--no-sync", "-E", "UTF8", "--locale=C"]), check=True, capture_output=True)
    proc = subprocess.Popen(as_postgres([os.path.join(bin_dir, "postgres"), "-D", data, "-k", folder,
                                         "-c", "listen_addresses=", "-F"]),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        if os.path.exists(os.path.join(folder, ".s.PGSQL.5432")):
            return proc, f"postgres://orlo@/postgres?host={folder}"
        time.sleep(0.05)
    raise RuntimeError("PostgreSQL startet nicht")


def stop_postgres(proc, folder):
    """Ends the postmaster itself (fast shutdown): as root, `proc` is only
    the runuser wrapper, which does not pass a signal on."""
    try:
        with open(os.path.join(folder, "data", "postmaster.pid")) as f:
            pid = int(f.readline())
        os.kill(pid, signal.SIGINT)
        for _ in range(400):
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except (OSError, ValueError):
        pass  # not running (any more)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()


def start_redis(folder):
    port = free_port()
    proc = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no", "--dir", folder, "--maxclients", "100"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return proc, f"redis://127.0.0.1:{port}"
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("Redis startet nicht")


# The secret the nodes of this run seal their messages with.
NODE_SECRET = os.urandom(32).hex()


def start_node(binary, node_id, data, db, redis):
    secret_file = data + ".node-secret"
    with open(os.open(secret_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(NODE_SECRET + "\n")
    proc = subprocess.Popen(
        [binary, "--listen", "127.0.0.1:0", "--data", data, "--db", db, "--redis", redis, "--node-id", node_id,
         "--init-admin", "last", "--max-connections", "0", "--max-connections-per-address", "0",
         "--node-secret-file", secret_file],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    while True:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError(f"Knoten {node_id} startet nicht")
        m = re.search(r"lauscht auf http://127\.0\.0\.1:(\d+)", line)
        if m:
            break
    # Keep draining the log so the node never blocks on a full pipe.
    asyncio.get_event_loop().run_in_executor(None, lambda: [None for _ in proc.stdout])
    return proc, int(m.group(1))


async def agent(port, i):
    ws = await Ws.open(port, "/ws/agent")
    ws.send({"type": "hello-quick", "proto": 1,
             "info": {"hostname": f"LAST-{i}", "user": "last", "os": "Linux", "version": "last-1"}})
    return ws, (await ws.next_of("quick-code"))["code"]


async def open_agents(port, count, first):
    out = []
    for start in range(0, count, 200):
        batch = await asyncio.gather(*(agent(port, first + i) for i in range(start, min(start + 200, count))),
                                     return_exceptions=True)
        out += [a for a in batch if not isinstance(a, BaseException)]
    return out


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p))]


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--agents", type=int, default=4000)
    ap.add_argument("--sessions", type=int, default=40)
    ap.add_argument("--candidates", type=int, default=40)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="orlo-last-cluster-")
    pg_dir = tempfile.mkdtemp(prefix="orlo-last-pg-")
    procs = []
    try:
        pg, db = start_postgres(pg_dir)
        procs.append(pg)
        redis, redis_url = start_redis(work)
        procs.append(redis)
        nodes = {}
        for node_id in ("a", "b"):
            proc, port = start_node(args.server, node_id, os.path.join(work, node_id), db, redis_url)
            procs.append(proc)
            nodes[node_id] = {"proc": proc, "port": port}
        password_file = [f for f in glob.glob(os.path.join(work, "*", "init-admin-password.txt"))][0]
        with open(password_file) as f:
            password = f.read().strip()
        await asyncio.sleep(0.5)
        for n in nodes.values():
            n["before"] = rss_kib(n["proc"].pid)

        t0 = time.monotonic()
        half = args.agents // 2
        nodes["a"]["agents"] = await open_agents(nodes["a"]["port"], half, 0)
        nodes["b"]["agents"] = await open_agents(nodes["b"]["port"], args.agents - half, half)
        opened = time.monotonic() - t0
        await asyncio.sleep(1)
        for n in nodes.values():
            n["after"] = rss_kib(n["proc"].pid)
        codes = [c for n in nodes.values() for _, c in n["agents"]]

        port_a = nodes["a"]["port"]
        cookie = login(port_a, password)
        latencies = {"a": [], "b": []}
        used = {"a": 0, "b": 0}
        consoles = []
        for s in range(args.sessions):
            if s % 8 == 0:
                console = await Ws.open(port_a, "/ws/console", {"Origin": f"http://127.0.0.1:{port_a}", "Cookie": cookie})
                await console.next_of("hello")
                consoles.append(console)
            target = "a" if s % 2 == 0 else "b"
            ws, code = nodes[target]["agents"][used[target]]
            used[target] += 1
            console.send({"type": "connect", "code": code, "id": s})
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
                latencies[target].append((time.monotonic() - sent) * 1000)
            console.send({"type": "end", "session": session, "id": f"end-{s}"})
            await ws.next_of("session-end")

        print(f"Support-Codes: {len(codes)} ausgegeben, {len(set(codes))} verschieden "
              f"(Agenten geöffnet in {opened:.1f} s)")
        for node_id, n in nodes.items():
            held = len(n["agents"])
            print(f"Knoten {node_id}: {held} Agentenverbindungen gehalten; Speicher {n['before'] / 1024:.1f} MiB leer, "
                  f"{n['after'] / 1024:.1f} MiB mit den Agenten: {(n['after'] - n['before']) / max(held, 1):.1f} KiB "
                  f"je Verbindung")
        same, cross = sorted(latencies["a"]), sorted(latencies["b"])
        print(f"Weiterleitung Konsole → Agent im selben Knoten ({len(same)} Kandidaten): Median "
              f"{statistics.median(same):.2f} ms, 99 % {percentile(same, 0.99):.2f} ms")
        print(f"Weiterleitung Konsole → Agent über Redis zum anderen Knoten ({len(cross)} Kandidaten): Median "
              f"{statistics.median(cross):.2f} ms, 99 % {percentile(cross, 0.99):.2f} ms "
              f"(Median {statistics.median(cross) / statistics.median(same):.1f}× des selben Knotens)")
        for n in nodes.values():
            for ws, _ in n["agents"]:
                ws.writer.close()
        for ws in consoles:
            ws.writer.close()
    finally:
        for proc in reversed(procs):
            if proc is procs[0]:
                stop_postgres(proc, pg_dir)
                continue
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pg_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
