#pragma once

#include <QString>

typedef struct _GSocket GSocket;

class MulticastEndpoint;

// A receiving UDP socket bound to the endpoint's port and joined to its group, from
// its one source only when it names one. GStreamer's udpsrc has no source-specific
// join, so such sockets are made here and handed to it.
class MulticastSocket
{
public:
    // `interfaceName` empty: the system chooses. Returns a new reference, or null with
    // the reason in `error`.
    static GSocket *open(const MulticastEndpoint &endpoint, const QString &interfaceName, QString *error);
};
