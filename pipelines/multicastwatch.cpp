#include "pipelines/multicastwatch.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QDebug>

#include "pipelines/multicastsocket.h"

namespace {
// A longer pause than this starts the count again.
const int maximumPauseMs = 1000;
} // namespace

MulticastWatch::MulticastWatch(const MulticastEndpoint &endpoint, const QString &interfaceName, int steadyMs,
                               QObject *parent)
    : QObject(parent)
    , m_text(endpoint.text())
    , m_steadyMs(steadyMs)
{
    QString problem;
    m_socket = MulticastSocket::open(endpoint, interfaceName, &problem);
    if (!m_socket) {
        qWarning() << "Multicast watch: cannot receive" << m_text << ":" << problem;
        return;
    }
    g_socket_set_blocking(m_socket, FALSE);
    m_notifier = std::make_unique<QSocketNotifier>(g_socket_get_fd(m_socket), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &MulticastWatch::readDatagrams);
    qDebug() << "Multicast watch: listening for" << m_text;
}

MulticastWatch::~MulticastWatch()
{
    m_notifier.reset();
    g_clear_object(&m_socket);
}

void MulticastWatch::readDatagrams()
{
    bool arrived = false;
    // Only the arrival matters: one byte is read and the rest of the datagram dropped.
    char byte;
    while (g_socket_receive(m_socket, &byte, sizeof byte, nullptr, nullptr) >= 0)
        arrived = true;
    if (!arrived || m_fired)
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
