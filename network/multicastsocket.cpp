/*
 * Makes a UDP socket that is already bound and joined, so that its user only has to read. open()
 * checks the endpoint and the interface name before it creates anything, then creates, binds and
 * joins in that order. A failure leaves its reason in `error`, and the reference holder releases
 * the half-made socket. attach() hands the finished socket to a GStreamer element.
 */
#include "network/multicastsocket.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QDebug>
#include <QNetworkInterface>

#include "network/multicastendpoint.h"

namespace {
// Qt and GIO share no address type, so the address crosses over as text. GIO returns null for text
// it cannot parse, which is why open() tests the endpoint first.
GObjectRef<GInetAddress> inetAddress(const QHostAddress &address)
{
    return GObjectRef<GInetAddress>(g_inet_address_new_from_string(address.toString().toUtf8().constData()));
}

QString errorText(const GErrorRef &error)
{
    return QString::fromUtf8(error ? error->message : "unknown error");
}
} // namespace

GObjectRef<GSocket> MulticastSocket::open(const MulticastEndpoint &endpoint, const QString &interfaceName,
                                          QString *error)
{
    // `error` is written without a null test on failure, so callers must pass a string.
    if (!endpoint.isValid()) {
        *error = endpoint.error();
        return nullptr;
    }
    if (!interfaceName.isEmpty() && !QNetworkInterface::interfaceFromName(interfaceName).isValid()) {
        *error = QStringLiteral("there is no network interface %1").arg(interfaceName);
        return nullptr;
    }

    const GSocketFamily family = endpoint.isIPv6() ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4;
    GErrorRef gerror;
    GObjectRef<GSocket> socket(g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, outRef(gerror)));
    if (!socket) {
        *error = errorText(gerror);
        return nullptr;
    }

    const GObjectRef<GInetAddress> group = inetAddress(endpoint.group());
    // Bound to the group itself, so datagrams of other groups on the same port stay out;
    // Windows binds multicast receivers to the wildcard address only.
#ifdef G_OS_WIN32
    const GObjectRef<GInetAddress> bindAddress(g_inet_address_new_any(family));
#else
    // Takes a second reference, since `group` and `bindAddress` each release one.
    const GObjectRef<GInetAddress> bindAddress(G_INET_ADDRESS(g_object_ref(group.get())));
#endif
    const GObjectRef<GSocketAddress> local(g_inet_socket_address_new(bindAddress.get(), endpoint.port()));
    const QByteArray iface = interfaceName.toUtf8();
    // GIO takes null, not an empty name, as leaving the choice to the system. The pointer reaches
    // into `iface`, which must live until the join.
    const char *ifaceName = iface.isEmpty() ? nullptr : iface.constData();
    // TRUE allows address reuse, so a second receiver that also allows it can bind the same group
    // and port.
    bool ok = g_socket_bind(socket.get(), local.get(), TRUE, outRef(gerror));
    // Each step runs only if the one before succeeded: GLib wants the error unset when a call
    // begins, and the first failure is the one to report.
    if (ok && endpoint.isSourceSpecific()) {
        const GObjectRef<GInetAddress> source = inetAddress(endpoint.source());
        ok = g_socket_join_multicast_group_ssm(socket.get(), group.get(), source.get(), ifaceName, outRef(gerror));
    } else if (ok) {
        ok = g_socket_join_multicast_group(socket.get(), group.get(), FALSE, ifaceName, outRef(gerror));
    }
    if (!ok) {
        *error = errorText(gerror);
        return nullptr;
    }
    return socket;
}

bool MulticastSocket::attach(GstElement *udpsrc, const MulticastEndpoint &endpoint, const QString &interfaceName,
                             QString *error)
{
    const GObjectRef<GSocket> socket = open(endpoint, interfaceName, error);
    if (!socket)
        return false;
    // udpsrc takes its own reference.
    g_object_set(udpsrc, "socket", socket.get(), "auto-multicast", FALSE, nullptr);
    return true;
}
