#include "pipelines/ulpfechelper.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "diagnostics/jsonlogger.h"
#include "pipelines/lossstatistics.h"

namespace {

constexpr int kLogIntervalMs = 5000;
// Runs fall on multiples of 5 s, so this lets one record a minute through.
constexpr qint64 kRecordEverySeconds = 12;

} // namespace

UlpFecHelper::UlpFecHelper(QString address, int port, quint64 timeoutNs, JsonLogger *jsonLogger, QString webinarId,
                           double audioDropProbability, double videoDropProbability)
    : m_jsonLogger(jsonLogger)
    , m_webinarId(webinarId)
{
    m_client.address = address;
    m_client.port = port;
    m_client.timeoutNs = timeoutNs;
    m_client.audioDropProbability = audioDropProbability;
    m_client.videoDropProbability = videoDropProbability;

    // The record goes out when the elapsed whole seconds are a multiple of 12, so no run may
    // come early: a coarse timer may fire up to 5% early (24.75 s reads as 24), and a clock
    // started after the timer reads just under 60 s at the twelfth run.
    m_elapsedTimer.start();
    connect(&m_statsTimer, &QTimer::timeout, this, &UlpFecHelper::logTimeout);
    m_statsTimer.setTimerType(Qt::PreciseTimer);
    m_statsTimer.start(kLogIntervalMs);
}

UlpFecHelper::~UlpFecHelper()
{
    // Before m_client goes: the probes and the rtpbin handlers use it.
    releasePipeline();
}

GstElement *UlpFecHelper::createPipeline()
{
    return build_pipeline(&m_client);
}

quint64 UlpFecHelper::bytesReceived() const
{
    return m_client.audioRtpBytes.load(std::memory_order_relaxed)
        + m_client.audioRtcpBytes.load(std::memory_order_relaxed)
        + m_client.videoRtpBytes.load(std::memory_order_relaxed)
        + m_client.videoRtcpBytes.load(std::memory_order_relaxed);
}

void UlpFecHelper::setMute(bool onOff)
{
    qDebug() << "::mute(" << onOff << ")";
    PipelineHelper::setMute(onOff);
}

void UlpFecHelper::logTimeout()
{
    QJsonObject record;
    // One reading of the clock, so date and time agree across midnight.
    const QDateTime now = QDateTime::currentDateTime();
    record.insert(QStringLiteral("date_stamp"), now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    record.insert(QStringLiteral("user_id"), JsonLogger::userId());

    const qint64 seconds = m_elapsedTimer.elapsed() / 1000;
    record.insert(QStringLiteral("webinar_id"), m_webinarId);
    record.insert(QStringLiteral("time_elapsed_since_session_start"), seconds);

    const quint64 audioRtp = m_client.audioRtpBytes.load(std::memory_order_relaxed);
    const quint64 audioRtcp = m_client.audioRtcpBytes.load(std::memory_order_relaxed);
    const quint64 videoRtp = m_client.videoRtpBytes.load(std::memory_order_relaxed);
    const quint64 videoRtcp = m_client.videoRtcpBytes.load(std::memory_order_relaxed);
    record.insert(QStringLiteral("packets_received_since_session_start"),
                  qint64(audioRtp + audioRtcp + videoRtp + videoRtcp));

    const LossCounts loss = readLossCounts(pipeline());
    qDebug() << "UlpFecHelper::logTimeout() - bytes received (audio RTP, audio RTCP, video RTP, video RTCP):"
             << audioRtp << audioRtcp << videoRtp << videoRtcp << "- packets lost, recovered, unrecovered:" << loss.lost
             << loss.recovered << loss.unrecovered;
    emit update(ulong(quint32(audioRtp)), ulong(quint32(audioRtcp)), ulong(quint32(videoRtp)),
                ulong(quint32(videoRtcp)));

    record.insert(QStringLiteral("version"), JsonLogger::versionText());

    // Without a pipeline nothing plays: report it as the state a pipeline has before it runs.
    GstState state = GST_STATE_NULL;
    if (const Borrowed<GstElement> element = pipeline())
        gst_element_get_state(element, &state, nullptr, 0);
    record.insert(QStringLiteral("session_status"), QString::fromUtf8(gst_element_state_get_name(state)));

    if (seconds % kRecordEverySeconds == 0 && m_jsonLogger)
        m_jsonLogger->write(QJsonDocument(record));
}
