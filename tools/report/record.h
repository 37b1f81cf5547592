#pragma once

#include <QString>

#include <cmath>

// One reception record as the viewers write it, in whichever shape it arrived. Only the
// fields of its type are filled; counts are never negative and stay below Record::kMaxCount.
struct Record
{
    enum class Type { SessionStart, Join, Reception, SourceSwitch, Failover, SessionEnd, LegacyFec };

    // Large enough for any honest count or duration (31 years in milliseconds), small enough
    // that a million of them add up without overflow.
    static constexpr qint64 kMaxCount = 1000000000000LL;

    Type type = Type::Reception;
    QString sessionId;
    QString webinarId;
    QString userId;
    QString host;
    QString version;
    qint64 timeMs = -1; // UTC milliseconds since 1970; -1 where the record has no "time"

    // join, reception
    QString source;
    QString kind;
    bool web = false; // delivery "web" rather than "multicast"
    qint64 joinMs = 0;
    qint64 firstPacketMs = 0;
    qint64 packetToFrameMs = 0;

    // reception
    qint64 intervalMs = 0;
    qint64 bytes = 0;
    qint64 packets = 0;
    qint64 bytesTotal = 0;
    qint64 packetsTotal = 0;
    qint64 lost = 0;
    qint64 recovered = 0;
    qint64 unrecovered = 0;
    double jitterMs = NAN; // NaN where the source has no RTP
    qint64 framesShown = 0;
    qint64 framesDropped = 0;
    qint64 stalls = 0;
    qint64 stallMs = 0;
    double bitrateKbps = 0;
    bool muted = false;

    // source_switch, failover
    QString fromSource;
    QString toSource;
    QString reason;
    bool toWeb = false; // source_switch direction "multicast_to_web"

    // session_start
    QString interfaceName;
    bool interfaceChosen = false;
    bool sourceSpecific = false;
    int sourceCount = 0;

    // session_end
    qint64 durationMs = 0;
    qint64 multicastMs = 0;
    qint64 webMs = 0;
    qint64 failovers = 0;
    QString ended;

    // the FEC record without a type
    qint64 elapsedSeconds = 0;
    QString sessionStatus;
};
