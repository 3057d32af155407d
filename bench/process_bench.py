#!/usr/bin/env python3
"""Whole-process benchmark of Tolvaneer against TolvaneerFloor.

For each method, in the same run and interleaved, it measures:
  floor     TolvaneerFloor: one process doing exactly a server run's cryptography (decode
            and check the client's key, generate the own key, encode it, derive, SHA-256);
  server    build/Tolvaneer serving one client that is ready to connect (a client played
            by this script, which sends a prepared KX message and reads the answer), once
            without a passphrase ("plain": the floor's cryptography plus sockets, console
            and files) and once with -Pass (plus the encryption of the secret);
  exchange  build/Tolvaneer and build/TolvaneerClient, both with -Pass, started at the same
            moment (the client retries its connect until the server listens), until both
            have ended.
It reports the medians of wall time, CPU time (user + system) and peak resident memory,
and checks the targets: the server's CPU time and peak memory within 1.2x the floor's, a
complete exchange within 2x the floor's wall time.

CPU and wall times come from os.wait4 on processes started directly. Peak memory comes
from separate runs under GNU time (`/usr/bin/time -f %M`): a child started by this Python
process would report Python's own peak, which the kernel carries over the exec.

Usage: python3 bench/process_bench.py [--runs 30] [--build build] [--markdown]
Only 127.0.0.1 is used. Every run ends by itself (time limits of 10 s).
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

METHODS = [  # floor name, program option, message code
    ("DH", "-DH", b"DH"),
    ("EC", "-EC", b"EC"),
    ("X25519", "-X25519", b"X2"),
    ("X448", "-X448", b"X4"),
]
SEED = "bench-seed"
PASS = "bench-passphrase"
GNU_TIME = "/usr/bin/time"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def reap(proc, start):
    """Waits for proc; (exit code, wall seconds since start, cpu seconds)."""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, wall, usage.ru_utime + usage.ru_stime


def spawn(argv, cwd, timed=False, rss_file=None):
    if timed:
        argv = [GNU_TIME, "-f", "%M", "-o", rss_file] + argv
    return subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def play_client(port, message, limit=10.0):
    """Connects (retrying until the server listens), sends message, reads the answer."""
    deadline = time.perf_counter() + limit
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.connect(("127.0.0.1", port))
            break
        except OSError:
            s.close()
            if time.perf_counter() > deadline:
                raise RuntimeError("server did not listen")
            time.sleep(0.0005)
    with s:
        s.settimeout(limit)
        s.sendall(message)
        answer = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer


def kx_message(code, der):
    return b"KX" + code + len(der).to_bytes(2, "big") + der


class Bench:
    def __init__(self, build, work):
        self.server = os.path.join(build, "Tolvaneer")
        self.client = os.path.join(build, "TolvaneerClient")
        self.floor = os.path.join(build, "TolvaneerFloor")
        self.work = work
        for path in (self.server, self.client, self.floor):
            if not os.access(path, os.X_OK):
                sys.exit(f"missing {path}: build with -DTOLVANEER_BENCH=ON first")
        if not os.access(GNU_TIME, os.X_OK):
            sys.exit(f"missing {GNU_TIME}: apt-get install time")
        self.rss_file = os.path.join(work, "rss.txt")
        self.peers = {}
        for name, _, code in METHODS:
            der_path = os.path.join(work, f"peer-{name}.der")
            subprocess.run([self.floor, "-peer", name, der_path], check=True)
            with open(der_path, "rb") as f:
                self.peers[name] = (der_path, kx_message(code, f.read()))

    def read_rss(self):
        with open(self.rss_file) as f:
            return int(f.read().split()[-1])

    def fresh_dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
        return path

    def floor_run(self, name, timed):
        start = time.perf_counter()
        proc = spawn([self.floor, name, self.peers[name][0]], self.work, timed, self.rss_file)
        code, wall, cpu = reap(proc, start)
        if code != 0:
            raise RuntimeError(f"floor {name} exited {code}")
        return (self.read_rss(),) if timed else (wall, cpu)

    def server_argv(self, option, port, with_pass=True):
        argv = [self.server, f"-LisPort={port}", "-TimeOut=10", "-ClientIP=127.0.0.1", option,
                f"-Seed={SEED}"]
        return argv + [f"-Pass={PASS}"] if with_pass else argv

    def server_run(self, name, option, timed, with_pass):
        port = free_port()
        cwd = self.fresh_dir("server")
        start = time.perf_counter()
        proc = spawn(self.server_argv(option, port, with_pass), cwd, timed, self.rss_file)
        answer = play_client(port, self.peers[name][1])
        code, wall, cpu = reap(proc, start)
        if code != 0 or not answer.startswith(b"KX"):
            raise RuntimeError(f"server {name} exited {code}")
        return (self.read_rss(),) if timed else (wall, cpu)

    def exchange_run(self, option):
        port = free_port()
        server_dir = self.fresh_dir("server")
        client_dir = self.fresh_dir("client")
        client_argv = [self.client, f"-Port={port}", "-TimeOut=10", option, f"-Seed={SEED}",
                       f"-Pass={PASS}"]
        start = time.perf_counter()
        server = spawn(self.server_argv(option, port), server_dir)
        client = spawn(client_argv, client_dir)
        server_code, _, _ = reap(server, start)
        client_code, _, _ = reap(client, start)
        wall = time.perf_counter() - start
        if server_code != 0 or client_code != 0:
            raise RuntimeError(f"exchange {option}: server {server_code}, client {client_code}")
        return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--markdown", action="store_true", help="print a Markdown table too")
    args = parser.parse_args()

    load_before = os.getloadavg()[0]
    work = tempfile.mkdtemp(prefix="tolvaneer-bench-")
    try:
        bench = Bench(os.path.abspath(args.build), work)
        keys = ("floor_wall", "floor_cpu", "floor_rss", "plain_wall", "plain_cpu", "plain_rss",
                "pass_wall", "pass_cpu", "pass_rss", "exchange_wall")
        samples = {name: {k: [] for k in keys} for name, _, _ in METHODS}
        for _ in range(args.runs):
            for name, option, _ in METHODS:  # interleaved, so drift hits all alike
                s = samples[name]
                for prefix, run in (("floor", lambda t: bench.floor_run(name, t)),
                                    ("plain", lambda t: bench.server_run(name, option, t, False)),
                                    ("pass", lambda t: bench.server_run(name, option, t, True))):
                    wall, cpu = run(False)
                    s[prefix + "_wall"].append(wall * 1000.0)
                    s[prefix + "_cpu"].append(cpu * 1000.0)
                    s[prefix + "_rss"].append(run(True)[0])
                s["exchange_wall"].append(bench.exchange_run(option) * 1000.0)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = {name: {k: statistics.median(v) for k, v in samples[name].items()}
           for name, _, _ in METHODS}
    print(f"runs per method: {args.runs}; medians; times in ms, peak memory in KiB; "
          f"load average {load_before:.2f} before, {os.getloadavg()[0]:.2f} after")
    print(f"{'method':<7} {'':<9} {'wall':>7} {'cpu':>7} {'peak':>7}   "
          f"{'cpu/floor':>9} {'peak/floor':>10} {'wall/floor':>10}")
    ok = True
    for name, _, _ in METHODS:
        m = med[name]
        for label, prefix in (("floor", "floor"), ("server", "plain"), ("server+P", "pass")):
            line = (f"{name:<7} {label:<9} {m[prefix + '_wall']:7.2f} {m[prefix + '_cpu']:7.2f} "
                    f"{m[prefix + '_rss']:7.0f}")
            if prefix != "floor":
                cpu_x = m[prefix + "_cpu"] / m["floor_cpu"]
                rss_x = m[prefix + "_rss"] / m["floor_rss"]
                met = cpu_x <= 1.2 and rss_x <= 1.2
                ok = ok and met
                line += f"   {cpu_x:9.2f} {rss_x:10.2f} {'':>10} {'met' if met else 'MISSED'}"
            print(line)
        x_ratio = m["exchange_wall"] / m["floor_wall"]
        ok = ok and x_ratio <= 2.0
        print(f"{name:<7} {'exchange':<9} {m['exchange_wall']:7.2f} {'':>7} {'':>7}   "
              f"{'':>9} {'':>10} {x_ratio:10.2f} {'met' if x_ratio <= 2.0 else 'MISSED'}")
    if args.markdown:
        print()
        print("| method | floor wall | floor CPU | floor peak | server CPU (x floor) "
              "| server peak (x floor) | server+P CPU (x floor) | server+P peak (x floor) "
              "| exchange wall (x floor wall) |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, _, _ in METHODS:
            m = med[name]
            x = lambda k, f: f"{m[k]:.2f} ({m[k] / m[f]:.2f})"
            r = lambda k, f: f"{m[k]:.0f} ({m[k] / m[f]:.2f})"
            print(f"| {name} | {m['floor_wall']:.2f} | {m['floor_cpu']:.2f} | {m['floor_rss']:.0f} "
                  f"| {x('plain_cpu', 'floor_cpu')} | {r('plain_rss', 'floor_rss')} "
                  f"| {x('pass_cpu', 'floor_cpu')} | {r('pass_rss', 'floor_rss')} "
                  f"| {x('exchange_wall', 'floor_wall')} |")
    print("all targets met" if ok else "some targets missed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
