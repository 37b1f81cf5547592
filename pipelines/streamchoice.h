#pragma once

#include <QString>
#include <QStringList>

// What plays of a transport stream that carries more than one programme or sound language.
struct PlayingStreams
{
    // -1 while the stream has not said.
    int program = -1;
    // The sound's language as the stream names it (a name, else its code); empty when it names none.
    QString language;
};

// The programme and the sound language a link asks for: TAMSO_PROGRAM_NUMBER and
// TAMSO_AUDIO_LANGUAGE, set from the link's programNumber and audioLanguage. Unset, the first
// programme and the first sound play, as other players do. No GStreamer, so a test can drive it.
class StreamChoice
{
public:
    StreamChoice() = default;
    StreamChoice(int program, const QString &language);

    static StreamChoice fromEnvironment();

    // -1 for the first programme.
    int program() const { return m_program; }
    QString language() const { return m_language; }
    bool wantsLanguage() const { return !m_language.isEmpty(); }

    // `forms`: the codes of one sound stream's language (ISO 639-1 and both 639-2 forms).
    bool matches(const QStringList &forms) const;

    // The programme number in a transport stream's stream id ("<upstream id>:<program>/<pid>"), or -1.
    static int programOfStreamId(const QString &streamId);

private:
    int m_program = -1;
    QString m_language;
};
