#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// Resolves a host name through the system's resolver (GLib's, on a worker thread of its own)
// without blocking the caller's thread, and gives up after a deadline: a name server that never
// answers must stall neither the walk over the sources nor the end of the program.
class NameLookup : public QObject
{
    Q_OBJECT

public:
    NameLookup(const QString &name, int timeoutMs);
    ~NameLookup() override;

    // A plain host name, not an address: only such a host needs a lookup.
    static bool isName(const QString &host);
    const QString &name() const { return m_name; }

    // What the resolver's callback shares with this object; defined in the source file.
    struct Shared;

signals:
    // The first address the resolver gave.
    void found(QString address);
    // `why`: for the log ("no such name", "no answer within 5000 ms").
    void notFound(QString why);

private:
    void onDeadline();

    QString m_name;
    int m_timeoutMs;
    QTimer m_deadline;
    std::shared_ptr<Shared> m_shared;
};
