/*
 * Recognises a transport stream by its shape: whole packets that start with the sync byte, either
 * bare or behind an RTP header. classify() judges one datagram without memory. feed() keeps the
 * verdict for the port and counts the datagrams that fit neither form.
 */
#include "network/streamformdetector.h"

#include "network/rtpheader.h"

namespace {
const unsigned char syncByte = 0x47;
const int mpegTransportPayloadType = 33;
const int firstDynamicPayloadType = 96;

bool isTransportPackets(const unsigned char *data, std::size_t size)
{
    const std::size_t packet = StreamFormDetector::transportPacketSize;
    // An empty payload must fail here: the loop below would not run, and an RTP packet without
    // payload would pass. Seven packets, 1316 bytes, pass this test.
    if (size == 0 || size % packet != 0)
        return false;
    for (std::size_t offset = 0; offset < size; offset += packet) {
        if (data[offset] != syncByte)
            return false;
    }
    return true;
}

bool isRtpOfTransportPackets(const unsigned char *data, std::size_t size)
{
    const RtpHeader header = RtpHeader::read(data, size);
    if (!header.isValid())
        return false;
    // This also turns away RTCP, whose types read as 72 to 76, below the dynamic range.
    if (header.payloadType() != mpegTransportPayloadType && header.payloadType() < firstDynamicPayloadType)
        return false;
    return isTransportPackets(data + header.payloadOffset(), header.payloadSize());
}
} // namespace

StreamFormDetector::Form StreamFormDetector::classify(const unsigned char *data, std::size_t size)
{
    if (!data)
        return Form::Undecided;
    // A bare packet starts 0x47, whose top bits are 01: never an RTP version 2 header.
    if (isTransportPackets(data, size))
        return Form::TransportStream;
    if (isRtpOfTransportPackets(data, size))
        return Form::Rtp;
    return Form::Undecided;
}

StreamFormDetector::Form StreamFormDetector::feed(const unsigned char *data, std::size_t size)
{
    // Neither is not final: a later datagram of a known form still replaces it.
    if (m_form == Form::Rtp || m_form == Form::TransportStream)
        return m_form;
    const Form form = classify(data, size);
    if (form != Form::Undecided)
        m_form = form;
    else if (++m_rejected >= neitherLimit)
        m_form = Form::Neither;
    return m_form;
}

const char *StreamFormDetector::describe(Form form)
{
    switch (form) {
    case Form::Undecided:
        return "undecided";
    case Form::Rtp:
        return "a transport stream in RTP";
    case Form::TransportStream:
        return "a transport stream without RTP";
    case Form::Neither:
        return "neither RTP nor a transport stream";
    }
    return "undecided";
}
