// Launch URLs come from any web page: the parse must survive whatever bytes they hold.
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include "app/launchurl.h"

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
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const LaunchUrl launch = LaunchUrl::parse(QUrl(text, QUrl::TolerantMode), 5.0);
    for (const HostPortSettings &source : launch.sources) {
        if (source.kind() == HostPortSettings::Kind::Web
            && !HostPortSettings::isWebAddress(QUrl(source.host, QUrl::TolerantMode)))
            __builtin_trap(); // a web stream must never be handed anything but a web address
    }
    for (const auto &item : launch.properties) {
        if (!LaunchUrl::isDisplaySettingKey(item.first) && !LaunchUrl::isControlKey(item.first))
            __builtin_trap(); // nothing else may reach the window
    }
    return 0;
}
