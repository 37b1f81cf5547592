#pragma once

#include <QString>

#include "core/gstref.h"

typedef struct _GSocket GSocket;

class MulticastEndpoint;

// A receiving UDP socket bound to the endpoint's port and joined to its group, from
// its one source only when it names one. GStreamer's udpsrc has no source-specific
// join, so such sockets are made here and handed to it.
class MulticastSocket
{
public:
    // `interfaceName` empty: the system chooses. Null, with the reason in `error`, when no
    // socket could be made.
    static GObjectRef<GSocket> open(const MulticastEndpoint &endpoint, const QString &interfaceName, QString *error);
    // Gives `udpsrc` such a socket, which it then neither joins again nor binds; it
    // closes it when it stops. False, with the reason, when no socket could be made.
    static bool attach(GstElement *udpsrc, const MulticastEndpoint &endpoint, const QString &interfaceName,
                       QString *error);
};
