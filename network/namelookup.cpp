/*
 * Resolves a host name through GLib's resolver under a time limit and reports the result by
 * signal. The constructor starts the timer and the query together, and the answer returns to the
 * lookup's thread as a queued call. Callback, deadline and destructor meet in the Shared block:
 * its `lookup` pointer, used under the mutex, decides whether an answer still counts.
 */
#include "network/namelookup.h"

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>

#include <mutex>

#include "core/gstref.h"

// The callback runs on the thread of the default main context (the GLib thread); it hands the
// answer to the lookup's own thread, if the lookup is still there.
struct NameLookup::Shared
{
    std::mutex mutex;
    // Null once the deadline has passed or the lookup is destroyed; an answer that comes later is
    // dropped.
    NameLookup *lookup = nullptr;
    GObjectRef<GCancellable> cancellable {g_cancellable_new()};
};

namespace {
void lookup_done_cb(GObject *resolver, GAsyncResult *result, gpointer data)
{
    // Takes over the heap copy the constructor made, so each return frees it. Declared before the
    // lock, it is released after the mutex is unlocked.
    std::unique_ptr<std::shared_ptr<NameLookup::Shared>> shared(
        static_cast<std::shared_ptr<NameLookup::Shared> *>(data));
    GErrorRef error;
    const GObjectListRef addresses(g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, outRef(error)));
    QString address;
    if (addresses) {
        // Only the first address of the list is used.
        const GCharRef text(g_inet_address_to_string(G_INET_ADDRESS(addresses->data)));
        address = QString::fromUtf8(text.get());
    }
    const QString why = error ? QString::fromUtf8(error->message) : QStringLiteral("no address");
    // Held until the call is posted: the destructor needs the same mutex, so the object cannot go
    // between the test and the post.
    std::lock_guard<std::mutex> lock((*shared)->mutex);
    if (!(*shared)->lookup)
        return;
    const std::shared_ptr<NameLookup::Shared> keep = *shared;
    QMetaObject::invokeMethod((*shared)->lookup,
                              [keep, address, why]() {
                                  NameLookup *lookup = nullptr;
                                  {
                                      std::lock_guard<std::mutex> lock(keep->mutex);
                                      // Read again, because the deadline may have passed since the
                                      // call was posted. The lock ends before the signal, as a
                                      // receiver that deletes the lookup runs the destructor,
                                      // which locks this same mutex.
                                      lookup = keep->lookup;
                                  }
                                  if (!lookup)
                                      return;
                                  if (address.isEmpty())
                                      emit lookup->notFound(why);
                                  else
                                      emit lookup->found(address);
                              },
                              Qt::QueuedConnection);
}
} // namespace

NameLookup::NameLookup(const QString &name, int timeoutMs)
    : m_name(name)
    , m_timeoutMs(timeoutMs)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->lookup = this;
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &NameLookup::onDeadline);
    m_deadline.start(timeoutMs);
    qDebug() << "Looking up the name" << name << "for at most" << timeoutMs << "ms";
    const GObjectRef<GResolver> resolver(g_resolver_get_default());
    // The callback gets its own shared pointer, so the block outlives a lookup destroyed while the
    // query runs.
    g_resolver_lookup_by_name_async(resolver.get(), name.toUtf8().constData(), m_shared->cancellable.get(),
                                    lookup_done_cb, new std::shared_ptr<Shared>(m_shared));
}

NameLookup::~NameLookup()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->lookup = nullptr;
    }
    // A resolver call in progress is not interrupted; its answer is dropped.
    g_cancellable_cancel(m_shared->cancellable.get());
}

bool NameLookup::isName(const QString &host)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    return plainName.match(host).hasMatch() && !QHostAddress().setAddress(host);
}

void NameLookup::onDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Cleared before the signal, so an answer already queued finds null and found() cannot
        // follow this notFound().
        m_shared->lookup = nullptr;
    }
    // The callback still runs after a cancel; it frees its shared pointer and stops at the null
    // test.
    g_cancellable_cancel(m_shared->cancellable.get());
    // Comes last, with no member used after it, so a receiver may schedule the lookup's deletion
    // here.
    emit notFound(QStringLiteral("no answer within %1 ms").arg(m_timeoutMs));
}
