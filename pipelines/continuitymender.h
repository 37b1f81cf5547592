#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Renumbers the continuity counters of a transport stream so that lost packets leave no gap.
// The demultiplexer throws away the rest of a packetised frame at a gap, and at 5 % loss of
// 1080p that is nearly every frame: kept, the frame reaches the decoder with a hole its error
// concealment paints over, and the picture goes on. Duplicates (a counter repeated) stay
// duplicates. Plain bytes in, no GStreamer.
class ContinuityMender
{
public:
    static constexpr std::size_t packetSize = 188;

    // Mends whole packets in place; bytes that are not a packet (no sync byte) are left alone.
    // Returns how many gaps it closed.
    int mend(std::uint8_t *data, std::size_t size);

private:
    struct Pid
    {
        int lastIn = -1;
        int lastOut = -1;
    };
    std::array<Pid, 8192> m_pids {};
};
