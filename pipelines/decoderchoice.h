#pragma once

#include <QString>

// The parser and decoder for an elementary stream a transport stream carries, from its caps'
// media type (and MPEG version). H.264 and AAC have their branch in the description already;
// this is for the others a broadcast encoder sends. No GStreamer, so a test can drive it.
class DecoderChoice
{
public:
    enum class Kind { None, Video, Audio };

    // `mpegVersion`: the caps' "mpegversion", 0 when they have none.
    static DecoderChoice forStream(const QString &mediaType, int mpegVersion);

    Kind kind() const { return m_kind; }
    bool isKnown() const { return m_kind != Kind::None; }
    const char *parser() const { return m_parser; }
    const char *decoder() const { return m_decoder; }

private:
    Kind m_kind = Kind::None;
    const char *m_parser = nullptr;
    const char *m_decoder = nullptr;
};
