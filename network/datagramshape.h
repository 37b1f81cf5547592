#pragma once

#include <QByteArray>
#include <QVector>

// What the datagrams of a multicast source look like from the outside: a transport stream,
// in RTP or bare, as the receive front tells it, or RTP version 2 of one of the source's
// payload types. Anything else on the group (a neighbour's traffic, noise) is not the source.
class DatagramShape
{
public:
    // Transport-stream packets, bare or in RTP of type 33 or a dynamic type.
    static DatagramShape transportStream();
    // Any payload in RTP of one of `payloadTypes`.
    static DatagramShape rtp(const QVector<int> &payloadTypes);

    bool matches(const QByteArray &datagram) const;

private:
    DatagramShape(const QVector<int> &payloadTypes, bool transportStream);

    QVector<int> m_payloadTypes;
    bool m_transportStream = false;
};
