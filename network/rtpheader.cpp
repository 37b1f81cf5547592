/*
 * Steps over the optional parts from the front and the padding from the back, and gives up with
 * the invalid default header at the first length that does not fit.
 */
#include "network/rtpheader.h"

namespace {
const int rtpVersion = 2;
} // namespace

RtpHeader RtpHeader::read(const unsigned char *data, std::size_t size)
{
    RtpHeader header;
    if (!data || size < fixedSize || data[0] >> 6 != rtpVersion)
        return header;
    // The low four bits count 4-byte sources: a first byte of 0x82 gives 12 + 4 * 2 = 20.
    std::size_t offset = fixedSize + 4 * std::size_t(data[0] & 0x0f);
    if (offset > size)
        return header;
    if (data[0] & 0x10) {
        // The extension's length counts 32-bit words after its own 4-byte head.
        if (offset + 4 > size)
            return header;
        offset += 4 + 4 * ((std::size_t(data[offset + 2]) << 8) | data[offset + 3]);
        if (offset > size)
            return header;
    }
    std::size_t end = size;
    if (data[0] & 0x20) {
        const std::size_t padding = data[size - 1];
        // The padding's last byte counts itself, so 0 is malformed; padding that fills the rest
        // leaves a valid, empty payload.
        if (padding == 0 || padding > size - offset)
            return header;
        end -= padding;
    }
    header.m_valid = true;
    header.m_marker = data[1] & 0x80;
    header.m_payloadType = data[1] & 0x7f;
    header.m_sequence = std::uint16_t((data[2] << 8) | data[3]);
    header.m_ssrc = (std::uint32_t(data[8]) << 24) | (std::uint32_t(data[9]) << 16) | (std::uint32_t(data[10]) << 8)
        | data[11];
    header.m_payloadOffset = offset;
    header.m_payloadSize = end - offset;
    return header;
}
