#pragma once

#include <cstddef>

// Tells from the first datagrams of a port how a transport stream travels: in RTP (version 2,
// payload type 33 or a dynamic one, whole 188-byte packets after the header) or as bare
// 188-byte packets. Plain bytes in, no GStreamer, so a test drives it with arrays.
class StreamFormDetector
{
public:
    enum class Form {
        Undecided, // nothing seen yet that tells
        Rtp,
        TransportStream,
        Neither, // only datagrams that are neither, up to the limit
    };

    static constexpr int transportPacketSize = 188;
    // This many datagrams that are neither decide that the port carries something else.
    static constexpr int neitherLimit = 50;

    // The form of one datagram: Undecided when it is neither.
    static Form classify(const unsigned char *data, std::size_t size);
    // Adds a datagram; the first one that is RTP or a transport stream decides for good.
    Form feed(const unsigned char *data, std::size_t size);

    Form form() const { return m_form; }
    int rejected() const { return m_rejected; }
    static const char *describe(Form form);

private:
    Form m_form = Form::Undecided;
    int m_rejected = 0;
};
