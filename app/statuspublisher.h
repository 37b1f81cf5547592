#pragma once

#include <QObject>
#include <QString>

#include "pipelines/pipelinemanager.h"

class TamsoApp;

// Hands what the pipeline manager is doing to the window's status line, and the latest
// state again once the window exists (the manager starts before it).
class StatusPublisher : public QObject
{
    Q_OBJECT

public:
    StatusPublisher(PipelineManager *manager, TamsoApp *app);

    // The window's word for a state.
    static QString stateWord(PipelineManager::State state);

public slots:
    void onStateChanged(PipelineManager::State state, QString source, QString reason, int retryMs);
    void republish();
    // A notice over the picture for a while once it plays; the state comes back after it.
    void onNoSound();

private:
    void showNotice();

    PipelineManager *m_manager;
    TamsoApp *m_app;
    bool m_known = false;
    QString m_state;
    QString m_source;
    QString m_reason;
    int m_position = 0;
    int m_count = 0;
    int m_retrySeconds = -1;
    // The no-sound notice waits for the picture, then is on the line for a while.
    bool m_noticeDue = false;
    bool m_notice = false;
};
