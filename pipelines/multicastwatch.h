#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

#include "pipelines/multicastendpoint.h"

typedef struct _GSocket GSocket;

// A quiet watch on a multicast source while another source plays: a socket joined to
// the group that only notes when datagrams arrive and decodes nothing.
class MulticastWatch : public QObject
{
    Q_OBJECT

public:
    // `interfaceName` empty: the interface the system chooses for the group.
    MulticastWatch(const MulticastEndpoint &endpoint, const QString &interfaceName, int steadyMs,
                   QObject *parent = nullptr);
    ~MulticastWatch() override;

    bool isWatching() const { return m_socket != nullptr; }

signals:
    // Datagrams have come without a pause for `steadyMs`; emitted once.
    void steady();

private:
    void readDatagrams();

    const QString m_text;
    const int m_steadyMs;
    GSocket *m_socket = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_fired = false;
    QElapsedTimer m_sinceRunStart;
    QElapsedTimer m_sinceLast;
};
