/*
 * Looks up the parser and decoder element names for a stream's media type and MPEG version in a
 * fixed table, where the first matching row wins.
 */
#include "pipelines/decoderchoice.h"

namespace {
struct Entry
{
    const char *mediaType;
    int mpegVersion; // 0: any
    DecoderChoice::Kind kind;
    const char *parser;
    const char *decoder;
};

// Rows with a version need that very number: "audio/mpeg" 1 gets the MP2 decoder, 2 and 4 the AAC
// one, and 0 matches none of them.
const Entry entries[] = {
    {"video/x-h264", 0, DecoderChoice::Kind::Video, "h264parse", "avdec_h264"},
    {"video/x-h265", 0, DecoderChoice::Kind::Video, "h265parse", "avdec_h265"},
    {"video/mpeg", 1, DecoderChoice::Kind::Video, "mpegvideoparse", "avdec_mpeg2video"},
    {"video/mpeg", 2, DecoderChoice::Kind::Video, "mpegvideoparse", "avdec_mpeg2video"},
    {"audio/mpeg", 1, DecoderChoice::Kind::Audio, "mpegaudioparse", "avdec_mp2float"},
    {"audio/mpeg", 2, DecoderChoice::Kind::Audio, "aacparse", "avdec_aac"},
    {"audio/mpeg", 4, DecoderChoice::Kind::Audio, "aacparse", "avdec_aac"},
    {"audio/x-ac3", 0, DecoderChoice::Kind::Audio, "ac3parse", "avdec_ac3"},
    {"audio/x-eac3", 0, DecoderChoice::Kind::Audio, "ac3parse", "avdec_eac3"},
    {"audio/x-opus", 0, DecoderChoice::Kind::Audio, "opusparse", "opusdec"},
};
} // namespace

DecoderChoice DecoderChoice::forStream(const QString &mediaType, int mpegVersion)
{
    // Starts as Kind::None with null names and is returned so when no row matches, so callers
    // check isKnown() first.
    DecoderChoice choice;
    for (const Entry &entry : entries) {
        if (mediaType == QLatin1String(entry.mediaType)
            && (entry.mpegVersion == 0 || entry.mpegVersion == mpegVersion)) {
            choice.m_kind = entry.kind;
            choice.m_parser = entry.parser;
            choice.m_decoder = entry.decoder;
            break;
        }
    }
    return choice;
}
