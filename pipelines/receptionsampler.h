#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/hostportsettings.h"
#include "pipelines/pipelinemanager.h"

// Counters of one source's reception; each only grows while the source plays.
struct ReceptionCounts
{
    quint64 bytes = 0;
    quint64 packets = 0;
    // Lost before repair, and of those repaired and not repaired by FEC.
    quint64 lost = 0;
    quint64 recovered = 0;
    quint64 unrecovered = 0;
    quint64 framesShown = 0;
    quint64 framesDropped = 0;
    quint64 stalls = 0;
    quint64 stallMs = 0;

    // What came since `before`; a counter that restarted (an element came anew) counts from zero.
    ReceptionCounts since(const ReceptionCounts &before) const;
    // Each counter at least as high as in `other`.
    void raiseTo(const ReceptionCounts &other);
    void add(const ReceptionCounts &other);
};

// What the current source received over one interval, and since it started.
struct ReceptionSample
{
    QString source;
    HostPortSettings::Kind kind = HostPortSettings::Kind::Refused;
    qint64 intervalMs = 0;
    ReceptionCounts interval;
    quint64 bytesTotal = 0;
    quint64 packetsTotal = 0;
    // Negative where the source has no RTP.
    double jitterMs = -1;
    double bitrateKbps = 0;
    bool muted = false;
};

// The picture as the last reading found it, for the statistics popup.
struct PictureReading
{
    QString source;
    bool web = false;
    int width = 0;
    int height = 0;
    // 0 where the stream does not say.
    double framesPerSecond = 0;
    quint64 shown = 0;
    quint64 dropped = 0;
    // What of a transport stream plays: -1 and empty where it has not said.
    int program = -1;
    QString language;
};

// Reads the current variant's counters on the GUI thread while a source plays: every
// second, so that little is lost when a source fails and its pipeline goes, and hands out
// a sample once a period (60 s; TAMSO_RECORD_PERIOD_MS for tests) and on flush().
class ReceptionSampler : public QObject
{
    Q_OBJECT

public:
    explicit ReceptionSampler(PipelineManager *manager, QObject *parent = nullptr);

    static int periodMs();
    // Hands out what was read since the last sample, if a source played since.
    void flush();
    // Forgets the current source until the next one plays: what it gets from now on
    // belongs to no session.
    void reset();

signals:
    void sampled(const ReceptionSample &sample);
    // Every reading while a source plays.
    void pictureRead(const PictureReading &picture);

private:
    // Running totals of one pipeline.
    struct Reading
    {
        ReceptionCounts counts;
        double jitterMs = -1;
        bool muted = false;
    };
    void onStateChanged(PipelineManager::State state);
    void read();
    void emitSample();
    static Reading readVariant(const PipelineManager *manager, HostPortSettings::Kind kind);

    PipelineManager *m_manager = nullptr;
    const int m_periodMs;
    QTimer m_readTimer;
    QTimer m_periodTimer;
    // The pipeline the readings are of; 0 when none plays.
    quint64 m_attempt = 0;
    QString m_source;
    HostPortSettings::Kind m_kind = HostPortSettings::Kind::Refused;
    Reading m_latest;
    Reading m_sampled;
    QElapsedTimer m_sinceSample;
    bool m_pending = false;
};
