/*
 * Holds the programme and language wanted, read from the environment and normalised, and answers
 * questions about them. A missing or unusable programme number becomes -1, and an empty language
 * means no wish, so matches then refuses everything.
 */
#include "pipelines/streamchoice.h"

#include <QDebug>

StreamChoice::StreamChoice(int program, const QString &language)
    : m_program(program)
    , m_language(language.trimmed().toLower())
{
}

StreamChoice StreamChoice::fromEnvironment()
{
    int program = -1;
    const QString programText = qEnvironmentVariable("TAMSO_PROGRAM_NUMBER").trimmed();
    // A blank variable counts as unset and gives no warning, while "70000" or "abc" is reported
    // and dropped.
    if (!programText.isEmpty()) {
        bool ok = false;
        const int number = programText.toInt(&ok);
        // Programme 0 stands for the network information table, never for pictures.
        if (ok && number > 0 && number <= 0xFFFF)
            program = number;
        else
            qWarning().noquote() << "Ignoring the programme number" << programText
                                 << ": it is not a number from 1 to 65535; the first programme plays";
    }
    return StreamChoice(program, qEnvironmentVariable("TAMSO_AUDIO_LANGUAGE"));
}

bool StreamChoice::matches(const QStringList &forms) const
{
    if (m_language.isEmpty())
        return false;
    for (const QString &form : forms) {
        if (form.compare(m_language, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int StreamChoice::programOfStreamId(const QString &streamId)
{
    const int slash = streamId.lastIndexOf(QLatin1Char('/'));
    // The search runs backwards from the slash, so colons in the upstream id do no harm. In
    // "ab:cd:258/101" the slash is at 9 and the colon at 5, which leaves the three characters
    // "258".
    const int colon = streamId.lastIndexOf(QLatin1Char(':'), slash);
    if (slash < 0 || colon < 0)
        return -1;
    bool ok = false;
    const int program = streamId.mid(colon + 1, slash - colon - 1).toInt(&ok);
    return ok ? program : -1;
}
