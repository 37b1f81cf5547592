/*
 * Rewrites the four-bit counter of each payload packet so that every PID counts on without a jump.
 * The state outlasts the call, so one object must see one stream's buffers in order.
 */
#include "pipelines/continuitymender.h"

namespace {
const std::uint8_t syncByte = 0x47;
const int nullPid = 0x1fff;
} // namespace

int ContinuityMender::mend(std::uint8_t *data, std::size_t size)
{
    int gaps = 0;
    for (std::size_t offset = 0; offset + packetSize <= size; offset += packetSize) {
        std::uint8_t *packet = data + offset;
        if (packet[0] != syncByte)
            continue;
        const int pid = ((packet[1] & 0x1f) << 8) | packet[2];
        // Only packets with a payload count; the null packets count nothing.
        if (pid == nullPid || !(packet[3] & 0x10))
            continue;
        Pid &state = m_pids[std::size_t(pid)];
        const int in = packet[3] & 0x0f;
        int out = in;
        // A PID's first counter passes unchanged. Inputs 5, 6, 9, 9, 10 leave as 5, 6, 7, 7, 8
        // with one gap counted, however many packets were lost.
        if (state.lastIn >= 0) {
            if (in == state.lastIn)
                out = state.lastOut;
            else
                out = (state.lastOut + 1) & 0x0f;
            if (in != ((state.lastIn + 1) & 0x0f) && in != state.lastIn)
                ++gaps;
        }
        state.lastIn = in;
        state.lastOut = out;
        packet[3] = std::uint8_t((packet[3] & 0xf0) | out);
    }
    return gaps;
}
