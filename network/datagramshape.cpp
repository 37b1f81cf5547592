/*
 * Judges a datagram by its bytes alone and keeps nothing between calls. The two factories choose
 * the test that matches() applies: the transport-stream detector or the RTP header.
 */
#include "network/datagramshape.h"

#include "network/rtpheader.h"
#include "network/streamformdetector.h"

DatagramShape::DatagramShape(const QVector<int> &payloadTypes, bool transportStream)
    : m_payloadTypes(payloadTypes)
    , m_transportStream(transportStream)
{
}

DatagramShape DatagramShape::transportStream()
{
    return DatagramShape({}, true);
}

DatagramShape DatagramShape::rtp(const QVector<int> &payloadTypes)
{
    return DatagramShape(payloadTypes, false);
}

bool DatagramShape::matches(const QByteArray &datagram) const
{
    const auto *data = reinterpret_cast<const unsigned char *>(datagram.constData());
    const std::size_t size = std::size_t(datagram.size());
    if (m_transportStream)
        return StreamFormDetector::classify(data, size) != StreamFormDetector::Form::Undecided;
    const RtpHeader header = RtpHeader::read(data, size);
    // A bare RTP header without payload does not match, and an empty list of payload types matches
    // nothing.
    return header.isValid() && header.payloadSize() > 0 && m_payloadTypes.contains(header.payloadType());
}
