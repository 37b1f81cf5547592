/*
 * Times a run of matching datagrams from one sender and signals once when it has lasted long
 * enough. The receiver hands over batches; onDatagrams() picks the sender at the first match or
 * after a pause and measures from there. Without a socket the object stays idle and steady() never
 * comes.
 */
#include "network/multicastwatch.h"

#include <QDebug>

namespace {
// A longer pause than this starts the count again.
const int maximumPauseMs = 1000;
} // namespace

MulticastWatch::MulticastWatch(const MulticastEndpoint &endpoint, const QString &interfaceName,
                               const DatagramShape &shape, int steadyMs, QObject *parent)
    : QObject(parent)
    , m_text(endpoint.text())
    , m_shape(shape)
    , m_steadyMs(steadyMs)
    , m_receiver(endpoint, interfaceName)
{
    if (!m_receiver.isReceiving()) {
        qWarning() << "Multicast watch: cannot receive" << m_text << ":" << m_receiver.error();
        return;
    }
    connect(&m_receiver, &MulticastReceiver::datagrams, this, &MulticastWatch::onDatagrams);
    qDebug() << "Multicast watch: listening for" << m_text;
}

void MulticastWatch::onDatagrams(const QVector<MulticastReceiver::Datagram> &batch)
{
    if (m_fired)
        return;
    bool counted = false;
    for (const MulticastReceiver::Datagram &datagram : batch) {
        if (!m_shape.matches(datagram.payload)) {
            // Said once, then every thousandth: a flood must not flood the log too.
            if (m_refused++ % 1000 == 0)
                qDebug() << "Multicast watch: a datagram from" << datagram.sender.toString() << "on" << m_text
                         << "is not of the source's shape; not counted (" << m_refused << "so far)";
            // Leaves both clocks alone, so noise neither breaks a run nor prolongs it.
            continue;
        }
        const bool paused = !m_sinceLast.isValid() || m_sinceLast.elapsed() > maximumPauseMs;
        // A second sender does not refresh the pause clock. It takes over only once the current
        // one has been silent for more than 1000 ms.
        if (!paused && datagram.sender != m_sender)
            continue;
        if (paused) {
            qDebug() << "Multicast watch: datagrams for" << m_text << "arrive from" << datagram.sender.toString();
            m_sender = datagram.sender;
            m_sinceRunStart.start();
        }
        m_sinceLast.start();
        counted = true;
    }
    // A batch with nothing counted must not end a run, and the run clock may not even have
    // started.
    if (!counted)
        return;
    // Tested only when a datagram counts: with 3000 ms required and one datagram every 900 ms, the
    // signal comes at 3600 ms.
    if (m_sinceRunStart.elapsed() >= m_steadyMs) {
        m_fired = true;
        qDebug() << "Multicast watch: datagrams for" << m_text << "arrived steadily for" << m_steadyMs << "ms";
        emit steady();
    }
}
