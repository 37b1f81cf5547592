/*
 * Turns the host name of a multicast source into an address by a lookup that answers through
 * signals. ready starts it and returns false; the answer arrives in onFound or onNotFound. Once an
 * address is stored, ready returns true and take hands out the source with that address in place
 * of the name.
 */
#include "pipelines/sourceresolver.h"

#include <QDebug>

#include <utility>

#include "network/multicastendpoint.h"
#include "network/namelookup.h"
#include "pipelines/variantfactory.h"

SourceResolver::SourceResolver(QObject *parent)
    : QObject(parent)
{
}

// Defined here because the header merely declares NameLookup, and unique_ptr needs the full type
// to delete it.
SourceResolver::~SourceResolver() = default;

bool SourceResolver::ready(const HostPortSettings *source)
{
    if (!m_address.isEmpty() || !source || !source->isMulticast() || !NameLookup::isName(source->host))
        return true;
    // The found signal brings an address alone, so the port is kept for the group check in
    // onFound.
    m_port = source->port;
    m_lookup = std::make_unique<NameLookup>(source->host, VariantFactory::timeoutMs(*source));
    connect(m_lookup.get(), &NameLookup::found, this, &SourceResolver::onFound);
    connect(m_lookup.get(), &NameLookup::notFound, this, &SourceResolver::onNotFound);
    return false;
}

QString SourceResolver::pending() const
{
    return m_lookup ? m_lookup->name() : QString();
}

const HostPortSettings *SourceResolver::take(const HostPortSettings *source)
{
    // Emptied by each call, so another build of the same name needs a new lookup. The pointer
    // returned may lead to m_resolved, which a later take overwrites.
    const QString address = std::exchange(m_address, QString());
    if (!source || address.isEmpty())
        return source;
    m_resolved = *source;
    m_resolved.host = address;
    return &m_resolved;
}

void SourceResolver::cancel()
{
    m_lookup.reset();
    m_address.clear();
}

void SourceResolver::onFound(const QString &address)
{
    // Deleted once its signal has returned.
    const QString name = m_lookup->name();
    // m_lookup is null before any signal goes out, so a slot can start another lookup at once and
    // pending is already empty.
    m_lookup.release()->deleteLater();
    if (!MulticastEndpoint::fromHost(address, m_port).isValid()) {
        qWarning() << "The name" << name << "is" << address << ", not a multicast group";
        emit notMulticast(name);
        return;
    }
    qInfo() << "The name" << name << "is" << address;
    // Set before the signal, because a slot that builds right away calls take and needs the
    // address.
    m_address = address;
    emit resolved();
}

void SourceResolver::onNotFound(const QString &why)
{
    const QString name = m_lookup->name();
    m_lookup.release()->deleteLater();
    qWarning() << "The name" << name << "was not found:" << why;
    emit notFound(name, why);
}
