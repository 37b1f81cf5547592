#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QVector>

#include <memory>

#include "core/gstref.h"
#include "network/multicastendpoint.h"

typedef struct _GSocket GSocket;

// A socket joined to a multicast group that hands each datagram to its owner on the
// thread it lives on. The fall-back watch and trace mode both receive through it.
class MulticastReceiver : public QObject
{
    Q_OBJECT

public:
    // `interfaceName` empty: the interface the system chooses for the group.
    MulticastReceiver(const MulticastEndpoint &endpoint, const QString &interfaceName, QObject *parent = nullptr);
    ~MulticastReceiver() override;

    bool isReceiving() const { return m_socket != nullptr; }
    // Why the socket could not be made; empty while receiving.
    QString error() const { return m_error; }

    struct Datagram
    {
        QByteArray payload;
        QHostAddress sender;
    };

signals:
    // The datagrams that were waiting when the socket woke the receiver, in order.
    void datagrams(const QVector<MulticastReceiver::Datagram> &batch);

private:
    void readDatagrams();

    GObjectRef<GSocket> m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_error;
    QByteArray m_buffer;
};
