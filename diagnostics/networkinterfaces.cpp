/*
 * Logs the machine's network interfaces as the system reports them at the time of the call. After
 * a line with their number, an interface takes four debug messages: name, type, flags and
 * addresses. A log level above debug leaves them all out.
 */
#include "diagnostics/networkinterfaces.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QStringList>

void printNetworkInterfaces()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    qDebug() << "There are " << interfaces.size() << " network interfaces.";
    // The index printed is the place in this list, not the system's own interface index.
    for (int i = 0; i < interfaces.size(); ++i) {
        const QNetworkInterface &iface = interfaces.at(i);
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        static const QPair<QNetworkInterface::InterfaceFlag, const char *> flagWords[] = {
            {QNetworkInterface::IsUp, " Up "},
            {QNetworkInterface::IsRunning, " Running "},
            {QNetworkInterface::CanBroadcast, " CanBroadcast "},
            {QNetworkInterface::IsLoopBack, " Loopback "},
            {QNetworkInterface::IsPointToPoint, " PtoP "},
            {QNetworkInterface::CanMulticast, " CanMultiCast "},
        };
        QString flagText;
        // The words bring their own spaces and follow the table's order: an interface that is up
        // and running gives " Up  Running ".
        for (const auto &word : flagWords) {
            if (flags & word.first)
                flagText += QLatin1String(word.second);
        }

        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        QString addressText;
        // Without this case an interface that has no address would end in a blank.
        if (entries.isEmpty()) {
            addressText = QStringLiteral(" None ");
        } else {
            QStringList addresses;
            for (const QNetworkAddressEntry &entry : entries)
                addresses.append(entry.ip().toString());
            addressText = addresses.join(QStringLiteral(", "));
        }

        qDebug() << i << ": " << iface.name();
        qDebug() << "   Type=" << iface.type();
        qDebug() << "   Flags=" << flagText;
        qDebug() << "   Address(es)=" << addressText;
    }
}
