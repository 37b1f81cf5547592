#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "core/hostportsettings.h"

class NameLookup;

// A multicast source named by a host name is resolved before its pipeline is built, off the
// caller's thread: the pipeline's own lookup would block, with no deadline. One lookup at a
// time, for the current source; the address it gives serves that source's next build only.
class SourceResolver : public QObject
{
    Q_OBJECT

public:
    explicit SourceResolver(QObject *parent = nullptr);
    ~SourceResolver() override;

    // False when `source`'s name must be looked up first: the lookup has begun.
    bool ready(const HostPortSettings *source);
    // The name being looked up, empty when none.
    QString pending() const;
    // `source` as its build takes it: with the address its name resolved to, once.
    const HostPortSettings *take(const HostPortSettings *source);
    // The source is no longer wanted: its answer would build it.
    void cancel();

signals:
    // The address is there: build the source now.
    void resolved();
    void notMulticast(QString name);
    // `why`: for the log.
    void notFound(QString name, QString why);

private:
    void onFound(const QString &address);
    void onNotFound(const QString &why);

    std::unique_ptr<NameLookup> m_lookup;
    int m_port = 0;
    QString m_address;
    HostPortSettings m_resolved;
};
