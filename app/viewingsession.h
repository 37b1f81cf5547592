#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "core/hostportsettings.h"
#include "pipelines/pipelinemanager.h"
#include "pipelines/receptionsampler.h"

class JsonLogger;

// One viewing from a launch link to its end, as records in the JSON log: its start, each
// join, failover and switch between multicast and web, a reception every period while a
// source plays, and its end with the totals. While it lasts a small state file says what an end record would; a viewer that
// died without one has it written, as killed, at its next start.
class ViewingSession : public QObject
{
    Q_OBJECT

public:
    enum class Ended { Closed, Replaced, GaveUp };

    // `stateFile` is where the open session is kept; empty keeps none.
    ViewingSession(PipelineManager *manager, ReceptionSampler *sampler, JsonLogger *jsonLogger, QString stateFile,
                   QObject *parent = nullptr);

    // The state file's usual place, in the user's cache folder.
    static QString defaultStateFile();

public slots:
    // A source of the next launch, a launch's broadcast, the launch itself.
    void addSource(const QString &host, int port, double timeoutSeconds, const QString &protocol);
    void setWebinarId(const QString &id);
    void launched();
    void end(ViewingSession::Ended how);

private:
    struct Totals
    {
        qint64 multicastMs = 0;
        qint64 webMs = 0;
        ReceptionCounts counts;
        quint64 failovers = 0;
    };

    // Writes the end of a session that a state file left behind, and removes the file.
    void closeKilledSession();
    void onStateChanged(PipelineManager::State state, const QString &source, const QString &reason);
    void onSample(const ReceptionSample &sample);
    void onSourceKindSwitched(const QString &fromSource, const QString &toSource, bool toWeb);
    void stopPlayClock();
    QJsonObject record(const QString &type, const QString &sessionId, const QString &webinarId) const;
    QJsonObject record(const QString &type) const { return record(type, m_id, m_webinarId); }
    void write(const QJsonObject &record);
    void saveState() const;
    static QJsonObject endFields(const Totals &totals, qint64 durationMs, const QString &ended);

    PipelineManager *m_manager = nullptr;
    ReceptionSampler *m_sampler = nullptr;
    JsonLogger *m_jsonLogger = nullptr;
    QString m_stateFile;

    QList<HostPortSettings> m_nextSources;
    QString m_nextWebinarId;

    // Empty while no session is open.
    QString m_id;
    QString m_webinarId;
    qint64 m_startEpochMs = 0;
    QElapsedTimer m_sinceLaunch;
    qint64 m_firstPacketMs = 0;
    quint64 m_joinedAttempt = 0;
    quint64 m_packetAttempt = 0;
    // Runs while a picture plays.
    QElapsedTimer m_playing;
    bool m_playingWeb = false;
    Totals m_totals;
};
