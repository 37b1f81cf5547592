/*
 * Keeps the record of one viewing session and writes it as JSON records: a start, joins,
 * failovers, source switches, reception samples and an end. Sources and the webinar id are
 * collected first, and launched() opens a session from them; the manager's and the sampler's
 * signals then feed it until end() closes it. A non-empty m_id means a session is open, and the
 * handlers do nothing without one. The running totals are also saved to a state file, so that a
 * session cut off without an end record gets one from closeKilledSession() at a later launch.
 */
#include "app/viewingsession.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include "diagnostics/jsonlogger.h"
#include "network/multicastendpoint.h"
#include "pipelines/receptionsampler.h"
#include "pipelines/sourcelist.h"
#include "platform/platform.h"

namespace {
// The switch has no default, so a compiler can warn when a new kind is added without a word. A
// refused source gives an empty string.
QString kindWord(HostPortSettings::Kind kind)
{
    switch (kind) {
    case HostPortSettings::Kind::Fec:
        return QStringLiteral("fec");
    case HostPortSettings::Kind::Passthrough:
        return QStringLiteral("passthrough");
    case HostPortSettings::Kind::Web:
        return QStringLiteral("web");
    case HostPortSettings::Kind::Refused:
        break;
    }
    return QString();
}

QString deliveryWord(HostPortSettings::Kind kind)
{
    return kind == HostPortSettings::Kind::Web ? QStringLiteral("web") : QStringLiteral("multicast");
}

// Caps a counter at 1e12 before the cast, so a huge unsigned value cannot turn negative. JSON
// numbers are doubles, which hold whole numbers of this size exactly. 5 stays 5; 3e12 becomes
// 1e12.
qint64 count(quint64 value)
{
    return qint64(std::min<quint64>(value, quint64(1e12)));
}

// The counts a reception and an end record share, under the same keys.
void insertCounts(QJsonObject *record, const ReceptionCounts &counts)
{
    record->insert(QStringLiteral("lost"), count(counts.lost));
    record->insert(QStringLiteral("recovered"), count(counts.recovered));
    record->insert(QStringLiteral("unrecovered"), count(counts.unrecovered));
    record->insert(QStringLiteral("frames_shown"), count(counts.framesShown));
    record->insert(QStringLiteral("frames_dropped"), count(counts.framesDropped));
    record->insert(QStringLiteral("stalls"), count(counts.stalls));
    record->insert(QStringLiteral("stall_ms"), count(counts.stallMs));
}

// value() gives a default-built entry when the index is outside the list, where at() would not
// allow it.
HostPortSettings currentSource(const PipelineManager *manager)
{
    return manager->sources().value(manager->currentIndex());
}

// The manager's own reason comes first; the state supplies a word when that reason is empty, so a
// failover record always has one.
QString failureReason(PipelineManager::State state, const QString &reason)
{
    if (!reason.isEmpty())
        return reason;
    return state == PipelineManager::State::NoSignal ? QStringLiteral("no signal") : QStringLiteral("error");
}
} // namespace

// The three objects are kept as plain pointers and not deleted here. The logger may be null, in
// which case write() drops the records; the manager and the sampler are used without a check and
// must outlive the session's use of them.
ViewingSession::ViewingSession(PipelineManager *manager, ReceptionSampler *sampler, JsonLogger *jsonLogger,
                               QString stateFile, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_sampler(sampler)
    , m_jsonLogger(jsonLogger)
    , m_stateFile(std::move(stateFile))
{
    connect(manager, &PipelineManager::stateChanged, this,
            [this](PipelineManager::State state, const QString &source, const QString &reason) {
                onStateChanged(state, source, reason);
            });
    connect(manager, &PipelineManager::sourceKindSwitched, this, &ViewingSession::onSourceKindSwitched);
    connect(sampler, &ReceptionSampler::sampled, this, &ViewingSession::onSample);
}

// The generic cache folder is not specific to a program, hence the subfolder. An empty result
// turns the state file off: saving and recovery both return early on an empty path.
QString ViewingSession::defaultStateFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/tamso/viewing-session.json");
}

// Sources wait here until launched() takes them, so the open session is not disturbed while a link
// is still being read.
void ViewingSession::addSource(const QString &host, int port, double timeoutSeconds, const QString &protocol)
{
    m_nextSources.append({host, port, timeoutSeconds, protocol});
}

// Stored apart from m_webinarId, because the end record of a session being replaced must still
// carry its own id. launched() copies the value without clearing it.
void ViewingSession::setWebinarId(const QString &id)
{
    m_nextWebinarId = id;
}

// Must run before the manager begins the attempt that belongs to this launch, since the attempt
// current now is marked as seen below. The order inside matters too: the old session ends first
// and removes its state file, then a file left by a killed run is closed, and saveState() may
// write a new file only after that.
void ViewingSession::launched()
{
    // Takes the list and leaves it empty, so the next launch starts afresh. With no sources, a
    // session that is open simply goes on.
    const QList<HostPortSettings> sources = std::exchange(m_nextSources, {});
    if (sources.isEmpty())
        return;
    if (!m_id.isEmpty())
        end(Ended::Replaced);
    // The logger is on once a link asked for it: only now can a lost end be written.
    closeKilledSession();
    m_webinarId = m_nextWebinarId;
    // The Id128 form is 32 hex digits without braces or dashes, the form closeKilledSession()
    // demands when it reads the id back.
    m_id = QUuid::createUuid().toString(QUuid::Id128);
    m_startEpochMs = QDateTime::currentMSecsSinceEpoch();
    m_sinceLaunch.start();
    m_firstPacketMs = 0;
    // A late report from the attempt running before this launch is thereby ignored, and would
    // otherwise be logged as this session's join.
    m_joinedAttempt = m_packetAttempt = m_manager->currentAttempt();
    m_playing.invalidate();
    m_totals = Totals();

    QJsonArray list;
    bool sourceSpecific = false;
    QHostAddress firstGroup;
    for (const HostPortSettings &source : sources) {
        list.append(QJsonObject {{QStringLiteral("source"), SourceList::text(source)},
                                 {QStringLiteral("kind"), kindWord(source.kind())}});
        // Web sources are listed in the record but have no group, so they play no part in finding
        // the interface.
        if (!source.isMulticast())
            continue;
        const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(source.host, source.port);
        sourceSpecific = sourceSpecific || endpoint.isSourceSpecific();
        if (firstGroup.isNull())
            firstGroup = endpoint.group();
    }
    const QString chosen = qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE");
    QString iface = chosen;
    // Without a chosen interface the one the system would route to is looked up, by the first
    // group found and for IPv4 alone. For IPv6, or when no source is multicast, the field stays
    // empty; "interface_chosen" tells a set name from a looked-up one.
    if (iface.isEmpty() && firstGroup.protocol() == QAbstractSocket::IPv4Protocol)
        iface = Platform::routeInterface(firstGroup.toIPv4Address());
    QJsonObject startRecord = record(QStringLiteral("session_start"));
    startRecord.insert(QStringLiteral("sources"), list);
    startRecord.insert(QStringLiteral("interface"), iface);
    startRecord.insert(QStringLiteral("interface_chosen"), !chosen.isEmpty());
    startRecord.insert(QStringLiteral("source_specific"), sourceSpecific);
    write(startRecord);
    saveState();
}

void ViewingSession::onStateChanged(PipelineManager::State state, const QString &source, const QString &reason)
{
    if (m_id.isEmpty())
        return;
    const quint64 attempt = m_manager->currentAttempt();
    const qint64 now = m_sinceLaunch.elapsed();
    switch (state) {
    case PipelineManager::State::WaitingForPicture:
        // The first report of an attempt fixes its packet time; repeats within the attempt do not
        // move it.
        if (attempt != m_packetAttempt) {
            m_packetAttempt = attempt;
            m_firstPacketMs = now;
        }
        return;
    case PipelineManager::State::Playing: {
        // One join record per attempt, however often Playing is reported.
        if (attempt == m_joinedAttempt)
            return;
        m_joinedAttempt = attempt;
        // Playing can come without WaitingForPicture before it; the packet time is then the same
        // moment and packet_to_frame_ms is 0. Normally, with a packet at 400 ms and the picture at
        // 1100 ms, join_ms is 1100 and packet_to_frame_ms 700.
        if (attempt != m_packetAttempt) {
            m_packetAttempt = attempt;
            m_firstPacketMs = now;
        }
        const HostPortSettings playing = currentSource(m_manager);
        QJsonObject join = record(QStringLiteral("join"));
        join.insert(QStringLiteral("source"), SourceList::text(playing));
        join.insert(QStringLiteral("kind"), kindWord(playing.kind()));
        join.insert(QStringLiteral("delivery"), deliveryWord(playing.kind()));
        // Both from the launch, after a failover too: the report reads the first join.
        join.insert(QStringLiteral("join_ms"), now);
        join.insert(QStringLiteral("first_packet_ms"), m_firstPacketMs);
        join.insert(QStringLiteral("packet_to_frame_ms"), std::max<qint64>(0, now - m_firstPacketMs));
        write(join);
        // Remembered here because the manager may already point at another source when the clock
        // is stopped.
        m_playingWeb = playing.kind() == HostPortSettings::Kind::Web;
        m_playing.start();
        return;
    }
    case PipelineManager::State::NoSignal:
    case PipelineManager::State::Error:
        break;
    case PipelineManager::State::Connecting:
    case PipelineManager::State::NoSource:
        stopPlayClock();
        return;
    }

    // The source failed; its pipeline is gone and the manager has moved on.
    stopPlayClock();
    // Flushed while the session is still open, so a sample delivered now is counted and written
    // ahead of the failover or end record.
    m_sampler->flush();
    if (m_manager->gaveUp()) {
        end(Ended::GaveUp);
        return;
    }
    m_totals.failovers++;
    QJsonObject failover = record(QStringLiteral("failover"));
    failover.insert(QStringLiteral("from_source"), source);
    failover.insert(QStringLiteral("to_source"), SourceList::text(currentSource(m_manager)));
    failover.insert(QStringLiteral("reason"), failureReason(state, reason));
    write(failover);
    saveState();
}

void ViewingSession::onSourceKindSwitched(const QString &fromSource, const QString &toSource, bool toWeb)
{
    if (m_id.isEmpty())
        return;
    // Its own record beside the failover, so that IT can count who fell back and tell which
    // sites to fix; it also marks the way back, which is no failure.
    QJsonObject sourceSwitch = record(QStringLiteral("source_switch"));
    sourceSwitch.insert(QStringLiteral("from_source"), fromSource);
    sourceSwitch.insert(QStringLiteral("to_source"), toSource);
    sourceSwitch.insert(QStringLiteral("direction"),
                        toWeb ? QStringLiteral("multicast_to_web") : QStringLiteral("web_to_multicast"));
    write(sourceSwitch);
}

// Adds the time since Playing to the web or the multicast total. An invalid clock means nothing is
// playing, so a second call in a row adds nothing: 60000 ms of multicast followed by 20000 ms of
// web ends as exactly those two totals.
void ViewingSession::stopPlayClock()
{
    if (!m_playing.isValid())
        return;
    (m_playingWeb ? m_totals.webMs : m_totals.multicastMs) += m_playing.elapsed();
    m_playing.invalidate();
}

void ViewingSession::onSample(const ReceptionSample &sample)
{
    if (m_id.isEmpty())
        return;
    // Added before saveState() below, so the state file already includes this interval.
    m_totals.counts.add(sample.interval);

    QJsonObject reception = record(QStringLiteral("reception"));
    reception.insert(QStringLiteral("source"), sample.source);
    reception.insert(QStringLiteral("kind"), kindWord(sample.kind));
    reception.insert(QStringLiteral("delivery"), deliveryWord(sample.kind));
    reception.insert(QStringLiteral("interval_ms"), sample.intervalMs);
    reception.insert(QStringLiteral("bytes"), count(sample.interval.bytes));
    reception.insert(QStringLiteral("packets"), count(sample.interval.packets));
    reception.insert(QStringLiteral("bytes_total"), count(sample.bytesTotal));
    reception.insert(QStringLiteral("packets_total"), count(sample.packetsTotal));
    // A negative jitter stands for no measurement and is written as null, which keeps it apart
    // from a true 0.
    reception.insert(QStringLiteral("jitter_ms"), sample.jitterMs < 0 ? QJsonValue() : QJsonValue(sample.jitterMs));
    insertCounts(&reception, sample.interval);
    reception.insert(QStringLiteral("bitrate_kbps"), sample.bitrateKbps);
    reception.insert(QStringLiteral("muted"), sample.muted);
    write(reception);
    saveState();
}

// Safe to call twice, as the second call finds no id. The id is cleared after the flush and the
// record, because onSample() drops samples without one.
void ViewingSession::end(Ended how)
{
    if (m_id.isEmpty())
        return;
    stopPlayClock();
    // On giving up, onStateChanged() has flushed already.
    if (how != Ended::GaveUp)
        m_sampler->flush();
    m_sampler->reset();
    const QString word = how == Ended::Closed ? QStringLiteral("closed")
        : how == Ended::Replaced              ? QStringLiteral("replaced")
                                              : QStringLiteral("gave_up");
    QJsonObject endRecord = record(QStringLiteral("session_end"));
    const QJsonObject fields = endFields(m_totals, m_sinceLaunch.elapsed(), word);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        endRecord.insert(it.key(), it.value());
    write(endRecord);
    m_id.clear();
    if (!m_stateFile.isEmpty() && QFile::exists(m_stateFile) && !QFile::remove(m_stateFile))
        qWarning() << "Could not remove the viewing session's state file" << m_stateFile;
}

// Defines the keys and defaults of an end record for its three users: end(), saveState() and
// closeKilledSession(). A new numeric field added here is saved and recovered without further
// code.
QJsonObject ViewingSession::endFields(const Totals &totals, qint64 durationMs, const QString &ended)
{
    QJsonObject fields {
        {QStringLiteral("duration_ms"), std::max<qint64>(0, durationMs)},
        {QStringLiteral("multicast_ms"), totals.multicastMs},
        {QStringLiteral("web_ms"), totals.webMs},
        {QStringLiteral("bytes_total"), count(totals.counts.bytes)},
        {QStringLiteral("failovers"), count(totals.failovers)},
        {QStringLiteral("ended"), ended},
    };
    insertCounts(&fields, totals.counts);
    return fields;
}

QJsonObject ViewingSession::record(const QString &type, const QString &sessionId, const QString &webinarId) const
{
    // One reading of the clock, so the local and the UTC time agree.
    const QDateTime now = QDateTime::currentDateTime();
    return QJsonObject {
        {QStringLiteral("record_type"), type},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("webinar_id"), webinarId},
        {QStringLiteral("user_id"), JsonLogger::userId()},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("version"), JsonLogger::versionText()},
        {QStringLiteral("date_stamp"), now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))},
        {QStringLiteral("time"), now.toUTC().toString(Qt::ISODateWithMs)},
    };
}

void ViewingSession::write(const QJsonObject &record)
{
    if (m_jsonLogger)
        m_jsonLogger->write(QJsonDocument(record));
}

// Writes the end record in advance, with the word "killed"; it is read only if end() never removes
// it. Whatever happens after the last save is missing from a recovered record.
void ViewingSession::saveState() const
{
    if (m_stateFile.isEmpty() || m_id.isEmpty())
        return;
    // The running clock is added to a copy. With 60000 ms stored and 5000 ms on the clock the file
    // says 65000, while m_totals stays at 60000; otherwise stopPlayClock() would count those 5000
    // ms again.
    Totals totals = m_totals;
    if (m_playing.isValid())
        (m_playingWeb ? totals.webMs : totals.multicastMs) += m_playing.elapsed();
    QJsonObject state = endFields(totals, m_sinceLaunch.elapsed(), QStringLiteral("killed"));
    state.insert(QStringLiteral("session_id"), m_id);
    state.insert(QStringLiteral("webinar_id"), m_webinarId);
    const QFileInfo info(m_stateFile);
    // The folder is the user's own: records name the broadcast and the desktop.
    if (!QDir().mkpath(info.absolutePath())
        || !QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qWarning() << "Could not make the folder of the viewing session's state file" << info.absolutePath();
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a kill in the
    // middle leaves the previous state readable.
    QSaveFile file(m_stateFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning() << "Could not write the viewing session's state file" << m_stateFile << file.errorString();
}

// Expects no session of this run to be open, since its state file would be taken for a killed one.
// Unreadable or oversized content leaves `state` empty, the id check fails, and the file is
// removed with a warning, so it does not come up again at the next launch.
void ViewingSession::closeKilledSession()
{
    if (m_stateFile.isEmpty() || !QFile::exists(m_stateFile))
        return;
    QFile file(m_stateFile);
    QJsonObject state;
    // A state file is small; anything larger is not one of ours.
    if (file.open(QIODevice::ReadOnly) && file.size() < 64 * 1024)
        state = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString id = state.value(QStringLiteral("session_id")).toString();
    static const QRegularExpression idForm(QStringLiteral("^[0-9a-f]{32}$"));
    if (idForm.match(id).hasMatch()) {
        QJsonObject endRecord = record(QStringLiteral("session_end"), id,
                                       state.value(QStringLiteral("webinar_id")).toString());
        // Supplies the keys to look for and a zero for each number, so unknown keys in the file
        // never reach the record.
        const QJsonObject fields = endFields(Totals(), 0, QStringLiteral("killed"));
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const QJsonValue kept = state.value(it.key());
            // A stored value counts only as a non-negative number: 65000 is kept, while -3, a
            // string or a missing key falls back to 0. "ended" is taken from the defaults.
            const bool keptCount = it.key() != QLatin1String("ended") && kept.isDouble() && kept.toDouble() >= 0;
            endRecord.insert(it.key(), keptCount ? QJsonValue(qint64(kept.toDouble())) : it.value());
        }
        qInfo() << "The last viewing session" << id << "ended without its record; it is written now";
        write(endRecord);
    } else {
        qWarning() << "Ignoring a viewing session state file that holds no session:" << m_stateFile;
    }
    if (!QFile::remove(m_stateFile))
        qWarning() << "Could not remove the viewing session's state file" << m_stateFile;
}
