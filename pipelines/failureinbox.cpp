/*
 * Failure reports are stored under a lock, and a queued signal then has takeAll() announce them
 * later, so put() never waits for the receivers of reported().
 */
#include "pipelines/failureinbox.h"

FailureInbox::FailureInbox(QObject *parent)
    : QObject(parent)
{
    connect(this, &FailureInbox::waiting, this, &FailureInbox::takeAll, Qt::QueuedConnection);
}

void FailureInbox::put(quint64 attempt, PipelineManager::Failure failure, const QString &reason, bool noRoute,
                       const ErrorCause &cause)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.append({attempt, failure, reason, noRoute, cause});
    }
    emit waiting();
}

void FailureInbox::putNoSound()
{
    if (!m_noSoundTold.exchange(true))
        emit noSound();
}

void FailureInbox::takeAll()
{
    QList<Report> reports;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping leaves the lock free while receivers run. After two quick puts the first call
        // takes both reports and the second finds none.
        reports.swap(m_reports);
    }
    for (const Report &report : qAsConst(reports))
        emit reported(report.attempt, report.failure, report.reason, report.noRoute, report.cause);
}
