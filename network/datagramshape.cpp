#include "network/datagramshape.h"

namespace {
const int rtpHeaderBytes = 12;
const int transportPacketBytes = 188;
const char syncByte = 0x47;

int byteAt(const QByteArray &data, int index)
{
    return quint8(data.at(index));
}
} // namespace

DatagramShape::DatagramShape(const QVector<int> &payloadTypes, bool transportStream)
    : m_payloadTypes(payloadTypes)
    , m_transportStream(transportStream)
{
}

DatagramShape DatagramShape::transportStream(int payloadType)
{
    return DatagramShape({payloadType}, true);
}

DatagramShape DatagramShape::rtp(const QVector<int> &payloadTypes)
{
    return DatagramShape(payloadTypes, false);
}

bool DatagramShape::matches(const QByteArray &datagram) const
{
    const int size = datagram.size();
    if (size < rtpHeaderBytes || (byteAt(datagram, 0) >> 6) != 2)
        return false;
    if (!m_payloadTypes.contains(byteAt(datagram, 1) & 0x7f))
        return false;
    // The fixed header, the contributing sources, the extension and the padding.
    int start = rtpHeaderBytes + 4 * (byteAt(datagram, 0) & 0x0f);
    if (byteAt(datagram, 0) & 0x10) {
        if (start + 4 > size)
            return false;
        start += 4 + 4 * ((byteAt(datagram, start + 2) << 8) | byteAt(datagram, start + 3));
    }
    int end = size;
    if (byteAt(datagram, 0) & 0x20)
        end -= byteAt(datagram, size - 1);
    if (end <= start)
        return false;
    if (!m_transportStream)
        return true;
    if ((end - start) % transportPacketBytes != 0)
        return false;
    for (int packet = start; packet < end; packet += transportPacketBytes) {
        if (datagram.at(packet) != syncByte)
            return false;
    }
    return true;
}
