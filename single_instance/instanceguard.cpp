/*
 * Passes the public calls on to a private object, which the constructor creates, configures and
 * starts once the Qt application base exists.
 */
#include "single_instance/instanceguard.h"

#include "single_instance/instanceguardprivate.h"

#include <cstdlib>

InstanceGuard::InstanceGuard(int &argc, char **argv, bool allowSecondary, int options, int timeoutMs,
                             const QString &userData)
    : QGuiApplication(argc, argv)
{
    m_d = new InstanceGuardPrivate(this);
    m_d->m_options = options;
    if (!userData.isEmpty())
        m_d->m_userData.append(userData);
    // The name is hashed from the options and the user data, so both must be set by now.
    m_d->computeServerName();
    if (!m_d->start(allowSecondary, timeoutMs)) {
        // std::exit() does not unwind the stack, so the private object is deleted by hand for its
        // cleanup to run.
        delete m_d;
        m_d = nullptr;
        std::exit(EXIT_SUCCESS);
    }
}

InstanceGuard::~InstanceGuard()
{
    delete m_d;
}

bool InstanceGuard::isPrimary() const
{
    return m_d->m_role == InstanceGuardPrivate::Primary;
}

bool InstanceGuard::isSecondary() const
{
    return m_d->m_role == InstanceGuardPrivate::Secondary;
}

quint32 InstanceGuard::instanceNumber() const
{
    return m_d->m_instanceNumber;
}

bool InstanceGuard::sendMessage(const QByteArray &message, int timeoutMs)
{
    return m_d->sendMessage(message, timeoutMs);
}
