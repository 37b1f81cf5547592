"""A live web stream named by the link itself (its globalUrl), played by the program's own
web-stream pipeline: a young playlist from an encoder plays with a moving picture and
sound, a stream that has not started yet is retried until it starts, a server whose
certificate is not trusted is named on the status line, and one the system trusts plays."""

import os
import stat
import subprocess
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))

import tamsotest  # noqa: E402
from tamsotest import lit, shows_bars, wait_until  # noqa: E402
from webfixtures import EncoderHls, mp4_file, serve_media  # noqa: E402
from windowrig import WindowTestCase, self_signed_cert, video_box  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

FIRST_AUDIO = "First decoded audio buffer left the volume element"


def link(address):
    return "tamso://play?globalUrl=" + urllib.parse.quote(address, safe="")


def picture(image, step=8):
    """The lit pixels of the video area, sampled: what a moving picture changes."""
    x0, y0, x1, y1 = video_box()
    return [lit(image.pixel(x, y)) for y in range(y0 + 40, y1 - 40, step) for x in range(x0 + 40, x1 - 40, step)]


def signed_cert(folder):
    """An authority of the test's own and a certificate it signed for 127.0.0.1; returns the
    certificate, its key and the authority."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Tamso test authority",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr")
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "1", "-extfile", "san.cnf", "-out", "server.pem")
    return tuple(os.path.join(folder, name) for name in ("server.pem", "server.key", "ca.pem"))


def trusting(run, authority, folder):
    """Starts the run in a mount namespace of its own whose system trust store also holds
    `authority`; the machine's own store is not touched."""
    bundle = os.path.join(folder, "bundle.crt")
    with open(bundle, "w") as out, open(SYSTEM_BUNDLE) as system, open(authority) as extra:
        out.write(system.read() + extra.read())
    wrapper = os.path.join(folder, "trusting.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec unshare --mount sh -c 'mount --bind \"$0\" %s && exec \"$@\"' %s %s \"$@\"\n"
                % (SYSTEM_BUNDLE, bundle, run.exe))
    os.chmod(wrapper, stat.S_IRWXU)
    run.exe = wrapper


def status_lines(run):
    return [line for line in run.log().splitlines() if "Status:" in line]


def failure_lines(run):
    """What the status line and the log say of a failure; never a viewer's token."""
    marks = ("Status:", "ERROR from element", "Additional debug info", "failed (")
    return [line for line in run.log().splitlines() if any(mark in line for mark in marks)]


class LiveLinkTest(WindowTestCase):

    def setUp(self):
        super().setUp()
        self.media, self.server = serve_media(self)

    def encoder(self, **kwargs):
        hls = EncoderHls(self.media, **kwargs)
        self.addCleanup(hls.stop)
        return hls

    def segments_asked(self):
        return sum(1 for path in self.server.requests if path.endswith((".ts", ".m4s")))

    def assert_plays(self, run, sound):
        """A picture that moves and a tone that is heard, at first and still after the
        playlist has moved on by several segments."""
        self.assertTrue(run.wait_for_log(FIRST_AUDIO, 60), run.log())

        def moving():
            first = picture(self.shot())
            if sum(p != (0, 0, 0) for p in first) < len(first) // 2:
                return False
            return wait_until(lambda: picture(self.shot()) != first, 3, 0.2)
        self.assertTrue(wait_until(moving, 60, 0.5), "no moving picture\n" + run.log())
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 30), "no sound\n" + run.log())
        self.assertTrue(run.wait_for_log("Status: playing - ", 10), run.log())
        # Segments listed only after the start: the live playlist is read again and again.
        asked = self.segments_asked()
        self.assertTrue(wait_until(lambda: self.segments_asked() >= asked + 5, 60, 0.2),
                        "the playlist was not followed\n%s\n%s" % (self.server.requests, run.log()))
        self.assertTrue(wait_until(moving, 20, 0.5), "the picture froze\n" + run.log())
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 20), "the sound stopped\n" + run.log())

    def test_a_young_live_playlist_plays_with_sound(self):
        for name, kwargs in [("ts", {}), ("fmp4", {"segments": "fmp4"}), ("master", {"master": True})]:
            with self.subTest(name):
                # Each form from a folder and server of its own.
                self.media, self.server = serve_media(self, "media-" + name)
                sound = self.sound()
                hls = self.encoder(**kwargs)
                # A few seconds old: two segments listed.
                hls.wait_for_segments(2)
                run = self.start_window(link(self.server.url(hls.name)), name=name, env=sound.env)
                self.assert_plays(run, sound)
                self.assertEqual(run.stop(), 0)
                hls.stop()
                sound.stop()

    def test_a_stream_that_has_not_started_is_retried_until_it_starts(self):
        sound = self.sound()
        address = self.server.url("live.m3u8") + "?token=s3cret"
        run = self.start_window(link(address), env=sound.env)
        waiting = "the server has no stream there yet (HTTP 404)"
        self.assertTrue(wait_until(lambda: waiting in "\n".join(status_lines(run)), 30), run.log())
        self.assertTrue(run.wait_for_log("trying again in", 30), run.log())
        # Asked again after the pause, and again: the stream is not given up on.
        self.assertTrue(wait_until(lambda: self.server.requests.count("/live.m3u8?token=s3cret") >= 3, 30),
                        self.server.requests)
        self.encoder()
        self.assert_plays(run, sound)
        self.assertNotIn("s3cret", "\n".join(failure_lines(run)))
        self.assertEqual(run.stop(), 0)

    def test_an_untrusted_certificate_is_named(self):
        cert = self_signed_cert(self.workdir)
        web = self.web({"/live.m3u8": "#EXTM3U\n"}, https_cert=cert)
        address = web.url("/live.m3u8") + "?token=s3cret"
        run = self.start_window(link(address))
        expected = "the certificate of 127.0.0.1 is not trusted"
        self.assertTrue(wait_until(lambda: expected in "\n".join(status_lines(run)), 30), run.log())
        failed = [line for line in run.log().splitlines() if "failed (" in line]
        self.assertTrue(failed and expected in failed[0], run.log())
        self.assertNotIn("s3cret", "\n".join(failure_lines(run)))
        self.assertEqual(web.asked("/live.m3u8"), 0, "the stream was read over a connection not trusted")
        self.assertEqual(run.stop(), 0)

    @unittest.skipUnless(os.path.exists(SYSTEM_BUNDLE), "no system trust store to extend")
    def test_a_certificate_the_system_trusts_plays(self):
        folder = os.path.join(self.workdir, "tls")
        os.makedirs(folder)
        cert, key, authority = signed_cert(folder)
        clip = mp4_file(self.workdir, "clip.mp4", "smpte", 30)
        with open(os.path.join(self.workdir, clip), "rb") as f:
            web = self.web({"/clip.mp4": f.read()}, https_cert=(cert, key))
        run = self.start_window(link(web.url("/clip.mp4")), prepare=lambda r: trusting(r, authority, folder))
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5), run.log())
        self.assertNotIn("is not trusted", run.log())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
