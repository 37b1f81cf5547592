"""Reception records as viewers write them, for the report's tests and its bench: a record
in the JSON log's shape, the same as a journal entry, and whole sessions of them."""

import datetime
import json

MESSAGE_IDS = {
    "session_start": "b3b1ff3e6b2a4e33a9309c90de22f24c",
    "join": "86e7897e4d5b4c87ba70833d8d3b1f62",
    "reception": "13d5986944c64770af5f2f6d75c3f632",
    "source_switch": "34371a433b0543e69e4c0a6f6a4667cb",
    "failover": "72e6cbff88784289a66043657c43be1e",
    "session_end": "7c64f3ebe19b4ec986cd547610809429",
}

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def utc_ms(text):
    """Milliseconds since 1970 of "2026-12-19T09:00:00Z"."""
    when = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    return int((when - EPOCH).total_seconds() * 1000)


def iso(ms):
    when = EPOCH + datetime.timedelta(milliseconds=ms)
    return when.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


class Session:
    """The records of one viewer session, in the order it writes them."""

    def __init__(self, session_id, webinar, user, host, launch_ms):
        self.common = {"session_id": session_id, "webinar_id": webinar, "user_id": user,
                       "host": host, "version": "4.8.0 (00000000)"}
        self.launch_ms = launch_ms
        self.records = []

    def add(self, record_type, at_ms, **fields):
        record = {"record_type": record_type, **self.common,
                  # local time as the existing records write it; the reader goes by "time"
                  "date_stamp": iso(at_ms).replace("T", " ")[:-1], "time": iso(at_ms)}
        record.update(fields)
        self.records.append(record)
        return record

    def start(self, sources):
        self.add("session_start", self.launch_ms, sources=sources, interface="", interface_chosen=False,
                 source_specific=False)

    def join(self, source, kind, delivery, join_ms, at_ms=None):
        """The first picture of a source; one after a failover comes at `at_ms`."""
        self.add("join", at_ms or self.launch_ms + join_ms, source=source, kind=kind, delivery=delivery,
                 join_ms=join_ms, first_packet_ms=join_ms // 2, packet_to_frame_ms=join_ms - join_ms // 2)

    def reception(self, at_ms, source, kind, delivery, packets=1000, lost=0, recovered=0, stalls=0,
                  stall_ms=0, interval_ms=60000, total=None):
        unrecovered = lost - recovered if kind == "fec" else 0
        self.add("reception", at_ms, source=source, kind=kind, delivery=delivery, interval_ms=interval_ms,
                 bytes=packets * 1300, packets=packets, bytes_total=(total or packets) * 1300,
                 packets_total=total or packets, lost=lost, recovered=recovered, unrecovered=unrecovered,
                 jitter_ms=None if delivery == "web" else 1.5, frames_shown=1500, frames_dropped=0,
                 stalls=stalls, stall_ms=stall_ms, bitrate_kbps=packets * 1300 * 8 / 60000, muted=False)

    def end(self, at_ms, ended, **totals):
        fields = {"duration_ms": at_ms - self.launch_ms, "multicast_ms": 0, "web_ms": 0, "bytes_total": 0,
                  "lost": 0, "recovered": 0, "unrecovered": 0, "frames_shown": 0, "frames_dropped": 0,
                  "stalls": 0, "stall_ms": 0, "failovers": 0, "ended": ended}
        fields.update(totals)
        self.add("session_end", at_ms, **fields)


def journal_entry(record):
    """The record as journalctl -o json prints its journal entry: every field a string."""
    entry = {"__REALTIME_TIMESTAMP": "1797670800000000", "_HOSTNAME": record.get("host", ""),
             "SYSLOG_IDENTIFIER": "tamso", "PRIORITY": "6",
             "MESSAGE_ID": MESSAGE_IDS[record["record_type"]],
             "MESSAGE": "Tamso %s" % record["record_type"].replace("_", " ")}
    for key, value in record.items():
        if isinstance(value, bool):
            text = "true" if value else "false"
        elif value is None:
            text = "null"
        elif isinstance(value, (list, dict)):
            text = json.dumps(value, separators=(",", ":"))
        else:
            text = str(value)
        entry["TAMSO_" + key.upper()] = text
    return entry


def line(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)
