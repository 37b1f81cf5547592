"""A transport stream with two programmes, and one with two sound languages, as ffmpeg sends
them: the first of each plays unless the link names another, and the statistics say which
plays. Each programme and language carries its own tone, so the recorded sound tells them
apart."""

import array
import os
import subprocess
import sys
import time

import tamsotest
from tamsotest import TamsoTestCase, end_process, wait_until

PORT = 5004
FIRST_AUDIO = "First decoded audio buffer left the volume element"
LOW, HIGH = 440, 1000


def ffmpeg_sender(group, programmes):
    """Two streams of a picture and a tone, the first at LOW and the second at HIGH Hz: as two
    programmes (10 and 20) or as one programme with sound in English and in French."""
    command = ["ffmpeg", "-loglevel", "error", "-re",
               "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
               "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000" % LOW,
               "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000" % HIGH]
    if programmes:
        command += ["-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "2:a",
                    "-program", "program_num=10:st=0:st=1", "-program", "program_num=20:st=2:st=3"]
    else:
        command += ["-map", "0:v", "-map", "1:a", "-map", "2:a",
                    "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra"]
    command += ["-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-b:v", "500k",
                "-c:a", "aac", "-b:a", "128k", "-ac", "2",
                "-f", "mpegts", "udp://%s:%d?pkt_size=1316&ttl=0" % (group, PORT)]
    return command


def tone(sound, seconds=1.0):
    """The frequency of what plays over the next `seconds`, from the median spacing of the
    left channel's upward zero crossings, so that a gap in the sound does not move it; 0 when
    nothing is heard."""
    _, start = sound.level()
    time.sleep(seconds)
    with open(sound.recording, "rb") as f:
        f.seek(start - start % 4)
        data = f.read()
    data = data[:len(data) - len(data) % 4]
    samples = array.array("h", data)
    if sys.byteorder != "little":
        samples.byteswap()
    left = samples[0::2]
    if len(left) < 4800 or sum(abs(v) for v in left) / len(left) < 100:
        return 0
    rising = [i for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    spacing = sorted(b - a for a, b in zip(rising, rising[1:]))
    return 48000 / spacing[len(spacing) // 2] if spacing else 0


class ProgrammesTest(TamsoTestCase):
    needs_display = True

    def test_the_chosen_programme_and_language_play(self):
        cases = [
            # name, two programmes (else two languages), link items, the tone, the popup's programme and language
            ("first language", False, "", LOW, ("1", "English")),
            ("french", False, "&audioLanguage=fra", HIGH, ("1", "French")),
            ("french by its other code", False, "&audioLanguage=fre", HIGH, ("1", "French")),
            ("absent language", False, "&audioLanguage=deu", LOW, ("1", "English")),
            # These carry no language.
            ("first programme", True, "", LOW, ("10", "")),
            ("programme 20", True, "&programNumber=20", HIGH, ("20", "")),
        ]
        for number, (name, programmes, link, expected, shown) in enumerate(cases):
            with self.subTest(name):
                group = "239.255.72.%d" % (number + 1)
                sound = self.sound()
                log = open(os.path.join(self.workdir, "sender-%d.txt" % number), "wb")
                self.addCleanup(log.close)
                proc = subprocess.Popen(ffmpeg_sender(group, programmes), stdout=log, stderr=log,
                                        stdin=subprocess.DEVNULL)
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n", env=sound.env)
                run.start("tamso://play?globalUrl=rtp://%s:%d%s" % (group, PORT, link))
                try:
                    self.assertTrue(run.wait_for_log(FIRST_AUDIO, 30), run.log())
                    heard = []
                    ok = wait_until(lambda: heard.append(tone(sound)) or abs(heard[-1] - expected) < 40, 20)
                    self.assertTrue(ok, "heard %s Hz, not %d\n%s" % (heard, expected, run.log()))
                    line = "Statistics programme: %s sound: %s [" % shown
                    self.assertTrue(wait_until(lambda: line in run.log(), 10), run.log())
                finally:
                    self.assertEqual(run.stop(), 0)
                    end_process(proc)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
