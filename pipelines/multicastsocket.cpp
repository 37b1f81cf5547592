/*
 * Opens a UDP socket that has already joined its multicast group and hands it to a udpsrc element.
 * Doing this here allows a bind to the group's own address and a join limited to one sender.
 * open() does the work and attach() passes the result on; both report failure through the error
 * text.
 */
#include "pipelines/multicastsocket.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <gst/gst.h>

#include <QDebug>
#include <QNetworkInterface>

#include "pipelines/multicastendpoint.h"

namespace {
GInetAddress *inetAddress(const QHostAddress &address)
{
    return g_inet_address_new_from_string(address.toString().toUtf8().constData());
}

// Takes over the error and frees it, so the caller must not use its pointer afterwards.
QString takeError(GError *error)
{
    const QString text = QString::fromUtf8(error ? error->message : "unknown error");
    g_clear_error(&error);
    return text;
}
} // namespace

// The caller owns the returned socket and has to unref it. On failure the result is null and
// *error, which must not be null, holds the reason.
GSocket *MulticastSocket::open(const MulticastEndpoint &endpoint, const QString &interfaceName, QString *error)
{
    if (!endpoint.isValid()) {
        *error = endpoint.error();
        return nullptr;
    }
    if (!interfaceName.isEmpty() && !QNetworkInterface::interfaceFromName(interfaceName).isValid()) {
        *error = QStringLiteral("there is no network interface %1").arg(interfaceName);
        return nullptr;
    }

    const GSocketFamily family = endpoint.isIPv6() ? G_SOCKET_FAMILY_IPV6 : G_SOCKET_FAMILY_IPV4;
    GError *gerror = nullptr;
    GSocket *socket = g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &gerror);
    if (!socket) {
        *error = takeError(gerror);
        return nullptr;
    }

    GInetAddress *group = inetAddress(endpoint.group());
    // Bound to the group itself, so datagrams of other groups on the same port stay out;
    // Windows binds multicast receivers to the wildcard address only.
#ifdef G_OS_WIN32
    GInetAddress *bindAddress = g_inet_address_new_any(family);
#else
    // The extra reference lets both branches release bindAddress and group separately below.
    GInetAddress *bindAddress = G_INET_ADDRESS(g_object_ref(group));
#endif
    GSocketAddress *local = g_inet_socket_address_new(bindAddress, endpoint.port());
    const QByteArray iface = interfaceName.toUtf8();
    // Null leaves the choice of interface to the system.
    const char *ifaceName = iface.isEmpty() ? nullptr : iface.constData();
    // TRUE allows the address to be reused, so other receivers on this computer can listen to the
    // same group and port.
    bool ok = g_socket_bind(socket, local, TRUE, &gerror);
    // A source-specific endpoint takes packets from its one sender only. Neither join is tried
    // when the bind failed, which keeps the first error.
    if (ok && endpoint.isSourceSpecific()) {
        GInetAddress *source = inetAddress(endpoint.source());
        ok = g_socket_join_multicast_group_ssm(socket, group, source, ifaceName, &gerror);
        g_object_unref(source);
    } else if (ok) {
        ok = g_socket_join_multicast_group(socket, group, FALSE, ifaceName, &gerror);
    }
    // Released before the result is checked, so success and failure both pass here.
    g_object_unref(local);
    g_object_unref(bindAddress);
    g_object_unref(group);
    if (!ok) {
        *error = takeError(gerror);
        g_object_unref(socket);
        return nullptr;
    }
    return socket;
}

bool MulticastSocket::attach(GstElement *udpsrc, const MulticastEndpoint &endpoint, const QString &interfaceName,
                             QString *error)
{
    GSocket *socket = open(endpoint, interfaceName, error);
    if (!socket)
        return false;
    // The socket is a member of the group already, so udpsrc must not join by itself.
    g_object_set(udpsrc, "socket", socket, "auto-multicast", FALSE, nullptr);
    // The element holds its own reference by now; this gives up the one from open().
    g_object_unref(socket);
    return true;
}
