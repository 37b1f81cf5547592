/*
 * Passes a request on at once when kMergeMs have gone by since the last signal, and folds later
 * ones into a single delayed signal.
 */
#include "pipelines/restartmerger.h"

#include <QDebug>

RestartMerger::RestartMerger(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RestartMerger::fire);
}

void RestartMerger::request()
{
    if (!m_sinceDue.isValid() || m_sinceDue.elapsed() >= kMergeMs) {
        fire();
        return;
    }
    if (m_timer.isActive())
        return;
    const int wait = int(kMergeMs - m_sinceDue.elapsed());
    qDebug() << "PipelineManager::restartPipeline() - merged with the requests of the next" << wait << "ms";
    m_timer.start(wait);
}

void RestartMerger::fire()
{
    m_timer.stop();
    // Restarted before the signal, so a request() made from a slot of due() waits instead of
    // recursing.
    m_sinceDue.start();
    emit due();
}
