#pragma once

#include <cstddef>
#include <cstdint>

// The header of an RTP version 2 datagram, read as far as the payload: the fixed part, the
// contributing sources, the extension and the padding must all fit the datagram, or it is
// not RTP. Plain bytes in, so the watch, the receive front and the loss counts read alike.
class RtpHeader
{
public:
    static constexpr std::size_t fixedSize = 12;

    // An invalid header when `data` is no RTP version 2 datagram.
    static RtpHeader read(const unsigned char *data, std::size_t size);

    bool isValid() const { return m_valid; }
    // RTCP shares RTP's ports in some set-ups: its packet types 200 to 204 read as payload
    // types 72 to 76 with the marker set.
    bool isRtcp() const { return m_payloadType >= 72 && m_payloadType <= 76; }
    int payloadType() const { return m_payloadType; }
    bool marker() const { return m_marker; }
    std::uint16_t sequence() const { return m_sequence; }
    std::uint32_t ssrc() const { return m_ssrc; }
    // The payload's bytes, padding left out.
    std::size_t payloadOffset() const { return m_payloadOffset; }
    std::size_t payloadSize() const { return m_payloadSize; }

private:
    bool m_valid = false;
    bool m_marker = false;
    int m_payloadType = -1;
    std::uint16_t m_sequence = 0;
    std::uint32_t m_ssrc = 0;
    std::size_t m_payloadOffset = 0;
    std::size_t m_payloadSize = 0;
};
