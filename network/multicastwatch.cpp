#include "network/multicastwatch.h"

#include <QDebug>

namespace {
// A longer pause than this starts the count again.
const int maximumPauseMs = 1000;
} // namespace

MulticastWatch::MulticastWatch(const MulticastEndpoint &endpoint, const QString &interfaceName, int steadyMs,
                               QObject *parent)
    : QObject(parent)
    , m_text(endpoint.text())
    , m_steadyMs(steadyMs)
    , m_receiver(endpoint, interfaceName)
{
    if (!m_receiver.isReceiving()) {
        qWarning() << "Multicast watch: cannot receive" << m_text << ":" << m_receiver.error();
        return;
    }
    connect(&m_receiver, &MulticastReceiver::datagrams, this, &MulticastWatch::onDatagram);
    qDebug() << "Multicast watch: listening for" << m_text;
}

void MulticastWatch::onDatagram()
{
    if (m_fired)
        return;
    if (!m_sinceLast.isValid() || m_sinceLast.elapsed() > maximumPauseMs) {
        qDebug() << "Multicast watch: datagrams for" << m_text << "arrive";
        m_sinceRunStart.start();
    }
    m_sinceLast.start();
    if (m_sinceRunStart.elapsed() >= m_steadyMs) {
        m_fired = true;
        qDebug() << "Multicast watch: datagrams for" << m_text << "arrived steadily for" << m_steadyMs << "ms";
        emit steady();
    }
}
