#include "diagnostics/networkinterfaces.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QStringList>

void printNetworkInterfaces()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    qDebug() << "There are " << interfaces.size() << " network interfaces.";
    for (int i = 0; i < interfaces.size(); ++i) {
        const QNetworkInterface &iface = interfaces.at(i);
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        QString flagText;
        if (flags & QNetworkInterface::IsUp)
            flagText += QStringLiteral(" Up ");
        if (flags & QNetworkInterface::IsRunning)
            flagText += QStringLiteral(" Running ");
        if (flags & QNetworkInterface::CanBroadcast)
            flagText += QStringLiteral(" CanBroadcast ");
        if (flags & QNetworkInterface::IsLoopBack)
            flagText += QStringLiteral(" Loopback ");
        if (flags & QNetworkInterface::IsPointToPoint)
            flagText += QStringLiteral(" PtoP ");
        if (flags & QNetworkInterface::CanMulticast)
            flagText += QStringLiteral(" CanMultiCast ");

        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        QString addressText;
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
