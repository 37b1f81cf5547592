"""A relay of the tests' own between two multicast groups inside the test's namespace: it
drops datagrams at random and delays each by a random part of a jitter span, as a bad
network would (the kernel here has no netem). Given several ports it carries them all
through one queue, so datagrams of different ports overtake each other as well."""

import heapq
import random
import select
import socket
import struct
import threading
import time


class Relay:
    def __init__(self, source, target, ports, loss=0.0, jitter_ms=0, seed=1):
        assert source.startswith("239.255.") and target.startswith("239.255.")
        self.target = target
        self.loss, self.jitter = loss, jitter_ms / 1000.0
        self.rng = random.Random(seed)
        self.received = self.dropped = 0
        self.rx = {}
        for port in ports:
            rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            rx.bind((source, port))
            rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                          struct.pack("4s4s", socket.inet_aton(source), socket.inet_aton("127.0.0.1")))
            self.rx[rx] = port
        self.tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        due = []  # (send time, sequence, datagram, port)
        sequence = 0
        while self.running:
            wait = max(0.0, due[0][0] - time.monotonic()) if due else 0.05
            ready, _, _ = select.select(list(self.rx), [], [], min(wait, 0.05))
            for rx in ready:
                data = rx.recv(65536)
                self.received += 1
                if self.rng.random() < self.loss:
                    self.dropped += 1
                else:
                    sequence += 1
                    heapq.heappush(due, (time.monotonic() + self.rng.random() * self.jitter, sequence, data,
                                         self.rx[rx]))
            now = time.monotonic()
            while due and due[0][0] <= now:
                _, _, data, port = heapq.heappop(due)
                self.tx.sendto(data, (self.target, port))

    def stop(self):
        self.running = False
        self.thread.join(5)
        for rx in self.rx:
            rx.close()
        self.tx.close()
