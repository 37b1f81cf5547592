#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

#include "single_instance/handshakereader.h"
#include "single_instance/instanceblockstore.h"

class InstanceGuard;
class InstanceServer;
class PrimaryLink;

// The start-up decision and the end: which role this instance takes, using the block
// store, the link to a registered primary and, as primary, the server.
class InstanceGuardPrivate : public QObject
{
    Q_OBJECT
    Q_DECLARE_PUBLIC(InstanceGuard)

public:
    enum Role { Standalone, Primary, Secondary };

    explicit InstanceGuardPrivate(InstanceGuard *q);
    ~InstanceGuardPrivate() override;

    void computeServerName();
    // The whole start-up decision; false when this instance is to end at once.
    bool start(bool allowSecondary, int timeoutMs);
    static void randomPause();
    bool sendMessage(const QByteArray &message, int timeoutMs);

    InstanceGuard *q_ptr;
    quint32 m_instanceNumber = 0;
    QString m_serverName;
    // The server's socket; the block's key file lies beside it.
    QString m_serverPath;
    int m_options = 0;
    Role m_role = Standalone;
    QStringList m_userData;

private:
    bool becomePrimary();
    void becomeSecondary();
    [[noreturn]] void fatalExit();

    InstanceBlockStore m_store;
    std::unique_ptr<PrimaryLink> m_link;
    InstanceServer *m_server = nullptr;
};
