#!/usr/bin/env python3
"""Starts the Linux lab for Windows test programs under wine.

Wine cannot start a Linux program, and an in-process lab under wine cannot
answer discovery from its devices' own addresses (wine sends a datagram from
a socket bound to 127.0.0.11 with 127.0.0.1 as its source). So the test's
lab fixture connects here on loopback and sends one line, the scenario and
log files as Unix paths; the broker starts `naxo-lab loopback` with them,
answers with the lab's ports line, and stops the lab when the connection
closes.

usage: labbroker.py NAXO_LAB PORT_FILE   (writes the port it listens on)"""
import json
import socket
import subprocess
import sys
import threading


def serve(conn, lab):
    with conn:
        request = json.loads(conn.makefile().readline())
        proc = subprocess.Popen([lab, "loopback", "--scenario", request["scenario"], "--log", request["log"]],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ports = proc.stdout.readline()
        conn.sendall((ports if ports.strip() else json.dumps({"error": proc.stderr.read()}) + "\n").encode())
        while conn.recv(1024):  # until the fixture closes
            pass
        proc.stdin.close()  # the lab ends when its input closes
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    lab, port_file = sys.argv[1], sys.argv[2]
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    with open(port_file, "w") as f:
        f.write(str(server.getsockname()[1]))
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, lab), daemon=True).start()


main()
