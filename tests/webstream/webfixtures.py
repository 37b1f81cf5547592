"""Web streams for the tests, made with GStreamer in a scratch folder and served from it
on 127.0.0.1 only: a live HLS playlist that grows while the test runs, a finished one, a
progressive MP4 file written with faststart (Python's server cannot answer ranges)."""

import functools
import http.server
import os
import subprocess
import threading

from tamsotest import end_process, wait_until

SIZE = "video/x-raw,width=320,height=180,framerate=25/1"
H264 = ["x264enc", "tune=zerolatency", "key-int-max=25", "speed-preset=ultrafast", "!", "h264parse"]
AAC = ["audioconvert", "!", "voaacenc", "!", "aacparse"]


def _graph(pattern, sink, live, seconds=None):
    """A picture of `pattern` and a 440 Hz tone into `sink` (a list ending in a muxer
    named "m"), ending after `seconds` when given."""
    video = ["videotestsrc", "pattern=" + pattern]
    audio = ["audiotestsrc", "wave=sine", "freq=440"]
    if live:
        video.append("is-live=true")
        audio.append("is-live=true")
    if seconds:
        video.append("num-buffers=%d" % (25 * seconds))
        # 1024 samples a buffer at 44.1 kHz; a little short, so the picture ends last.
        audio.append("num-buffers=%d" % (44100 * seconds // 1024 - 2))
    return (video + ["!", SIZE, "!"] + H264 + ["!"] + sink
            + audio + ["!"] + AAC + ["!", "m.audio" if "hlssink2" in sink else "m."])


def _hls_sink(folder, name):
    return ["hlssink2", "name=m", "target-duration=1", "playlist-length=5", "max-files=10",
            "location=" + os.path.join(folder, name + "%05d.ts"),
            "playlist-location=" + os.path.join(folder, name + ".m3u8")]


def _run(args):
    subprocess.run(["gst-launch-1.0", "-q"] + args, check=True, capture_output=True, timeout=120)


def finished_hls(folder, name, pattern, seconds):
    """A playlist of `seconds` that says it ends. Written in real time: the HLS sink can
    stall when its two streams come as fast as they can be made."""
    _run(_graph(pattern, _hls_sink(folder, name), live=True, seconds=seconds))
    return name + ".m3u8"


def mp4_file(folder, name, pattern, seconds):
    _run(_graph(pattern, ["mp4mux", "name=m", "faststart=true", "!", "filesink",
                          "location=" + os.path.join(folder, name)], live=False, seconds=seconds))
    return name


def listed_segments(playlist):
    try:
        with open(playlist) as f:
            return f.read().count("#EXTINF")
    except FileNotFoundError:
        return 0


def wait_for_segments(proc, playlist, count):
    """Until the playlist that `proc` writes lists `count` segments; fails when it ends first."""
    if not wait_until(lambda: listed_segments(playlist) >= count or proc.poll() is not None, 60, 0.1) \
            or proc.poll() is not None:
        raise RuntimeError("the live playlist was not written")


def serve_media(case, name="media"):
    """A scratch media folder of the test case, served on 127.0.0.1 until the test ends."""
    folder = os.path.join(case.workdir, name)
    os.makedirs(folder, exist_ok=True)
    server = FolderServer(folder)
    case.addCleanup(server.stop)
    return folder, server


class LiveHls:
    """A live playlist written for as long as the object runs."""

    def __init__(self, folder, name, pattern):
        self.playlist = os.path.join(folder, name + ".m3u8")
        self.proc = subprocess.Popen(["gst-launch-1.0", "-q"]
                                     + _graph(pattern, _hls_sink(folder, name), live=True),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.name = name + ".m3u8"
        wait_for_segments(self.proc, self.playlist, 3)

    def stop(self):
        end_process(self.proc)


class FolderServer(http.server.ThreadingHTTPServer):
    """Serves a folder on 127.0.0.1; `requests` lists the paths asked for."""

    daemon_threads = True

    def __init__(self, folder):
        self.requests = []
        handler = functools.partial(_QuietHandler, directory=folder)
        super().__init__(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.server_address[1], name)

    def stop(self):
        self.shutdown()
        self.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        super().do_GET()

    def log_message(self, *args):
        pass


def served_live_hls(test, pattern="smpte"):
    """A live playlist served on 127.0.0.1 for as long as `test` runs; its address."""
    media, server = serve_media(test)
    live = LiveHls(media, "live", pattern)
    test.addCleanup(live.stop)
    return server.url(live.name)


class EncoderHls:
    """A live playlist as a broadcast encoder writes it, in real time with ffmpeg: a moving
    picture and a 440 Hz tone, 1 s segments in MPEG-TS or fragmented MP4, the last five
    listed, optionally under a master playlist. `name` is what a player asks for."""

    def __init__(self, folder, segments="mpegts", master=False):
        self.folder = folder
        self.media_playlist = os.path.join(folder, "live.m3u8")
        args = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
                "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-c:a", "aac", "-b:a", "96k",
                "-f", "hls", "-hls_time", "1", "-hls_list_size", "5", "-hls_segment_type", segments,
                "-hls_flags", "delete_segments+independent_segments"]
        if master:
            args += ["-master_pl_name", "master.m3u8"]
        self.name = "master.m3u8" if master else "live.m3u8"
        self.proc = subprocess.Popen(args + [self.media_playlist], cwd=folder,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_for_segments(self, count):
        wait_for_segments(self.proc, self.media_playlist, count)

    def stop(self):
        end_process(self.proc)
