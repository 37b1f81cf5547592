#include "app/statuspublisher.h"

#include <QTimer>

#include "app/tamsoapp.h"

namespace {
// Long enough to read, short enough not to cover the picture for good.
const int noticeMs = 8000;
} // namespace

StatusPublisher::StatusPublisher(PipelineManager *manager, TamsoApp *app)
    : QObject(app)
    , m_manager(manager)
    , m_app(app)
{
    connect(manager, &PipelineManager::stateChanged, this, &StatusPublisher::onStateChanged);
    connect(manager, &PipelineManager::noSound, this, &StatusPublisher::onNoSound, Qt::QueuedConnection);
}

QString StatusPublisher::stateWord(PipelineManager::State state)
{
    switch (state) {
    case PipelineManager::State::Connecting:
        return QStringLiteral("connecting");
    case PipelineManager::State::WaitingForPicture:
        return QStringLiteral("waiting");
    case PipelineManager::State::Playing:
        return QStringLiteral("playing");
    case PipelineManager::State::NoSignal:
        return QStringLiteral("nosignal");
    case PipelineManager::State::Error:
        return QStringLiteral("error");
    case PipelineManager::State::NoSource:
        break;
    }
    return QStringLiteral("nosource");
}

void StatusPublisher::onStateChanged(PipelineManager::State state, QString source, QString reason, int retryMs)
{
    // A retry carries the last failure: that stays on the line, which source is tried next
    // it says already, so the failure does not vanish behind a "Connecting" in the same second.
    m_notice = false;
    const bool failing = m_state == stateWord(PipelineManager::State::NoSignal)
        || m_state == stateWord(PipelineManager::State::Error);
    if (state == PipelineManager::State::Connecting && !reason.isEmpty() && m_known && failing) {
        m_retrySeconds = -1;
        republish();
        return;
    }
    m_known = true;
    m_state = stateWord(state);
    // The window drops the scheme itself.
    m_source = source;
    m_reason = reason;
    // After a failure the manager has already moved on: this is the source tried next,
    // none once it has given up.
    m_position = m_manager->gaveUp() ? 0 : m_manager->currentIndex() + 1;
    m_count = int(m_manager->sources().size());
    m_retrySeconds = retryMs < 0 ? -1 : (retryMs + 999) / 1000;
    republish();
    if (state == PipelineManager::State::Playing)
        m_app->closeFailurePage();
    if (m_noticeDue && state == PipelineManager::State::Playing)
        showNotice();
}

void StatusPublisher::onNoSound()
{
    m_noticeDue = true;
    // Before the picture the line has more to say; the notice follows it.
    if (m_state == stateWord(PipelineManager::State::Playing))
        showNotice();
}

void StatusPublisher::showNotice()
{
    m_noticeDue = false;
    m_notice = true;
    m_app->showStatus(QStringLiteral("nosound"), m_source, 0, 0,
                      QStringLiteral("No sound: no audio output could be opened"), -1);
    QTimer::singleShot(noticeMs, this, [this]() {
        if (!m_notice)
            return;
        m_notice = false;
        republish();
    });
}

void StatusPublisher::republish()
{
    if (m_known)
        m_app->showStatus(m_state, m_source, m_position, m_count, m_reason, m_retrySeconds);
}
