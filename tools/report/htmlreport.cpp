/*
 * Builds the HTML report for one broadcast and the file name it goes under. The page is one
 * growing string: the figures are computed once from the summary, then each section is appended in
 * reading order, with tables and charts coming from the helpers as finished markup. Text taken
 * from the records is escaped where it enters a cell or the title, because the row builder inserts
 * its cells as they are. Missing values travel as negative times or zero denominators and come out
 * as a dash. The code keeps no state between calls.
 */
#include "tools/report/htmlreport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QVector>

#include <algorithm>

#include "tools/report/broadcastsummary.h"
#include "tools/report/reportaggregator.h"
#include "tools/report/svgchart.h"

namespace {
// Upper limit on bars in the viewers chart; a span of more minutes than this is grouped into wider
// buckets.
constexpr int kMaxBars = 720;

// Converts <, >, & and double quotes but not apostrophes, so the result fits element text and
// double-quoted attributes only. Apply it exactly once, since a second pass would escape the & of
// the first.
QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

// A whole of zero or less gives a dash, which avoids dividing by zero and keeps "nothing measured"
// distinct from 0.00 %. For example, 5 of 1000 gives "0.50 %".
QString percent(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return QStringLiteral("–");
    return QString::number(100.0 * double(part) / double(whole), 'f', 2) + QLatin1String(" %");
}

// Negative means "not known", as with a joinMs of -1; zero is a real value and prints as "0.0 s".
QString seconds(qint64 ms)
{
    return ms < 0 ? QStringLiteral("–") : QString::number(double(ms) / 1000.0, 'f', 1) + QLatin1String(" s");
}

// Takes whole minutes since 1970, the key unit of viewersByMinute. The label has no date, so a
// chart longer than a day repeats its labels.
QString minuteLabel(qint64 minute)
{
    return QDateTime::fromMSecsSinceEpoch(minute * 60000, Qt::UTC).toString(QStringLiteral("HH:mm"));
}

QString utc(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("–");
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// Used by both the desktop table and the tally of endings, so that the two name a missing end in
// the same words.
QString endedText(const QString &ended)
{
    return ended.isEmpty() ? QStringLiteral("no end record") : ended;
}

// Cells go in as raw markup, so callers must escape text that comes from records. Tag and cell are
// filled in by one two-argument arg call, which keeps a "%1" inside a cell from being taken for a
// place marker.
QString row(const QStringList &cells, const char *tag = "td")
{
    QString out = QStringLiteral("<tr>");
    for (const QString &cell : cells)
        out += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), cell);
    return out + QLatin1String("</tr>\n");
}

// Escapes the keys but not the heading, which callers pass as a literal. An empty map still gives
// a table with its header row.
QString countTable(const QString &heading, const QMap<QString, qint64> &counts)
{
    QVector<QPair<qint64, QString>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append(qMakePair(it.value(), it.key()));
    // Largest count first, equal counts by name, so the order is the same on each run: a=2, b=5,
    // c=2 is listed as b, a, c.
    std::sort(sorted.begin(), sorted.end(), [](const QPair<qint64, QString> &a, const QPair<qint64, QString> &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QString out = QStringLiteral("<table>\n") + row({heading, QStringLiteral("Count")}, "th");
    for (const auto &entry : qAsConst(sorted))
        out += row({esc(entry.second), QString::number(entry.first)});
    return out + QLatin1String("</table>\n");
}

// Minutes from the first to the last, the quiet ones as zero; long spans in wider buckets
// that show the most viewers of their minutes.
QString viewersChart(const BroadcastSummary &b)
{
    if (b.viewersByMinute.isEmpty())
        return QStringLiteral("<p>No reception records.</p>\n");
    const qint64 first = b.viewersByMinute.firstKey();
    const qint64 span = b.viewersByMinute.lastKey() - first + 1;
    // Rounded up so that the bars never exceed kMaxBars: 720 minutes give 1 minute per bar, 721
    // give 2 and therefore 361 bars.
    const qint64 perBar = (span + kMaxBars - 1) / kMaxBars;
    // Also rounded up, so a last, partly filled bucket has its own bar and the index computed from
    // the last key stays in range. Minutes missing from the map keep the zero set here.
    QVector<qint64> values(int((span + perBar - 1) / perBar), 0);
    for (auto it = b.viewersByMinute.cbegin(); it != b.viewersByMinute.cend(); ++it) {
        qint64 &v = values[int((it.key() - first) / perBar)];
        // The maximum, not the sum: a session with receptions in several minutes of a bucket would
        // otherwise be counted once for each of them.
        v = std::max<qint64>(v, it.value());
    }
    QStringList labels;
    // Each label is the first minute of its bucket.
    for (int i = 0; i < values.size(); ++i)
        labels << minuteLabel(first + i * perBar);
    QString out = SvgChart::bars(values, labels, QLatin1String(HtmlReport::kViewersColour),
                                 QStringLiteral("Viewers per minute"));
    if (perBar > 1)
        out += QStringLiteral("<p class=\"note\">Each bar is %1 minutes and shows the most viewers in them.</p>\n")
                   .arg(perBar);
    return out;
}

// Makes one label per edge plus one for everything above the last, so joinHistogram needs one more
// entry than kJoinBucketsMs to line up with them. Edges of 1000 and 2500 would give "0–1 s",
// "1–2.5 s" and "> 2.5 s".
QString joinChart(const ReportAggregator::Figures &f)
{
    QStringList labels;
    const QVector<qint64> &edges = ReportAggregator::kJoinBucketsMs;
    qint64 previous = 0;
    for (const qint64 edge : edges) {
        labels << QStringLiteral("%1–%2 s").arg(double(previous) / 1000.0).arg(double(edge) / 1000.0);
        previous = edge;
    }
    labels << QStringLiteral("> %1 s").arg(double(previous) / 1000.0);
    QVector<qint64> values;
    for (const int n : f.joinHistogram)
        values << n;
    return SvgChart::bars(values, labels, QLatin1String(HtmlReport::kJoinColour),
                          QStringLiteral("Sessions by join time"), 960, 200);
}

// Writes one row per id in worstFirst and keeps that order. The figures must have been computed
// from this same summary: each id is looked up without a check, and one that is absent would
// dereference the end iterator.
QString desktopTable(const BroadcastSummary &b, const ReportAggregator::Figures &f)
{
    QString out = QStringLiteral("<table class=\"desktops\">\n")
        + row({QStringLiteral("Host"), QStringLiteral("User"), QStringLiteral("Join time"), QStringLiteral("Stalls"),
               QStringLiteral("Stall time"), QStringLiteral("Failovers"), QStringLiteral("Lost after repair"),
               QStringLiteral("On the web stream"), QStringLiteral("Ended")},
              "th");
    for (const QString &id : f.worstFirst) {
        const SessionSummary &s = b.sessions.find(id).value();
        const SessionTotals t = s.totals();
        // Packets holds only what was received, so lost is added to get the number sent: 990
        // received, 10 lost and 8 recovered is 2 of 1000, or "0.20 %".
        out += row({esc(s.host), esc(s.userId), s.joinMs < 0 ? QStringLiteral("no picture") : seconds(s.joinMs),
                    QString::number(t.stalls), seconds(t.stallMs), QString::number(t.failovers),
                    percent(t.lost - t.recovered, s.packets + t.lost), percent(t.webMs, t.webMs + t.multicastMs),
                    esc(endedText(s.hasEnd ? s.ended : QString()))});
    }
    return out + QLatin1String("</table>\n");
}

QString readSection(const RecordReader::Stats &stats)
{
    QString out = QStringLiteral("<p>%1 lines read, %2 records used (%3 older FEC samples), %4 lines skipped.</p>\n")
                      .arg(stats.lines)
                      .arg(stats.records)
                      .arg(stats.legacyRecords)
                      .arg(stats.skipped);
    if (!stats.skippedBy.isEmpty())
        out += countTable(QStringLiteral("Why skipped"), stats.skippedBy);
    return out;
}
} // namespace

// Letters, digits, "-" and "_" of the first 80 characters are kept and the rest become "_", so no
// path separator or dot from the id reaches the name.
QString HtmlReport::fileName(const QString &webinarId)
{
    QString safe;
    for (const QChar c : webinarId.left(80)) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-') || c == QLatin1Char('_');
        safe += plain ? c : QLatin1Char('_');
    }
    // An id that was altered, cut or empty gets ten hex digits of the SHA-1 of the whole id.
    // Without them "a/b" and "a b" would both become "a_b" and share one file. An id that passed
    // unchanged keeps its plain name.
    if (safe != webinarId || safe.isEmpty()) {
        const QByteArray hash = QCryptographicHash::hash(webinarId.toUtf8(), QCryptographicHash::Sha1).toHex();
        safe += QLatin1Char('-') + QString::fromLatin1(hash.left(10));
    }
    return QStringLiteral("broadcast-") + safe + QLatin1String(".html");
}

QByteArray HtmlReport::page(const BroadcastSummary &b, const RecordReader::Stats &stats)
{
    const ReportAggregator::Figures f = ReportAggregator::figures(b);
    qint64 firstMs = -1, lastMs = -1;
    // Sessions without a first time are left out of the minimum, as their -1 would win it. The
    // maximum needs no such test, and if no session has a time both stay -1 and print as dashes.
    for (const SessionSummary &s : b.sessions) {
        if (s.firstMs >= 0 && (firstMs < 0 || s.firstMs < firstMs))
            firstMs = s.firstMs;
        lastMs = std::max(lastMs, s.lastMs);
    }
    // The id is escaped here, once, for both the title element and the heading.
    const QString title = QStringLiteral("Reception of broadcast %1").arg(esc(b.webinarId));

    QString h;
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>%1</title>\n")
             .arg(title);
    h += QLatin1String("<style>body{font-family:sans-serif;margin:16px;color:#222;background:#fff}"
                       "h1{font-size:22px}h2{font-size:17px;margin-top:28px}"
                       "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #ccc;padding:3px 8px;"
                       "text-align:left}th{background:#f3f3f3}.note{color:#666;font-size:12px}"
                       ".key{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px}</style>\n"
                       "</head><body>\n");
    h += QStringLiteral("<h1>%1</h1>\n").arg(title);
    h += QStringLiteral("<p>%1 sessions on %2 desktops, at most %3 watching at once; from %4 to %5.</p>\n")
             .arg(f.sessions)
             .arg(f.desktops)
             .arg(f.peakViewers)
             .arg(utc(firstMs), utc(lastMs));

    h += QLatin1String("<h2>Viewers over time (UTC)</h2>\n");
    h += viewersChart(b);

    h += QLatin1String("<h2>Join time</h2>\n");
    h += QStringLiteral("<p>From launch to the first picture: median %1, 95th percentile %2 (%3 of %4 sessions "
                        "showed a picture).</p>\n")
             .arg(seconds(f.joinMedianMs), seconds(f.joinP95Ms))
             .arg(f.joined)
             .arg(f.sessions);
    h += joinChart(f);

    h += QLatin1String("<h2>Delivery</h2>\n");
    // Serves as the denominator of both shares and as the viewer-hours under Stalls. With no
    // viewing time the shares print as dashes.
    const qint64 watched = f.totals.multicastMs + f.totals.webMs;
    // Chained arg calls fill the lowest marker still left, so their order must follow the
    // numbering. A percentage ends in a bare "%", which later calls leave alone because no digit
    // follows it.
    h += QStringLiteral("<p><span class=\"key\" style=\"background:%1\"></span>Multicast %2 (%3 h)"
                        "<span class=\"key\" style=\"background:%4\"></span>Web stream %5 (%6 h)</p>\n")
             .arg(QLatin1String(kMulticastColour), percent(f.totals.multicastMs, watched))
             .arg(double(f.totals.multicastMs) / 3600000.0, 0, 'f', 2)
             .arg(QLatin1String(kWebColour), percent(f.totals.webMs, watched))
             .arg(double(f.totals.webMs) / 3600000.0, 0, 'f', 2);
    h += SvgChart::split({f.totals.multicastMs, f.totals.webMs},
                         {QLatin1String(kMulticastColour), QLatin1String(kWebColour)},
                         QStringLiteral("Viewing time by delivery"));
    h += QStringLiteral("<p>Source switches: %1 to the web stream, %2 back to multicast.</p>\n")
             .arg(b.switchesToWeb)
             .arg(b.switchesToMulticast);

    h += QLatin1String("<h2>Loss</h2>\n");
    const qint64 sent = f.packets + f.totals.lost;
    // Held at zero in case more packets were recovered than counted lost, so neither the text nor
    // the chart gets a negative loss. With 980 packets, 20 lost and 15 recovered, 5 of 1000
    // remain, or "0.50 %".
    const qint64 afterRepair = std::max<qint64>(0, f.totals.lost - f.totals.recovered);
    h += QStringLiteral("<p>Before repair: %1 lost of %2 packets (%3). Repaired by FEC: %4. "
                        "After repair: %5 lost (%6), of which FEC could not repair %7.</p>\n")
             .arg(f.totals.lost)
             .arg(sent)
             .arg(percent(f.totals.lost, sent))
             .arg(f.totals.recovered)
             .arg(afterRepair)
             .arg(percent(afterRepair, sent))
             .arg(f.totals.unrecovered);
    h += SvgChart::bars({f.totals.lost, afterRepair}, {QStringLiteral("before repair"), QStringLiteral("after repair")},
                        QLatin1String(kLossColour), QStringLiteral("Packets lost before and after repair"), 480, 160);

    h += QLatin1String("<h2>Stalls</h2>\n");
    h += QStringLiteral(
             "<p>%1 stalls per viewer-hour (%2 stalls, %3 without a new picture, over %4 viewer-hours).</p>\n")
             .arg(f.stallsPerViewerHour, 0, 'f', 2)
             .arg(f.totals.stalls)
             .arg(seconds(f.totals.stallMs))
             .arg(double(watched) / 3600000.0, 0, 'f', 2);

    h += QLatin1String("<h2>Desktops, worst first</h2>\n");
    h += desktopTable(b, f);

    h += QLatin1String("<h2>Failures</h2>\n");
    h += QStringLiteral("<p>%1 failovers.</p>\n").arg(f.totals.failovers);
    if (!b.failoverReasons.isEmpty())
        h += countTable(QStringLiteral("Failover reason"), b.failoverReasons);
    // Copied into a new map because the keys change: the empty key becomes the wording for a
    // missing end, which would otherwise be a blank cell.
    QMap<QString, qint64> ended;
    for (auto it = f.ended.cbegin(); it != f.ended.cend(); ++it)
        ended[endedText(it.key())] = it.value();
    h += countTable(QStringLiteral("How sessions ended"), ended);

    if (b.legacySamples > 0) {
        // Summed as a double so the division by 1e6 keeps its fraction: 24500000 bytes print as
        // 24.5 MB. Each user adds only the largest total reported, since adding up running totals
        // would count the same bytes again.
        double bytes = 0;
        for (const qint64 v : b.legacyBytesByUser)
            bytes += double(v);
        h += QLatin1String("<h2>Older FEC samples</h2>\n");
        h += QStringLiteral("<p>%1 samples from %2 users of viewers that write no sessions; %3 MB received in "
                            "their largest totals.</p>\n")
                 .arg(b.legacySamples)
                 .arg(b.legacyBytesByUser.size())
                 .arg(bytes / 1e6, 0, 'f', 1);
    }
    if (b.repeatedRecords > 0)
        h += QStringLiteral("<p class=\"note\">%1 records were read twice or out of order and counted once.</p>\n")
                 .arg(b.repeatedRecords);

    h += QLatin1String("<h2>Input</h2>\n");
    h += readSection(stats);
    h += QLatin1String("</body></html>\n");
    // Must stay UTF-8 to match the charset declared in the head; the dashes used for missing
    // values are not ASCII.
    return h.toUtf8();
}
