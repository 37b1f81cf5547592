/*
 * Files records under their webinar and session as they arrive, then works out one broadcast's
 * totals, join times, peak and ranking on request. add() alone changes the summaries; figures() is
 * static and only reads the summary it is given. Within a session, receptions, failovers and
 * source switches count only when later than the last one of their kind, so a second reading of
 * the same records does not double them. The same rule makes order matter: records of a session
 * have to come in rising time.
 */
#include "tools/report/reportaggregator.h"

#include <QSet>

#include <algorithm>
#include <tuple>

#include "tools/report/record.h"

namespace {
// Sums that hostile input cannot push past the range: each value is below
// Record::kMaxCount, and a sum stops at this ceiling.
constexpr qint64 kCeiling = std::numeric_limits<qint64>::max() / 2;

// Compares against the room left instead of adding first, so the addition itself cannot overflow.
// This relies on sum never being above kCeiling beforehand.
void addTo(qint64 &sum, qint64 value)
{
    sum = value > kCeiling - sum ? kCeiling : sum + value;
}

// A minute bucket is counted once per session however many receptions fall into it; a
// reception covers its interval, so a minute that no reception's time stamp hits still counts.
constexpr qint64 kMinuteMs = 60000;
// Bounds the map entries one record can create, whatever interval it claims.
constexpr qint64 kMaxMinutesPerReception = 60;

// Adds the session to the minutes from the reception's start to its time stamp, leaving out those
// already counted. With timeMs 600000 and intervalMs 120000 the span is minutes 8 to 10; if
// lastMinute is 9, only minute 10 is raised.
void countMinutes(BroadcastSummary &broadcast, SessionSummary &session, const Record &record)
{
    const qint64 last = record.timeMs / kMinuteMs;
    // The interval is cut to the time stamp so that the start never falls before zero.
    qint64 first = (record.timeMs - std::min(record.intervalMs, record.timeMs)) / kMinuteMs;
    first = std::max({first, last - kMaxMinutesPerReception + 1});
    if (session.lastMinute != std::numeric_limits<qint64>::min())
        first = std::max(first, session.lastMinute + 1);
    for (qint64 minute = first; minute <= last; ++minute)
        ++broadcast.viewersByMinute[minute];
    session.lastMinute = std::max(session.lastMinute, last);
}

// What one reception adds to its session, or what a session's end says of all of it.
SessionTotals totalsOf(const Record &record)
{
    SessionTotals t;
    // A reception's whole interval goes to one source, web or multicast. It leaves failovers
    // alone, since add() counts those from the Failover records.
    if (record.type == Record::Type::Reception) {
        (record.web ? t.webMs : t.multicastMs) = record.intervalMs;
        t.bytes = record.bytes;
    } else {
        t.multicastMs = record.multicastMs;
        t.webMs = record.webMs;
        t.bytes = record.bytesTotal;
        t.failovers = record.failovers;
    }
    t.lost = record.lost;
    t.recovered = record.recovered;
    t.unrecovered = record.unrecovered;
    t.framesShown = record.framesShown;
    t.framesDropped = record.framesDropped;
    t.stalls = record.stalls;
    t.stallMs = record.stallMs;
    return t;
}

// Walks the fields through member pointers. A field added to SessionTotals must be listed here
// too, or it stays out of the sums without any error.
void addTotals(SessionTotals &sum, const SessionTotals &t)
{
    for (qint64 SessionTotals::*field :
         {&SessionTotals::multicastMs, &SessionTotals::webMs, &SessionTotals::bytes, &SessionTotals::lost,
          &SessionTotals::recovered, &SessionTotals::unrecovered, &SessionTotals::framesShown,
          &SessionTotals::framesDropped, &SessionTotals::stalls, &SessionTotals::stallMs, &SessionTotals::failovers})
        addTo(sum.*field, t.*field);
}

// Takes in a reception only if it is later than the last one counted. The check comes before any
// sum is touched, so a repeated record changes nothing but repeatedRecords.
void addReception(BroadcastSummary &broadcast, SessionSummary &session, const Record &record)
{
    if (record.timeMs <= session.lastReceptionMs) {
        ++broadcast.repeatedRecords;
        return;
    }
    session.lastReceptionMs = record.timeMs;
    ++session.receptions;
    countMinutes(broadcast, session, record);
    addTotals(session.fromReceptions, totalsOf(record));
    addTo(session.packets, record.packets);
}

// A session without an end record counts as bad too, because nothing tells how it finished.
bool badEnd(const SessionSummary &s)
{
    return !s.hasEnd || s.ended == QLatin1String("gave_up") || s.ended == QLatin1String("killed");
}

// Nearest rank of a sorted list.
qint64 percentile(const QVector<qint64> &sorted, int percent)
{
    // Rounds the rank up: for 10 values, 50 percent gives 599 / 100 = 5, the fifth value, and 95
    // percent gives 1049 / 100 = 10, the largest. The list must not be empty.
    const int rank = int((qint64(percent) * sorted.size() + 99) / 100);
    return sorted.at(std::max(rank, 1) - 1);
}
} // namespace

// Must stay in ascending order, because figures() searches it with std::lower_bound.
const QVector<qint64> ReportAggregator::kJoinBucketsMs = {500, 1000, 2000, 3000, 5000, 10000, 20000, 30000, 60000};

// Updates the summaries with one record. Legacy samples and records without a session are dealt
// with first and return early, so they never create a session entry.
void ReportAggregator::add(const Record &record)
{
    BroadcastSummary &broadcast = m_broadcasts[record.webinarId];
    broadcast.webinarId = record.webinarId;

    if (record.type == Record::Type::LegacyFec) {
        ++broadcast.legacySamples;
        qint64 &bytes = broadcast.legacyBytesByUser[record.userId];
        // Keeps the user's largest total instead of adding, so samples of a growing counter are
        // not summed on top of each other.
        bytes = std::max(bytes, record.bytesTotal);
        return;
    }
    if (record.sessionId.isEmpty()) {
        // An older switch record, which names no session: it cannot be told from a second reading.
        if (record.type == Record::Type::SourceSwitch)
            ++(record.toWeb ? broadcast.switchesToWeb : broadcast.switchesToMulticast);
        return;
    }

    SessionSummary &session = broadcast.sessions[record.sessionId];
    // The record read last decides host, user and version.
    session.host = record.host;
    session.userId = record.userId;
    session.version = record.version;
    // A negative firstMs means no record has set it yet.
    if (session.firstMs < 0 || record.timeMs < session.firstMs)
        session.firstMs = record.timeMs;
    session.lastMs = std::max(session.lastMs, record.timeMs);

    switch (record.type) {
    case Record::Type::SessionStart:
        session.started = true;
        break;
    case Record::Type::Join:
        // The earliest join wins, whatever the reading order; reading it again changes nothing, as
        // its time is not earlier.
        if (session.joinAtMs < 0 || record.timeMs < session.joinAtMs) {
            session.joinAtMs = record.timeMs;
            session.joinMs = record.joinMs;
            session.joinedOnWeb = record.web;
        }
        break;
    case Record::Type::Reception:
        addReception(broadcast, session, record);
        break;
    case Record::Type::Failover: {
        if (record.timeMs <= session.lastFailoverMs) {
            ++broadcast.repeatedRecords;
            break;
        }
        session.lastFailoverMs = record.timeMs;
        // Failovers are counted beside the reception sums, so that fromReceptions has a figure of
        // its own to set against the one in fromEnd.
        ++session.fromReceptions.failovers;
        // After kMaxReasons distinct reasons, new ones share a single entry while known ones keep
        // counting under their own name. This keeps the map small whatever the input says.
        const QString reason = broadcast.failoverReasons.contains(record.reason)
                || broadcast.failoverReasons.size() < kMaxReasons
            ? record.reason
            : QStringLiteral("(other reasons)");
        ++broadcast.failoverReasons[reason];
        break;
    }
    case Record::Type::SessionEnd:
        session.hasEnd = true;
        session.ended = record.ended;
        session.durationMs = record.durationMs;
        // Assigned, not added: the end record already speaks for the whole session, so a second
        // copy leaves the same values.
        session.fromEnd = totalsOf(record);
        break;
    case Record::Type::SourceSwitch:
        if (record.timeMs <= session.lastSwitchMs) {
            ++broadcast.repeatedRecords;
            break;
        }
        session.lastSwitchMs = record.timeMs;
        ++(record.toWeb ? broadcast.switchesToWeb : broadcast.switchesToMulticast);
        break;
    case Record::Type::LegacyFec:
        break;
    }
}

ReportAggregator::Figures ReportAggregator::figures(const BroadcastSummary &broadcast)
{
    Figures f;
    f.sessions = broadcast.sessions.size();
    // One slot more than there are bounds, for joins slower than the last bound.
    f.joinHistogram.fill(0, kJoinBucketsMs.size() + 1);
    QSet<QPair<QString, QString>> desktops;
    QVector<qint64> joins;
    for (auto it = broadcast.sessions.cbegin(); it != broadcast.sessions.cend(); ++it) {
        const SessionSummary &s = it.value();
        desktops.insert(qMakePair(s.host, s.userId));
        // A negative joinMs means the session never joined; it still counts in sessions, but not
        // in the join figures.
        if (s.joinMs >= 0) {
            joins.append(s.joinMs);
            // Bounds are inclusive: 500 ms falls in slot 0, 501 ms in slot 1, and 60001 ms in the
            // extra slot 9.
            const auto bucket = std::lower_bound(kJoinBucketsMs.cbegin(), kJoinBucketsMs.cend(), s.joinMs);
            ++f.joinHistogram[int(bucket - kJoinBucketsMs.cbegin())];
        }
        addTotals(f.totals, s.totals());
        addTo(f.packets, s.packets);
        ++f.ended[s.hasEnd ? s.ended : QString()];
    }
    f.desktops = desktops.size();
    f.joined = joins.size();
    if (!joins.isEmpty()) {
        std::sort(joins.begin(), joins.end());
        f.joinMedianMs = percentile(joins, 50);
        f.joinP95Ms = percentile(joins, 95);
    }
    // Watch time on both sources together, from milliseconds to hours: 6 stalls in 7200000 ms make
    // 3 per hour. Without watch time the rate stays 0.
    const double hours = double(f.totals.multicastMs + f.totals.webMs) / 3600000.0;
    f.stallsPerViewerHour = hours > 0 ? double(f.totals.stalls) / hours : 0;
    for (const int viewers : broadcast.viewersByMinute)
        f.peakViewers = std::max(f.peakViewers, viewers);

    // Worst first: sessions that gave up or ended unseen, then by stalls, failovers, join time.
    using Rank = std::tuple<bool, bool, qint64, qint64, qint64, qint64, qint64>;
    QVector<QPair<Rank, QString>> ranked;
    ranked.reserve(f.sessions);
    for (auto it = broadcast.sessions.cbegin(); it != broadcast.sessions.cend(); ++it) {
        const SessionSummary &s = it.value();
        const SessionTotals t = s.totals();
        ranked.append(qMakePair(
            Rank(badEnd(s), s.joinMs < 0, t.stalls, t.stallMs, t.failovers, t.unrecovered, s.joinMs), it.key()));
    }
    // Tuples compare field by field, so a later field matters only when the earlier ones are
    // equal. Equal ranks fall back to the session id, which keeps the order the same from run to
    // run.
    std::sort(ranked.begin(), ranked.end(), [](const QPair<Rank, QString> &a, const QPair<Rank, QString> &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto &entry : qAsConst(ranked))
        f.worstFirst.append(entry.second);
    return f;
}
