// Anyone who can write a file in the home folder controls "tamso.ini": its lines must apply
// whatever bytes they hold, and only prefixed keys may become environment variables.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include "app/inifileloader.h"
#include "app/inisettings.h"

static void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(IniFileLoader::kMaxFileSize))
        return 0; // the loader never reads more
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    IniSettings settings;
    QList<QPair<QByteArray, QByteArray>> environment;
    // Collected, never set: the harness leaves its own environment alone.
    IniFileLoader::parse(content, &settings, &environment);
    for (const auto &variable : environment) {
        const QByteArray &name = variable.first;
        if (!(name.startsWith('G') || name.startsWith("TAMSO_")) || name.contains('='))
            __builtin_trap();
    }
    return 0;
}
