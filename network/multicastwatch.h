#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "network/multicastendpoint.h"
#include "network/multicastreceiver.h"

// A quiet watch on a multicast source while another source plays: a socket joined to
// the group that only notes when datagrams arrive and decodes nothing.
class MulticastWatch : public QObject
{
    Q_OBJECT

public:
    // `interfaceName` empty: the interface the system chooses for the group.
    MulticastWatch(const MulticastEndpoint &endpoint, const QString &interfaceName, int steadyMs,
                   QObject *parent = nullptr);

    bool isWatching() const { return m_receiver.isReceiving(); }

signals:
    // Datagrams have come without a pause for `steadyMs`; emitted once.
    void steady();

private:
    void onDatagram();

    const QString m_text;
    const int m_steadyMs;
    MulticastReceiver m_receiver;
    bool m_fired = false;
    QElapsedTimer m_sinceRunStart;
    QElapsedTimer m_sinceLast;
};
