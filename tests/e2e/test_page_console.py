"""A panel page's console, through the real binary: a page writing to it without end for half
a minute fills neither the text log nor the viewer's memory, and neither a page nor a link
can write a line that looks like one of the program's own."""

import http.server
import re
import sys
import threading
import time

import tamsotest
from tamsotest import TamsoTestCase, wait_until

FLOOD_SECONDS = 30
# Generous bounds. The flood used to add 2-27 MB a second to the log; now a few lines come of
# it. The web engine itself queues the page's messages for the window thread, which costs a few
# hundred MB while the flood lasts and is given back once the page stops.
MAX_LOG_GROWTH = 2 * 1024 * 1024
MAX_MEMORY_GROWTH = 1536 * 1024 * 1024
SETTLED_MEMORY_GROWTH = 200 * 1024 * 1024
STAMP = "2026-12-19.09:00:02 ( b8d3f26f :C)"
# A line that starts the way the program's own do, but with the forger's words.
FORGED = re.compile(r"^\S+ \( [0-9a-f]{8} :[DWCFI]\) FORGED", re.M)
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d \( [0-9a-f]{8} :[DWCFI]\) .*\]$")

# Every level of the console, a forged line in each message, and a volume request dressed up
# as one of the window's own (a script may name its source as it likes).
PAGE = """<!doctype html><html><body style="background:#00c853"><script>
var forged = "x\\n%(stamp)s FORGED-BY-PAGE [a:b:1]\\r\\u001b[2K";
var end = Date.now() + %(ms)d;
var i = 0;
function burst() {
  var pause = Date.now() + 200;
  while (Date.now() < pause) {
    console.warn(forged + i++);
    console.error(forged);
    console.log(forged);
  }
  eval("console.log('setVolume(3)')\\n//# sourceURL=qrc:/main.qml");
  if (Date.now() < end) setTimeout(burst, 0);
}
burst();
</script></body></html>""" % {"stamp": STAMP, "ms": FLOOD_SECONDS * 1000}


def link(page):
    return ("tamso://play?globalUrl=rtp://239.255.23.1:5004&qaUrl:on=" + page
            + "&headerColor=red%0A" + STAMP.replace(" ", "%20") + "%20FORGED-BY-LINK")


class PageServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), PageHandler)
        self.asked = 0
        threading.Thread(target=self.serve_forever, daemon=True).start()


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.asked += 1
        body = PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def resident_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class PageConsoleTest(TamsoTestCase):
    needs_display = True

    def test_flooding_page_and_forging_link(self):
        server = PageServer()
        self.addCleanup(server.shutdown)
        run = self.tamso(ini="appLog\n")
        run.start(link("http://127.0.0.1:%d/flood.html" % server.server_address[1]))
        self.assertTrue(wait_until(lambda: server.asked > 0, 60), run.log())
        started = time.monotonic()
        log_before = len(run.log().encode())
        memory_before = resident_bytes(run.proc.pid)
        memory_most = memory_before
        while time.monotonic() - started < FLOOD_SECONDS + 2:
            self.assertTrue(run.alive(), run.log()[-3000:])
            memory_most = max(memory_most, resident_bytes(run.proc.pid))
            time.sleep(0.5)
        # Nothing of the flood stays behind once the page is quiet.
        settled = wait_until(lambda: resident_bytes(run.proc.pid) - memory_before < SETTLED_MEMORY_GROWTH, 120,
                             interval=1)
        memory_after = resident_bytes(run.proc.pid)
        log = run.log()
        self.assertEqual(run.stop(), 0)

        growth = len(log.encode()) - log_before
        sys.stderr.write("log grew by %d bytes; memory from %d to at most %d bytes, then %d\n"
                         % (growth, memory_before, memory_most, memory_after))
        self.assertLess(growth, MAX_LOG_GROWTH, log[-3000:])
        self.assertLess(memory_most - memory_before, MAX_MEMORY_GROWTH,
                        "from %d to %d bytes" % (memory_before, memory_most))
        self.assertTrue(settled, "from %d to %d bytes after the flood" % (memory_before, memory_after))
        self.assertTrue("A panel page wrote to its console" in log, "no line of the page")
        self.assertTrue("FORGED-BY-LINK" in log, "the link's value not logged")
        forged = FORGED.search(log)
        self.assertIsNone(forged, forged and forged.group(0))
        strangers = [line[:300] for line in log.splitlines() if not LOG_LINE.match(line)]
        self.assertEqual(strangers[:3], [])
        self.assertFalse("Setting volume inside PipelineManager" in log, "the page set the volume")


if __name__ == "__main__":
    tamsotest.main(private_network=True)
