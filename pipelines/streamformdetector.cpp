/*
 * Tells from the first packets whether a stream is a transport stream, bare or inside RTP.
 * classify judges one packet by itself; feed keeps the verdict over many. The first recognised
 * packet settles the form for good, while enough unrecognised ones give Neither.
 */
#include "pipelines/streamformdetector.h"

namespace {
const unsigned char syncByte = 0x47;
const std::size_t rtpHeaderSize = 12;
const int rtpVersion = 2;
const int mpegTransportPayloadType = 33;
const int firstDynamicPayloadType = 96;

bool isTransportPackets(const unsigned char *data, std::size_t size)
{
    // The data must be whole packets, each starting with the sync byte, so a stray 0x47 at the
    // front is not enough.
    const std::size_t packet = StreamFormDetector::transportPacketSize;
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
    if (size < rtpHeaderSize || data[0] >> 6 != rtpVersion)
        return false;
    // The mask drops the marker bit. Type 33 is the fixed one for transport streams, and from 96
    // on the meaning is agreed per session, so the payload has to decide.
    const int payloadType = data[1] & 0x7f;
    if (payloadType != mpegTransportPayloadType && payloadType < firstDynamicPayloadType)
        return false;
    // The low four bits count the contributing sources of 4 bytes each. With a first byte of 0x92
    // there are two, so the header is 12 + 8 = 20 bytes; an extension of 3 words adds 4 + 12 and
    // the payload starts at 36.
    std::size_t header = rtpHeaderSize + 4 * std::size_t(data[0] & 0x0f);
    if (data[0] & 0x10) {
        // The extension's length counts 32-bit words after its own 4-byte head.
        if (size < header + 4)
            return false;
        header += 4 + 4 * ((std::size_t(data[header + 2]) << 8) | data[header + 3]);
    }
    std::size_t end = size;
    if (data[0] & 0x20) {
        // The last byte gives the padding length and counts itself, so 0 is invalid. More than the
        // whole packet would make the subtraction wrap around.
        const std::size_t padding = data[size - 1];
        if (padding == 0 || padding > size)
            return false;
        end -= padding;
    }
    // The comparison comes first because end - header is unsigned; it also refuses a header that
    // reaches past the data and an empty payload.
    return end > header && isTransportPackets(data + header, end - header);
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
    // Neither is left out here on purpose of the return: a recognisable packet that comes late
    // still changes it to the right form.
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
        return "packets that are not RTP or a transport stream";
    }
    return "undecided";
}
