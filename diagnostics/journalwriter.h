#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include "platform/journal.h"

// Sends entries to the system log on a thread of its own: libsystemd's socket blocks once a
// hung journald stops reading, and the window must not wait for it. At most `capacity`
// entries wait; more are refused. A failing log is warned of once per outage.
class JournalWriter
{
public:
    using Entry = QList<Journal::Field>;
    using SendFunction = std::function<bool(const Entry &, QString *)>;
    using PresenceFunction = std::function<bool()>;

    // `present` tells a log that fails from one the machine does not run, which is only noted.
    explicit JournalWriter(SendFunction send = &Journal::send, int capacity = 256,
                           PresenceFunction present = &Journal::isPresent);
    // Sends what waits, for up to a second; a thread stuck in a send is left to the exit.
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    // The one every record of the process goes through, drained when the program ends.
    static JournalWriter &shared();

    // Queues the entry; false, without waiting, when `capacity` entries wait already.
    bool enqueue(Entry entry);

    // Waits up to `timeoutMs` until nothing waits or is being sent; true when so.
    bool drain(int timeoutMs);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
