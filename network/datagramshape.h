#pragma once

#include <QByteArray>
#include <QVector>

// What the datagrams of a multicast source look like from the outside: RTP version 2 of
// one of the source's payload types and, for a transport stream, a payload of whole
// 188-byte packets that each start with the sync byte. Anything else on the group (a
// neighbour's traffic, noise) is not the source.
class DatagramShape
{
public:
    // Transport-stream packets in RTP of `payloadType`.
    static DatagramShape transportStream(int payloadType);
    // Any payload in RTP of one of `payloadTypes`.
    static DatagramShape rtp(const QVector<int> &payloadTypes);

    bool matches(const QByteArray &datagram) const;

private:
    DatagramShape(const QVector<int> &payloadTypes, bool transportStream);

    QVector<int> m_payloadTypes;
    bool m_transportStream = false;
};
