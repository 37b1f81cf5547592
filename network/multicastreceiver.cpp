#include "network/multicastreceiver.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "network/multicastsocket.h"

namespace {
// The largest UDP payload; a shorter buffer would cut datagrams without a word.
const int maximumDatagram = 65536;

QHostAddress senderAddress(GSocketAddress *address)
{
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address))
        return QHostAddress();
    const GCharRef text(g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address))));
    return QHostAddress(QString::fromUtf8(text.get()));
}
} // namespace

MulticastReceiver::MulticastReceiver(const MulticastEndpoint &endpoint, const QString &interfaceName, QObject *parent)
    : QObject(parent)
    , m_buffer(maximumDatagram, Qt::Uninitialized)
{
    m_socket = MulticastSocket::open(endpoint, interfaceName, &m_error);
    if (!m_socket)
        return;
    g_socket_set_blocking(m_socket.get(), FALSE);
    m_notifier = std::make_unique<QSocketNotifier>(g_socket_get_fd(m_socket.get()), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &MulticastReceiver::readDatagrams);
}

MulticastReceiver::~MulticastReceiver()
{
    // The notifier watches the socket's descriptor: it goes first.
    m_notifier.reset();
}

void MulticastReceiver::readDatagrams()
{
    QVector<Datagram> batch;
    for (;;) {
        GSocketAddress *from = nullptr;
        const gssize size = g_socket_receive_from(m_socket.get(), &from, m_buffer.data(), m_buffer.size(), nullptr,
                                                  nullptr);
        const GObjectRef<GSocketAddress> sender(from);
        if (size < 0)
            break; // nothing more to read now
        batch.append({QByteArray(m_buffer.constData(), int(size)), senderAddress(sender.get())});
    }
    if (!batch.isEmpty())
        emit datagrams(batch);
}
