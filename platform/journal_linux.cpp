#include "platform/journal.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QVector>

#ifdef TAMSO_HAVE_SYSTEMD
// The entry says what the record says, not which line of ours sent it.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#endif

#ifdef TAMSO_HAVE_SYSTEMD
static const char socketPath[] = "/run/systemd/journal/socket";
#endif

bool Journal::isPresent()
{
#ifdef TAMSO_HAVE_SYSTEMD
    return access(socketPath, F_OK) == 0;
#else
    return false;
#endif
}

bool Journal::send(const QList<Field> &fields, QString *error)
{
#ifdef TAMSO_HAVE_SYSTEMD
    // libsystemd reports success when there is no journald at all; a journald that has
    // ended leaves its socket behind and fails the send at once.
    if (access(socketPath, F_OK) != 0) {
        if (error)
            *error = QStringLiteral("no journal at %1: %2")
                         .arg(QLatin1String(socketPath), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    QVector<QByteArray> lines;
    lines.reserve(fields.size());
    for (const Field &field : fields)
        lines.append(field.first + '=' + field.second);
    QVector<struct iovec> parts(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        parts[i].iov_base = lines[i].data();
        parts[i].iov_len = size_t(lines[i].size());
    }
    const int result = sd_journal_sendv(parts.data(), parts.size());
    if (result >= 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(strerror(-result));
    return false;
#else
    Q_UNUSED(fields)
    if (error)
        *error = QStringLiteral("built without the systemd journal");
    return false;
#endif
}
