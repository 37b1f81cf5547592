#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "network/datagramshape.h"
#include "network/multicastendpoint.h"
#include "network/multicastreceiver.h"

// A quiet watch on a multicast source while another source plays: a socket joined to
// the group that notes when datagrams of the source's shape arrive from one sender, and
// decodes nothing.
class MulticastWatch : public QObject
{
    Q_OBJECT

public:
    // `interfaceName` empty: the interface the system chooses for the group.
    // Only datagrams of `shape` count.
    MulticastWatch(const MulticastEndpoint &endpoint, const QString &interfaceName, const DatagramShape &shape,
                   int steadyMs, QObject *parent = nullptr);

    bool isWatching() const { return m_receiver.isReceiving(); }

signals:
    // Datagrams of the shape have come from one sender without a pause for `steadyMs`;
    // emitted once.
    void steady();

private:
    void onDatagrams(const QVector<MulticastReceiver::Datagram> &batch);

    const QString m_text;
    const DatagramShape m_shape;
    const int m_steadyMs;
    MulticastReceiver m_receiver;
    bool m_fired = false;
    QElapsedTimer m_sinceRunStart;
    QElapsedTimer m_sinceLast;
    // Who sends the run being counted.
    QHostAddress m_sender;
    int m_refused = 0;
};
