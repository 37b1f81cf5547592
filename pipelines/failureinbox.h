#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

#include "pipelines/pipelinemanager.h"

// Where other threads leave word of a source's trouble: failure reports (the bus callback on
// the GLib thread) and the audio output that could not be opened. Reports cross under a lock
// rather than as arguments of a queued signal, so the hand-over is one a thread checker can
// follow; they come out on the inbox's own thread.
class FailureInbox : public QObject
{
    Q_OBJECT

public:
    explicit FailureInbox(QObject *parent = nullptr);

    // Any thread: a failure of pipeline `attempt` (see PipelineManager::reportFailure).
    void put(quint64 attempt, PipelineManager::Failure failure, const QString &reason, bool noRoute,
             const ErrorCause &cause);
    // Any thread: no audio output. Told once a run.
    void putNoSound();

signals:
    // Reports are waiting (emitted on the reporting thread).
    void waiting();
    // Each report in turn, on the inbox's thread.
    void reported(quint64 attempt, PipelineManager::Failure failure, const QString &reason, bool noRoute,
                  const ErrorCause &cause);
    // Emitted on the reporting thread, once a run.
    void noSound();

private:
    void takeAll();

    struct Report
    {
        quint64 attempt;
        PipelineManager::Failure failure;
        QString reason;
        bool noRoute;
        ErrorCause cause;
    };
    std::mutex m_mutex;
    QList<Report> m_reports;
    std::atomic<bool> m_noSoundTold {false};
};
