#pragma once

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

class InstanceGuardPrivate;

// The application base that lets one instance per user run: a later start finds the
// running one through a block of shared memory and hands it messages over a local socket,
// both in a folder only the user can enter. When that cannot be set up safely, the
// instance is neither primary nor secondary and runs on its own.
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

    InstanceGuard(int &argc, char **argv, bool allowSecondary = false, int options = UserScope, int timeoutMs = 1000,
                  const QString &userData = QString());
    ~InstanceGuard() override;

    // True when this instance serves later starts.
    bool isPrimary() const;
    // True when a running primary was found; such an instance hands over and ends.
    bool isSecondary() const;
    // 0 for the primary; for a secondary its place among those started since the block was reset.
    quint32 instanceNumber() const;

    // Hands bytes to the primary, retrying for up to timeoutMs until the primary confirms
    // them; false on an instance that is no secondary and when the primary cannot be reached,
    // and then the primary drops whatever of them it gets later.
    bool sendMessage(const QByteArray &message, int timeoutMs);

signals:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    Q_DISABLE_COPY(InstanceGuard)
    friend class InstanceGuardPrivate;

    InstanceGuardPrivate *m_d = nullptr;
};
