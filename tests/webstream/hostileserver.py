"""A web server that misbehaves on purpose, on 127.0.0.1 only: segments whose body never
ends, a playlist that unpacks to gigabytes, real segments served slowly, playlists that name
files on this computer. It counts its open connections, so a test can see the viewer drop
them."""

import http.server
import os
import threading
import struct
import time
import zlib

# A live playlist of one segment that is never finished.
ENDLESS_PLAYLIST = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                    "#EXTINF:2.0,\nendless.ts\n")
BOMB_HEAD = b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"


def _bomb(unpacked):
    """A gzip body that unpacks to about `unpacked` bytes of playlist comments. After a full
    flush the packer starts afresh, so one packed block stands for every copy of it."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = packer.compress(BOMB_HEAD) + packer.flush(zlib.Z_FULL_FLUSH)
    block = b"#EXT-X-PAD\n" * (1 << 16)
    packed = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
    count = max(1, unpacked // len(block))
    crc = zlib.crc32(BOMB_HEAD)
    for _ in range(count):
        crc = zlib.crc32(block, crc)
    size = len(BOMB_HEAD) + count * len(block)
    return (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + head + packed * count
            + packer.flush(zlib.Z_FINISH) + struct.pack("<II", crc, size & 0xffffffff))


# Transport-stream null packets: well formed, and nothing in them to play.
NULL_PACKETS = (b"\x47\x1f\xff\x10" + b"\xff" * 184) * 348


class HostileServer(http.server.ThreadingHTTPServer):
    """`rate` limits the endless and the slow bodies to bytes a second (0: as fast as the
    socket takes them); `folder` holds the real playlists and segments that /slow/ serves."""

    daemon_threads = True

    def __init__(self, folder=None, rate=0, bomb_bytes=2 << 30):
        self.folder = folder
        self.rate = rate
        self.bomb_bytes = bomb_bytes
        self._bomb = None
        self.requests = []
        self.open = 0
        self._lock = threading.Lock()
        self.stopping = threading.Event()
        super().__init__(("127.0.0.1", 0), _HostileHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.server_address[1], path)

    def bomb(self):
        with self._lock:
            if self._bomb is None:
                self._bomb = _bomb(self.bomb_bytes)
            return self._bomb

    def connections(self, change):
        with self._lock:
            self.open += change

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()


class _HostileHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.server.connections(1)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.connections(-1)

    def log_message(self, *args):
        pass

    def _send(self, body, kind, encoding=None):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self._write(body)

    def _write(self, data):
        """Writes `data`, paced to the server's rate; False once the viewer hung up."""
        rate = self.server.rate
        step = max(1, rate // 20) if rate else len(data)
        try:
            for start in range(0, len(data), step):
                if self.server.stopping.is_set():
                    return False
                self.wfile.write(data[start:start + step])
                if rate:
                    time.sleep(step / rate)
            self.wfile.flush()
            return True
        except OSError:
            return False

    def do_GET(self):
        self.server.requests.append(self.path)
        path = self.path.lstrip("/")
        if path == "endless.m3u8":
            self._send(ENDLESS_PLAYLIST.encode(), "application/vnd.apple.mpegurl")
        elif path == "endless.ts":
            self.send_response(200)
            self.send_header("Content-Type", "video/mp2t")
            self.end_headers()
            self.close_connection = True
            while self._write(NULL_PACKETS):
                pass
        elif path == "bomb.m3u8":
            self._send(self.server.bomb(), "application/vnd.apple.mpegurl", "gzip")
        elif path.startswith("slow/") and self.server.folder:
            self._file(path[len("slow/"):])
        elif path.startswith("page/") and self.server.folder:
            # A playlist written by the test, served as it is.
            self._file(path[len("page/"):])
        else:
            self.send_error(404)

    def _file(self, name):
        try:
            with open(os.path.join(self.server.folder, os.path.basename(name)), "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        kind = "application/vnd.apple.mpegurl" if name.endswith(".m3u8") else "video/mp2t"
        if name.endswith(".m3u8"):
            # Playlists at full speed: only segments are slow.
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self._send(body, kind)
