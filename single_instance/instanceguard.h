#pragma once

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

class InstanceGuardPrivate;

// The application base that lets one instance per user run: a later start finds the
// running one through a shared memory block and hands it messages over a local socket.
class InstanceGuard : public QGuiApplication
{
    Q_OBJECT

public:
    enum Option {
        UserScope = 0x01,
        NotifyOnSecondary = 0x04,
        KeyWithoutVersion = 0x08,
        KeyWithoutPath = 0x10,
    };

    InstanceGuard(int &argc, char **argv, bool allowSecondary = false, int options = UserScope,
                  int timeoutMs = 1000, const QString &userData = QString());
    ~InstanceGuard() override;

    bool isPrimary() const;
    bool isSecondary() const;
    // 0 for the primary; for a secondary its place among those started since the block was reset.
    quint32 instanceNumber() const;

    // Hands bytes to the primary; false on the primary itself or when it cannot be reached.
    bool sendMessage(const QByteArray &message, int timeoutMs);

signals:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    Q_DISABLE_COPY(InstanceGuard)
    friend class InstanceGuardPrivate;

    InstanceGuardPrivate *m_d = nullptr;
};
