"""fec:// sources through the real binary: picture, sound and statistics of a real FEC
broadcast, repair of lost video packets, failover of a silent source, the reception record
of the JSON log, and a build that fails for want of a plug-in."""

import glob
import json
import os
import re
import time

import tamsotest
from tamsotest import TamsoTestCase, shows_bars, wait_until

GROUP = "239.255.62.1"
SENDER = ("--kind", "fec", "--width", "640", "--height", "360", "--bitrate", "1500")
COUNTERS = re.compile(r"UlpFecHelper::logTimeout\(\) - bytes received \(audio RTP, audio RTCP, "
                      r"video RTP, video RTCP\): (\d+) (\d+) (\d+) (\d+)")
FEC_FIGURES = re.compile(r"packets_recovered=(\d+) packets_unrecovered=(\d+)")
PLUGIN_DIR = os.environ.get("TAMSO_GST_PLUGINS_DIR", "")
PLUGIN_SCANNER = os.environ.get("TAMSO_GST_PLUGIN_SCANNER", "")


def url(port, extra=""):
    return "tamso://play?globalUrl=fec://%s:%d%s" % (GROUP, port, extra)


def counters(log):
    return [tuple(int(v) for v in m) for m in COUNTERS.findall(log)]


class FecTest(TamsoTestCase):
    needs_display = True

    def video_box(self):
        # The picture fills the window above its toolbar; look inside its upper part.
        return (0, 60, 1280, 450)

    def test_plays_picture_sound_and_statistics(self):
        sound = tamsotest.SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        self.broadcast(GROUP, 5400, *SENDER)
        run = self.tamso(ini="appLog\n", env=sound.env).start(url(5400))

        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot(), self.video_box()), 30),
                        run.log())
        self.assertTrue(wait_until(lambda: (sound.level()[0] or 0) > 1000, 10), "no sound played")

        # Every 5 s the four totals go out, and each of them grows.
        self.assertTrue(wait_until(lambda: len(counters(run.log())) >= 3, 30), run.log())
        first, *_, last = counters(run.log())
        for before, after in zip(first, last):
            self.assertGreater(after, before)
        self.assertEqual(run.stop(), 0)

    def test_fec_repairs_random_video_loss(self):
        """5% of the video RTP packets lost after protection: with FEC the decoder repairs some,
        without it every loss reaches the depayloader."""
        figures = {}
        for name, percentage, port in (("fec", "20", 5410), ("nofec", "0", 5420)):
            sender = self.broadcast(GROUP, port, *SENDER, "--fec-percentage", percentage, "--loss", "5")
            debug_file = os.path.join(self.workdir, name + "-gst.log")
            run = self.tamso(name=name, ini="appLog\n",
                             env={"GST_DEBUG": "rtpulpfecdec:4", "GST_DEBUG_FILE": debug_file,
                                  "GST_DEBUG_NO_COLOR": "1"})
            # A loaded machine may take longer than the default 5 s to the first picture at
            # this loss; a failover would start a second decoder and spoil the count.
            run.start(url(port, "&timeout=20"))
            self.assertTrue(wait_until(lambda: len(counters(run.log())) >= 5, 40), run.log())
            self.assertEqual(run.stop(), 0)
            sender.stop()
            with open(debug_file, errors="replace") as f:
                found = FEC_FIGURES.findall(f.read())
            self.assertEqual(len(found), 1, "one video FEC decoder, reporting once")
            recovered, unrecovered = (int(v) for v in found[0])
            video_rtp_bytes = counters(run.log())[-1][2]
            figures[name] = (recovered, unrecovered, video_rtp_bytes)
            print("5%% loss, FEC %s%%: recovered %d, unrecovered %d, video RTP bytes %d"
                  % (percentage, recovered, unrecovered, video_rtp_bytes))

        recovered, unrecovered, fec_bytes = figures["fec"]
        nofec_recovered, nofec_unrecovered, nofec_bytes = figures["nofec"]
        self.assertGreater(recovered, 0)
        self.assertEqual(nofec_recovered, 0)
        self.assertGreater(nofec_unrecovered, 0)
        # Per byte of video received, fewer losses are left over with FEC than without.
        self.assertLess(unrecovered / fec_bytes, nofec_unrecovered / nofec_bytes)

    def test_silent_source_fails_over(self):
        self.broadcast(GROUP, 5440, *SENDER)
        run = self.tamso(ini="appLog\n").start(
            url(5430, "&timeout=2.9&failoverUrl=fec://%s:5440" % GROUP))
        # The time-out counts in whole seconds.
        self.assertTrue(run.wait_for_log(re.compile(r"Creating ULP FEC pipeline \"%s\" : 5430 \s*timeout \s*2 \["
                                                    % re.escape(GROUP)), 20), run.log())
        self.assertTrue(run.wait_for_log(re.compile(r'element \s*"udpvideo" \s*timed out'), 20), run.log())
        self.assertTrue(run.wait_for_log(re.compile(r"Creating ULP FEC pipeline \"%s\" : 5440 "
                                                    % re.escape(GROUP)), 10), run.log())
        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot(), self.video_box()), 30),
                        run.log())
        self.assertEqual(run.stop(), 0)

    def test_reception_record_once_a_minute_only_with_json_log(self):
        self.broadcast(GROUP, 5450, *SENDER)
        # Without USERNAME the login name comes from USER.
        logged = self.tamso(name="logged", ini="appLog\njsonLog\n", env={"USER": "viewer2"})
        unlogged = self.tamso(name="unlogged", ini="appLog\n")
        # A slow first picture on a loaded machine must not restart the source and its clock.
        logged.start(url(5450, "&webinar_id=wb-77&timeout=20"))
        unlogged.start(url(5450, "&timeout=20"))
        json_path = os.path.join(logged.home, "tamso-app.json")

        def records():
            """The older FEC records: the viewing's own records name their type."""
            try:
                with open(json_path) as f:
                    found = [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return []
            return [r for r in found if "record_type" not in r]

        # Runs every 5 s; only the one at 60 s lets a record through.
        self.assertTrue(wait_until(lambda: len(counters(logged.log())) >= 11, 80), logged.log())
        self.assertEqual(records(), [])
        self.assertTrue(wait_until(lambda: len(counters(logged.log())) >= 13, 20), logged.log())
        self.assertEqual(len(records()), 1)
        record = records()[0]
        self.assertEqual(sorted(record), ["date_stamp", "packets_received_since_session_start",
                                          "session_status", "time_elapsed_since_session_start",
                                          "user_id", "version", "webinar_id"])
        self.assertEqual(record["time_elapsed_since_session_start"], 60)
        self.assertEqual(record["user_id"], "viewer2")
        self.assertEqual(record["webinar_id"], "wb-77")
        self.assertEqual(record["session_status"], "PLAYING")
        self.assertRegex(record["version"], r"^4\.8\.0 \( [0-9a-f]{8} \)$")
        self.assertRegex(record["date_stamp"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
        # The twelfth run's totals, byte for byte.
        self.assertEqual(record["packets_received_since_session_start"], sum(counters(logged.log())[11]))

        self.assertGreaterEqual(len(counters(unlogged.log())), 12)
        self.assertEqual(glob.glob(os.path.join(unlogged.home, "*.json")), [])
        self.assertEqual(logged.stop(), 0)
        self.assertEqual(unlogged.stop(), 0)

    def test_missing_plugin_counts_as_a_failure_and_the_walk_goes_on(self):
        self.assertTrue(os.path.isdir(PLUGIN_DIR), "TAMSO_GST_PLUGINS_DIR names no folder")
        run = self.tamso(ini="appLog\n")
        # A runtime beside the executable that lacks the VP8 plug-in.
        plugins = os.path.join(os.path.dirname(run.exe), "plugins")
        os.makedirs(plugins)
        for path in glob.glob(os.path.join(PLUGIN_DIR, "*.so")):
            if os.path.basename(path) != "libgstvpx.so":
                os.symlink(path, os.path.join(plugins, os.path.basename(path)))
        debug_file = os.path.join(self.workdir, "gst.log")
        run.env.update({"LOCALAPPDATA": os.path.join(self.workdir, "registry"),
                        "GST_PLUGIN_SCANNER": PLUGIN_SCANNER, "GST_DEBUG": "tamso:1",
                        "GST_DEBUG_FILE": debug_file, "GST_DEBUG_NO_COLOR": "1"})
        self.broadcast(GROUP, 5460, *SENDER)
        # The failover source is a passthrough one, which needs no VP8.
        self.broadcast(GROUP, 5470, "--width", "640", "--height", "360")
        run.start(url(5460, "&failoverUrl=rtp://%s:5470" % GROUP))

        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot(), self.video_box()), 30),
                        run.log())
        self.assertIn("failed ( PipelineManager::Failure::Unbuildable )", run.log())
        with open(debug_file, errors="replace") as f:
            self.assertRegex(f.read(), r" tamso rtpfecclient\.cpp:\d+:plug_video: Could not create element vp8dec \(")
        self.assertEqual(run.stop(), 0)

if __name__ == "__main__":
    tamsotest.main(private_network=True)
