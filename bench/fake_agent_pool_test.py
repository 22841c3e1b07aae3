#!/usr/bin/env python3
"""fake_agent_pool over raw sockets: the HTTP paths orvane-cli does not take today (keep-alive,
pipelining, bodies split across writes, bounds) and the token and fault options.

    fake_agent_pool_test.py BUILD_DIR
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

POOL = os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "bench", "fake_agent_pool")
TOKEN = "f" * 64


def rpc(skill, **fields):
    body = json.dumps({"jsonrpc": "2.0", "id": "r1", "method": "message/send",
                       "params": {"message": {"parts": [{"kind": "data", "data": dict(skill=skill, **fields)}]}}})
    return body.encode()


def post(body, token=TOKEN, extra=b""):
    auth = f"Authorization: Bearer {token}\r\n".encode() if token else b""
    return (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + auth + extra +
            f"Content-Length: {len(body)}\r\n\r\n".encode() + body)


def read_responses(sock, count):
    """Reads `count` responses; returns [(status, headers, body)]."""
    data, out = b"", []
    sock.settimeout(5)
    while len(out) < count:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            head = data[:end].decode().split("\r\n")
            headers = {k.lower(): v.strip() for k, v in (h.split(":", 1) for h in head[1:])}
            length = int(headers["content-length"])
            if len(data) >= end + 4 + length:
                out.append((int(head[0].split()[1]), headers, data[end + 4:end + 4 + length]))
                data = data[end + 4 + length:]
                continue
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed after {len(out)} of {count} responses")
        data += chunk
    return out


class FakeAgentPoolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        token_file = os.path.join(cls.dir.name, "token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        cls.urls_file = os.path.join(cls.dir.name, "agents.txt")
        cls.pool = subprocess.Popen([POOL, "--agents", "3", "--urls-file", cls.urls_file, "--token-file", token_file,
                                     "--fail", "2:stress.gemm"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready = cls.pool.stdout.readline().decode() + cls.pool.stdout.readline().decode()
        if "ready 3" not in ready:
            raise RuntimeError(f"fake_agent_pool did not start: {ready!r} {cls.pool.stderr.read()!r}")
        with open(cls.urls_file) as f:
            cls.ports = [int(u.strip().rsplit(":", 1)[1].rstrip("/")) for u in f]

    @classmethod
    def tearDownClass(cls):
        cls.pool.terminate()
        cls.pool.wait(10)
        cls.dir.cleanup()

    def connect(self, agent=0):
        return socket.create_connection(("127.0.0.1", self.ports[agent]))

    def data_of(self, body):
        reply = json.loads(body)
        parts = reply["result"]["parts"]
        return next(p["data"] for p in parts if p["kind"] == "data")

    def test_urls_file_names_one_listening_port_per_agent(self):
        self.assertEqual(len(set(self.ports)), 3)
        for port in self.ports:
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertEqual(read_responses(s, 1)[0][0], 200)

    def test_each_skill_answers_a_passing_record(self):
        cases = [
            (rpc("inventory-collection", node_id="n1"), lambda d: len(d["gpus"]) == 8 and d["node_id"] == "n1"),
            (rpc("gpu-metrics"), lambda d: all("vram_used_mb" in g and "power_w" in g for g in d["gpus"])),
            (rpc("host-check", test_id="health.1.7"), lambda d: d["status"] == "PASSED" and d["test_id"] == "health.1.7"),
            (rpc("host-check", command="bash", args=["-c", "true"]), lambda d: d["exit_code"] == 0 and d["status"] == "PASSED"),
            (rpc("container-workload", test_id="stress.gemm"), lambda d: d["status"] == "PASSED" and d["metrics"]),
        ]
        with self.connect() as s:
            for body, check in cases:
                s.sendall(post(body))
                status, _, reply = read_responses(s, 1)[0]
                self.assertEqual(status, 200)
                self.assertTrue(check(self.data_of(reply)), reply)

    def test_pipelined_requests_and_a_body_split_across_writes_on_one_connection(self):
        with self.connect() as s:
            request = post(rpc("host-check", test_id="health.1.1"))
            s.sendall(request + request + request[:40])
            time.sleep(0.05)
            s.sendall(request[40:len(request) - 5])
            time.sleep(0.05)
            s.sendall(request[len(request) - 5:])
            replies = read_responses(s, 3)
            self.assertEqual([r[0] for r in replies], [200, 200, 200])
            self.assertTrue(all(r[1]["connection"] == "keep-alive" for r in replies))

    def test_connection_close_is_honoured(self):
        with self.connect() as s:
            s.sendall(post(rpc("gpu-metrics"), extra=b"Connection: close\r\n"))
            status, headers, _ = read_responses(s, 1)[0]
            self.assertEqual((status, headers["connection"]), (200, "close"))
            self.assertEqual(s.recv(10), b"")

    def test_token_and_injected_fault(self):
        with self.connect(2) as s:
            s.sendall(post(rpc("container-workload", test_id="stress.gemm"), token="wrong"))
            s.sendall(post(rpc("container-workload", test_id="stress.gemm"), token=None))
            s.sendall(post(rpc("container-workload", test_id="stress.gemm")))
            s.sendall(post(rpc("container-workload", test_id="stress.power")))
            replies = read_responses(s, 4)
        self.assertEqual([r[0] for r in replies], [401, 401, 200, 200])
        self.assertEqual(self.data_of(replies[2][2])["status"], "FAILED")
        self.assertEqual(self.data_of(replies[3][2])["status"], "PASSED")
        with self.connect(1) as s:  # the fault is on agent 2 only
            s.sendall(post(rpc("container-workload", test_id="stress.gemm")))
            self.assertEqual(self.data_of(read_responses(s, 1)[0][2])["status"], "PASSED")

    def test_bad_requests_get_an_error_and_the_pool_keeps_serving(self):
        cases = [
            (b"POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501),
            (b"GARBAGE\r\n\r\n", 400),
            (b"GET /" + b"a" * 70000, 431),
            (b"GET /nowhere HTTP/1.1\r\n\r\n", 404),
        ]
        for raw, expected in cases:
            with self.subTest(expected=expected), self.connect() as s:
                s.sendall(raw)
                self.assertEqual(read_responses(s, 1)[0][0], expected)
        with self.connect() as s:
            s.sendall(post(b"not json"))
            status, _, body = read_responses(s, 1)[0]
            self.assertEqual(status, 200)
            self.assertIn("error", json.loads(body))
            s.sendall(post(rpc("no-such-skill")))
            self.assertIn("Unknown skill", json.loads(read_responses(s, 1)[0][2])["error"]["message"])
        self.assertIsNone(self.pool.poll())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
