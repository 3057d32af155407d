#!/usr/bin/env python3
"""End-to-end exchanges of the Windows Tolvaneer.exe, run under Wine, over 127.0.0.1.

The peer is the Linux TolvaneerClient for complete exchanges and a raw socket of this script
for the refusals. Each case runs in a directory of its own and checks the exit codes, the
console lines (CR LF line ends, as a Windows console program writes them), the bytes of
Tolvaneer.dat and Tolvaneer.bat, and that both sides hold the same 32-byte key, recovered from
the files with the openssl command-line tool. After each complete exchange TolvaneerCode.exe,
run under Wine in the server's folder, must print the confirmation code line that the Linux
client printed.

Usage: e2e.py --wine WINE --server Tolvaneer.exe --client TolvaneerClient
              --code TolvaneerCode.exe [--openssl openssl]
Ends with "N passed, N failed"; the exit status is 1 when a case failed.
"""

import argparse
import base64
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback



def read_exit_codes():
    """The programs' exit codes by name (kExitOk -> 0, ...), from the one table of the
    sources, app/exit_codes.h, so that this script names them as the C++ tests do."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app",
                          "exit_codes.h")
    with open(header, encoding="utf-8") as f:
        codes = dict((m.group(1), int(m.group(2)))
                     for m in re.finditer(r"^\s*(kExit\w+) = (\d+),", f.read(), re.M))
    if "kExitOk" not in codes:
        raise SystemExit("no exit codes found in " + header)
    return codes


EXIT = read_exit_codes()

LOOPBACK = "127.0.0.1"
START_LIMIT = 120  # seconds for the server to start listening (Wine may be slow the first time)
RUN_LIMIT = 120  # seconds for a run to end once its peer is done

WARNING = b"/!\\ : No password given results in unprotected secret\r\n"
CODE_LINE = re.compile(rb"Confirmation code : [0-9A-F]{4}(-[0-9A-F]{4}){3}")
BAT_PLAIN = b"openssl base64 -d -A -in Tolvaneer.dat -out Tolvaneer.key"
BAT_PASS = re.compile(
    rb"@REM to retrieve IV an Key : openssl enc -aes-256-cbc -md sha256 -S ([0-9A-F]{16}) -P\r\n"
    rb"openssl enc -d -a -A -aes-256-cbc -md sha256 -in Tolvaneer\.dat -out Tolvaneer\.key")


class CaseFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CaseFailed(what)


def free_port():
    """A TCP port that is free on 127.0.0.1 right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


class Process:
    """A child process whose standard output and error are collected as they arrive."""

    def __init__(self, argv, cwd, stdin=None):
        self.argv = argv
        self.proc = subprocess.Popen(argv, cwd=cwd,
                                     stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stdin is not None:
            self.proc.stdin.write(stdin)
            self.proc.stdin.close()
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out)),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err))]
        for r in self.readers:
            r.daemon = True
            r.start()

    def _read(self, stream, into):
        while True:
            chunk = stream.read1(4096)
            if not chunk:
                return
            with self.lock:
                into.extend(chunk)

    def stdout(self):
        with self.lock:
            return bytes(self.out)

    def wait_output(self, pattern, limit):
        """True once standard output matches the regular expression `pattern`; false when the
        process ended or the time is up."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if re.search(pattern, self.stdout()):
                return True
            if self.proc.poll() is not None:
                return re.search(pattern, self.stdout()) is not None
            time.sleep(0.05)
        return False

    def finish(self, limit=RUN_LIMIT):
        """(exit code, stdout, stderr); the process is killed when it outlives the limit."""
        try:
            code = self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise CaseFailed("%s did not end within %d s; stdout %r" %
                             (" ".join(self.argv), limit, self.stdout()))
        for r in self.readers:
            r.join(10)
        return code, bytes(self.out), bytes(self.err)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Runner:
    def __init__(self, opts):
        self.opts = opts
        self.root = tempfile.mkdtemp(prefix="tolvaneer-e2e.")
        self.children = []

    def case_dir(self, name, side):
        d = os.path.join(self.root, name, side)
        os.makedirs(d)
        return d

    def start_server(self, name, args, stdin=None):
        """Starts Tolvaneer.exe under Wine on a free port; returns (process, port, its dir).
        `stdin`: bytes for its standard input (the passphrase prompt reads them)."""
        cwd = self.case_dir(name, "server")
        for attempt in range(3):
            if attempt > 0:
                shutil.rmtree(cwd)
                os.makedirs(cwd)
            port = free_port()
            server = Process([self.opts.wine, self.opts.server, "-LisPort=%d" % port] + args, cwd,
                             stdin)
            self.children.append(server)
            # Either line end will do here; the cases check for CR LF.
            if server.wait_output(rb"Listening on port : %d\r?\n" % port, START_LIMIT):
                return server, port, cwd
            code, out, err = server.finish(10)
            if b"bind or listen" not in err:  # only a port taken meanwhile is worth a retry
                raise CaseFailed("server did not listen: exit %s, stdout %r, stderr %r" %
                                 (code, out, err))
        raise CaseFailed("no free port could be listened on")

    def run_client(self, name, args):
        cwd = self.case_dir(name, "client")
        client = Process([self.opts.client] + args, cwd)
        self.children.append(client)
        code, out, err = client.finish()
        return code, out, err, cwd

    def run_code(self, cwd, args, stdin=None):
        """TolvaneerCode.exe under Wine in cwd: (exit code, stdout, stderr)."""
        code = Process([self.opts.wine, self.opts.code] + args, cwd, stdin)
        self.children.append(code)
        return code.finish()

    def recover_key(self, cwd, passphrase):
        """The key that the second line of Tolvaneer.bat recovers, run by the openssl tool."""
        key = os.path.join(cwd, "Tolvaneer.key")
        dat = os.path.join(cwd, "Tolvaneer.dat")
        if passphrase is None:
            cmd = [self.opts.openssl, "base64", "-d", "-A", "-in", dat, "-out", key]
        else:
            cmd = [self.opts.openssl, "enc", "-d", "-a", "-A", "-aes-256-cbc", "-md", "sha256",
                   "-in", dat, "-out", key, "-pass", "pass:" + passphrase]
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        check(done.returncode == 0, "openssl could not recover the key: %r" % done.stderr)
        with open(key, "rb") as f:
            return f.read()

    def cleanup(self):
        for c in self.children:
            c.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_crlf_lines(stream, name):
    """Every line ends in CR LF and the text ends with a line end."""
    check(stream.endswith(b"\r\n"), "%s does not end with CR LF: %r" % (name, stream))
    check(stream.count(b"\n") == stream.count(b"\r\n"), "%s has a bare LF: %r" % (name, stream))
    check(stream.count(b"\r") == stream.count(b"\r\n"), "%s has a bare CR: %r" % (name, stream))


def check_secret_files(cwd, passphrase):
    """Byte-exact checks of the two files; returns the .dat content."""
    dat = read(os.path.join(cwd, "Tolvaneer.dat"))
    bat = read(os.path.join(cwd, "Tolvaneer.bat"))
    if passphrase is None:
        check(len(dat) == 44 and dat.endswith(b"="), "Tolvaneer.dat is not 44 bytes: %r" % dat)
        check(bat == BAT_PLAIN, "Tolvaneer.bat differs: %r" % bat)
    else:
        check(len(dat) == 88 and dat.startswith(b"U2FsdGVkX1") and dat.endswith(b"=="),
              "Tolvaneer.dat is not an 88-byte salted envelope: %r" % dat)
        check(len(bat) == 170, "Tolvaneer.bat is %d bytes, not 170: %r" % (len(bat), bat))
        m = BAT_PASS.fullmatch(bat)
        check(m is not None, "Tolvaneer.bat differs: %r" % bat)
        check(bat.count(b"\r\n") == 1 and bat.count(b"\n") == 1 and bat.count(b"\r") == 1,
              "Tolvaneer.bat needs exactly one CR LF: %r" % bat)
        salt = base64.b64decode(dat)[8:16]
        check(m.group(1) == salt.hex().upper().encode(),
              "the salt in Tolvaneer.bat is not the envelope's: %r" % m.group(1))
    check(b"\r" not in dat and b"\n" not in dat, "Tolvaneer.dat has a line end: %r" % dat)
    return dat


def client_code_line(c_out):
    """The Linux client's last line, its confirmation code (LF line end), without the LF."""
    lines = c_out.split(b"\n")
    check(len(lines) >= 3 and lines[-1] == b"" and lines[-3] == b"Done.",
          "the client's code line does not follow Done.: %r" % c_out)
    check(CODE_LINE.fullmatch(lines[-2]) is not None, "client's code line: %r" % lines[-2])
    return lines[-2]


def check_same_code(runner, server_dir, c_out, args, stdin=None):
    """TolvaneerCode.exe on the server's Tolvaneer.dat prints the client's code line. With
    `stdin` it reads the passphrase from there: without a console the library shows its
    prompt on standard error, and nothing else may appear there."""
    expected = client_code_line(c_out)
    code, out, err = runner.run_code(server_dir, args, stdin)
    check(code == EXIT["kExitOk"], "TolvaneerCode exit %d: %r %r" % (code, out, err))
    check(out == expected + b"\r\n", "TolvaneerCode printed %r, the client %r" % (out, expected))
    check(err == (b"" if stdin is None else b"PassPhrase : \r\n"),
          "TolvaneerCode stderr: %r" % err)


def exchange(runner, name, method, passphrase=None, seed=None):
    """A complete exchange of Tolvaneer.exe with TolvaneerClient; both keys must agree."""
    common = [method]
    if passphrase is not None:
        common.append("-Pass=" + passphrase)
    if seed is not None:
        common.append("-Seed=" + seed)
    server, port, server_dir = runner.start_server(name, common)
    c_code, c_out, c_err, client_dir = runner.run_client(
        name, ["-Port=%d" % port, "-TimeOut=30"] + common)
    s_code, s_out, s_err = server.finish()
    check(c_code == EXIT["kExitOk"], "client exit %d: %r %r" % (c_code, c_out, c_err))
    check(s_code == EXIT["kExitOk"], "server exit %d: %r %r" % (s_code, s_out, s_err))

    label = "EC=prime256v1" if method == "-EC" else method[1:]  # the "Using ..." line
    expected = re.compile(
        rb"Using %s\r\nListening on port : %d\r\nIncoming connection from [^\r\n]+ at "
        rb"127\.0\.0\.1\r\nWriting Tolvaneer\.dat\.\.\. Ok\r\nWriting Tolvaneer\.bat\.\.\. Ok"
        rb"\r\nDone\.\r\n" % (re.escape(label.encode()), port))
    check(expected.fullmatch(s_out) is not None, "server console: %r" % s_out)
    check_crlf_lines(s_out, "server stdout")
    check(s_err == (WARNING if passphrase is None else b""), "server stderr: %r" % s_err)

    s_dat = check_secret_files(server_dir, passphrase)
    c_dat = check_secret_files(client_dir, passphrase)
    if passphrase is None:
        check(s_dat == c_dat, "the two Tolvaneer.dat differ: %r %r" % (s_dat, c_dat))
    else:
        check(s_dat != c_dat, "two runs drew the same salt")
    s_key = runner.recover_key(server_dir, passphrase)
    c_key = runner.recover_key(client_dir, passphrase)
    check(len(s_key) == 32, "recovered key is %d bytes" % len(s_key))
    check(s_key == c_key, "the keys differ: %s %s" % (s_key.hex(), c_key.hex()))
    check_same_code(runner, server_dir, c_out,
                    [] if passphrase is None else ["-Pass=" + passphrase])


def raw_refusal(runner, name, server_args, message, expected_code, expected_err):
    """Tolvaneer.exe refuses what a raw client sends: exit code, one error line, no files."""
    server, port, server_dir = runner.start_server(name, ["-X25519"] + server_args)
    with socket.create_connection((LOOPBACK, port), timeout=30) as s:
        if message:
            s.sendall(message)
        # The server closes the connection when it ends the run; the client waits for that.
        s.settimeout(RUN_LIMIT)
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass
    code, out, err = server.finish()
    check(code == expected_code, "exit %d, not %d: %r %r" % (code, expected_code, out, err))
    check(err == WARNING + expected_err, "stderr: %r" % err)
    check_crlf_lines(out, "server stdout")
    check(out.endswith(b" at 127.0.0.1\r\n"), "last line is not the connection's: %r" % out)
    files = sorted(os.listdir(server_dir))
    check(files == [], "files written after a refusal: %r" % files)


def x25519_message(code=b"X2"):
    # "KX", the method code, the length, then a DER SubjectPublicKeyInfo of X25519 (the RFC
    # 7748 base point as the key, which is a valid public key).
    der = bytes.fromhex("302a300506032b656e032100") + bytes([9] + [0] * 31)
    return b"KX" + code + len(der).to_bytes(2, "big") + der


def case_bad_header(runner):
    raw_refusal(runner, "bad-header", [], b"KY" + x25519_message()[2:],
                EXIT["kExitUnexpectedProtocol"], b"Unexpected protocol\r\n")


def case_method_mismatch_raw(runner):
    raw_refusal(runner, "mismatch-raw", [], x25519_message(b"X4"), EXIT["kExitMethodMismatch"],
                b"Method mismatch\r\n")


def case_method_mismatch_client(runner):
    """The real client with another method: the server ends with kExitMethodMismatch, the client
    fails too."""
    server, port, server_dir = runner.start_server("mismatch", ["-X25519"])
    c_code, c_out, c_err, client_dir = runner.run_client(
        "mismatch", ["-Port=%d" % port, "-TimeOut=30", "-X448"])
    code, out, err = server.finish()
    check(code == EXIT["kExitMethodMismatch"], "server exit %d: %r %r" % (code, out, err))
    check(err == WARNING + b"Method mismatch\r\n", "server stderr: %r" % err)
    check(c_code != EXIT["kExitOk"], "client exit 0 after a refused exchange")
    check(os.listdir(server_dir) == [] and os.listdir(client_dir) == [],
          "files written after a refusal")


def case_short_header(runner):
    # Two bytes of the six-byte header, then nothing: the one-second limit runs out.
    raw_refusal(runner, "short-header", ["-TimeOut=1"], b"KX", EXIT["kExitNotEnoughData"],
                b"Not enough data\r\n")


def case_client_filter(runner):
    raw_refusal(runner, "client-filter", ["-ClientIP=127.0.0.2"], b"",
                EXIT["kExitUnexpectedClient"], b"Unexpected client\r\n")


def blocked_file(runner, name, blocked, expected_code):
    """A folder of the file's name stands in the way of that write (a read-only file would not:
    Wine run as root writes it all the same, where Windows refuses it)."""
    server, port, cwd = runner.start_server(name, ["-X25519"])
    os.mkdir(os.path.join(cwd, blocked))  # once the server listens, before the client connects
    c_code, c_out, c_err, _ = runner.run_client(name, ["-Port=%d" % port, "-TimeOut=30"])
    code, out, err = server.finish()
    check(c_code == EXIT["kExitOk"], "client exit %d: %r %r" % (c_code, c_out, c_err))
    check(code == expected_code, "server exit %d, not %d: %r %r" % (code, expected_code, out,
                                                                    err))
    check(err == WARNING, "server stderr: %r" % err)
    check_crlf_lines(out, "server stdout")
    check(os.path.isdir(os.path.join(cwd, blocked)) and not os.listdir(os.path.join(cwd, blocked)),
          "the folder in the way was changed")
    if expected_code == EXIT["kExitDatWriteFailed"]:
        expected = {blocked}
    else:
        expected = {"Tolvaneer.dat", "Tolvaneer.bat"}
    check(set(os.listdir(cwd)) == expected, "left in the folder: %r" % os.listdir(cwd))
    return out, cwd


OLD_DAT = b"previous secret file, longer than the new one: it must not show through\r\n"
OLD_BAT = b"previous command file, longer than the new one: it must not show through\r\n"


def server_with_previous_files(runner, name, dat_mode):
    """Tolvaneer.exe run where an earlier run left both files; Tolvaneer.dat gets dat_mode.
    Returns (exit code, stdout, the client's Tolvaneer.dat, the server's folder)."""
    server, port, cwd = runner.start_server(name, ["-X25519"])
    for file_name, content in (("Tolvaneer.dat", OLD_DAT), ("Tolvaneer.bat", OLD_BAT)):
        with open(os.path.join(cwd, file_name), "wb") as f:
            f.write(content)
    os.chmod(os.path.join(cwd, "Tolvaneer.dat"), dat_mode)
    c_code, c_out, c_err, client_dir = runner.run_client(name, ["-Port=%d" % port, "-TimeOut=30"])
    code, out, err = server.finish()
    check(c_code == EXIT["kExitOk"], "client exit %d: %r %r" % (c_code, c_out, c_err))
    check(err == WARNING, "server stderr: %r" % err)
    check_crlf_lines(out, "server stdout")
    # Each file is written under a temporary name and moved over its own: none may be left.
    check(set(os.listdir(cwd)) == {"Tolvaneer.dat", "Tolvaneer.bat"},
          "left in the folder: %r" % os.listdir(cwd))
    return code, out, read(os.path.join(client_dir, "Tolvaneer.dat")), cwd


def case_previous_files_replaced(runner):
    code, out, c_dat, cwd = server_with_previous_files(runner, "replaced", 0o644)
    check(code == EXIT["kExitOk"], "server exit %d: %r" % (code, out))
    check(out.endswith(b"\r\nWriting Tolvaneer.dat... Ok\r\nWriting Tolvaneer.bat... Ok\r\n"
                       b"Done.\r\n"), "console: %r" % out)
    s_dat = check_secret_files(cwd, None)  # whole new files, nothing of the old ones
    check(s_dat == c_dat, "the two Tolvaneer.dat differ: %r %r" % (s_dat, c_dat))


def case_read_only_dat(runner):
    code, out, _, cwd = server_with_previous_files(runner, "read-only-dat", 0o444)
    check(code == EXIT["kExitDatWriteFailed"], "server exit %d, not %d: %r" %
          (code, EXIT["kExitDatWriteFailed"], out))
    check(out.endswith(b" at 127.0.0.1\r\nWriting Tolvaneer.dat... Failed !\r\n"),
          "console: %r" % out)
    check(read(os.path.join(cwd, "Tolvaneer.dat")) == OLD_DAT, "Tolvaneer.dat was changed")
    check(read(os.path.join(cwd, "Tolvaneer.bat")) == OLD_BAT, "Tolvaneer.bat was changed")


def case_blocked_dat(runner):
    out, cwd = blocked_file(runner, "blocked-dat", "Tolvaneer.dat", EXIT["kExitDatWriteFailed"])
    check(out.endswith(b" at 127.0.0.1\r\nWriting Tolvaneer.dat... Failed !\r\n"),
          "console: %r" % out)
    check(not os.path.exists(os.path.join(cwd, "Tolvaneer.bat")), "Tolvaneer.bat was written")


def case_blocked_bat(runner):
    out, cwd = blocked_file(runner, "blocked-bat", "Tolvaneer.bat", EXIT["kExitBatWriteFailed"])
    check(out.endswith(b"\r\nWriting Tolvaneer.dat... Ok\r\nWriting Tolvaneer.bat... Failed !\r\n"),
          "console: %r" % out)
    check(len(read(os.path.join(cwd, "Tolvaneer.dat"))) == 44, "Tolvaneer.dat is incomplete")


def case_prompt(runner):
    """-Pass without a value reads the passphrase twice from standard input; lines typed with
    CR LF line ends (as Windows programs write them) give the passphrase without the CR."""
    server, port, server_dir = runner.start_server("prompt", ["-X25519", "-Pass"],
                                                   stdin=b"two words\r\ntwo words\r\n")
    c_code, c_out, c_err, client_dir = runner.run_client(
        "prompt", ["-Port=%d" % port, "-TimeOut=30", "-X25519"])
    code, out, err = server.finish()
    check(c_code == EXIT["kExitOk"], "client exit %d: %r %r" % (c_code, c_out, c_err))
    check(code == EXIT["kExitOk"], "server exit %d: %r %r" % (code, out, err))
    check(b"two words" not in out + err, "the passphrase was echoed: %r %r" % (out, err))
    check_secret_files(server_dir, "two words")
    check(runner.recover_key(server_dir, "two words") == runner.recover_key(client_dir, None),
          "the keys differ")
    # TolvaneerCode.exe asks once for the envelope's passphrase.
    check_same_code(runner, server_dir, c_out, [], stdin=b"two words\r\n")


def case_code_refusals(runner):
    """TolvaneerCode.exe's refusals: one CR LF line on stderr and the exit code of each."""
    cwd = runner.case_dir("code-refusals", "server")
    code, out, err = runner.run_code(cwd, [])
    check((code, out, err) == (29, b"", b"Unable to read Tolvaneer.dat\r\n"),
          "missing file: %d %r %r" % (code, out, err))
    with open(os.path.join(cwd, "Tolvaneer.dat"), "wb") as f:
        f.write(b"QUJD\r\n")
    code, out, err = runner.run_code(cwd, [])
    check((code, out, err) == (30, b"", b"Tolvaneer.dat is not a secret file\r\n"),
          "not a secret file: %d %r %r" % (code, out, err))
    key = os.path.join(cwd, "Tolvaneer.key")
    with open(key, "wb") as f:
        f.write(bytes(range(32)))
    done = subprocess.run([runner.opts.openssl, "enc", "-aes-256-cbc", "-md", "sha256", "-a",
                           "-A", "-pass", "pass:right", "-in", key, "-out",
                           os.path.join(cwd, "Tolvaneer.dat")],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check(done.returncode == 0, "openssl enc failed: %r" % done.stderr)
    code, out, err = runner.run_code(cwd, ["-Pass=wrong"])
    check((code, out, err) == (31, b"", b"Wrong passphrase for Tolvaneer.dat\r\n"),
          "wrong passphrase: %d %r %r" % (code, out, err))
    code, out, err = runner.run_code(cwd, ["-Pass=right"])
    check(code == EXIT["kExitOk"] and CODE_LINE.fullmatch(out.rstrip(b"\r\n"))
          and out.endswith(b"\r\n"),
          "right passphrase: %d %r %r" % (code, out, err))


def case_prompt_mismatch(runner):
    """Two different entries at the prompt end the run with exit code 5 before it listens."""
    cwd = runner.case_dir("prompt-mismatch", "server")
    server = Process([runner.opts.wine, runner.opts.server, "-LisPort=%d" % free_port(), "-Pass"],
                     cwd, b"one\r\ntwo\r\n")
    runner.children.append(server)
    code, out, err = server.finish()
    check(code == EXIT["kExitPassPhraseFailed"], "exit %d, not %d: %r %r" %
          (code, EXIT["kExitPassPhraseFailed"], out, err))
    check(b"Listening" not in out, "it listened after a refused passphrase: %r" % out)
    check(os.listdir(cwd) == [], "files written after a refused passphrase")


def case_ctrl_c(runner):
    """Ctrl+C while waiting for a client (Wine turns SIGINT into CTRL_C_EVENT): the handler's
    close ends the accept, and the run ends with exit code 0 and no file."""
    server, port, server_dir = runner.start_server("ctrl-c", ["-X25519"])
    server.proc.send_signal(signal.SIGINT)
    code, out, err = server.finish()
    check(code == EXIT["kExitOk"], "exit %d after Ctrl+C: %r %r" % (code, out, err))
    check(out == b"Using X25519\r\nListening on port : %d\r\nCTRL+C received!\r\n" % port,
          "server console: %r" % out)
    check(err == WARNING, "server stderr: %r" % err)
    check(os.listdir(server_dir) == [], "files written after Ctrl+C")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--server", required=True, help="Tolvaneer.exe")
    parser.add_argument("--client", required=True, help="the Linux TolvaneerClient")
    parser.add_argument("--code", required=True, help="TolvaneerCode.exe")
    parser.add_argument("--openssl", default="openssl")
    opts = parser.parse_args()
    opts.server = os.path.abspath(opts.server)
    opts.client = os.path.abspath(opts.client)
    opts.code = os.path.abspath(opts.code)

    cases = [
        ("DH", lambda r: exchange(r, "dh", "-DH")),
        ("EC", lambda r: exchange(r, "ec", "-EC")),
        ("EC=secp384r1", lambda r: exchange(r, "ec384", "-EC=secp384r1")),
        ("X25519", lambda r: exchange(r, "x25519", "-X25519")),
        ("X448", lambda r: exchange(r, "x448", "-X448")),
        ("X25519 with passphrase and seed",
         lambda r: exchange(r, "x25519-pass", "-X25519", passphrase="correct horse", seed="s1")),
        ("DH with passphrase", lambda r: exchange(r, "dh-pass", "-DH", passphrase="pa55")),
        ("passphrase typed at the prompt", case_prompt),
        ("two different passphrases at the prompt", case_prompt_mismatch),
        ("bad header", case_bad_header),
        ("method mismatch (raw)", case_method_mismatch_raw),
        ("method mismatch (client)", case_method_mismatch_client),
        ("header short of the time limit", case_short_header),
        ("client filter", case_client_filter),
        ("Tolvaneer.dat cannot be written", case_blocked_dat),
        ("Tolvaneer.bat cannot be written", case_blocked_bat),
        ("previous files replaced", case_previous_files_replaced),
        ("read-only Tolvaneer.dat refused and kept", case_read_only_dat),
        ("Ctrl+C while waiting", case_ctrl_c),
        ("TolvaneerCode refusals", case_code_refusals),
    ]
    runner = Runner(opts)
    passed = failed = 0
    try:
        for title, case in cases:
            start = time.monotonic()
            try:
                case(runner)
                passed += 1
                print("PASS %s (%.1f s)" % (title, time.monotonic() - start), flush=True)
            except CaseFailed as e:
                failed += 1
                print("FAIL %s: %s" % (title, e), flush=True)
            except Exception:  # a fault of the script itself counts as a failed case
                failed += 1
                print("FAIL %s:\n%s" % (title, traceback.format_exc()), flush=True)
            finally:
                for c in runner.children:
                    c.kill()
                runner.children = []
    finally:
        runner.cleanup()
    print("e2e: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
