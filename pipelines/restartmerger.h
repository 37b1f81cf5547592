#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Rebuild requests in a burst (a link clicked again and again, a page that opens several)
// are carried out once at the start of the burst and once more at most per kMergeMs.
class RestartMerger : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMergeMs = 1000;

    explicit RestartMerger(QObject *parent = nullptr);

    // due() now, or once kMergeMs have passed since the last one.
    void request();

signals:
    void due();

private:
    void fire();

    QTimer m_timer;
    QElapsedTimer m_sinceDue;
};
