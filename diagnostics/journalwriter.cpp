/*
 * Passes log entries to a send function on a background thread, so that enqueue does not wait for
 * a send. The first accepted entry starts the thread, which takes entries in order and logs when
 * sending starts to fail or works again. One mutex guards the queue and the flags, and drain waits
 * until nothing is queued or being sent.
 */
#include "diagnostics/journalwriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QDebug>

// Shared with the thread, which may outlive the writer when a send never returns.
struct JournalWriter::State
{
    SendFunction send;
    PresenceFunction present;
    int capacity = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Entry> queue;
    bool sending = false;
    bool started = false;
    bool stopping = false;
    bool failing = false;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // An empty queue here means stopping; entries still queued are sent first.
            if (queue.empty())
                return;
            Entry entry = std::move(queue.front());
            queue.pop_front();
            sending = true;
            // Unlocked so that enqueue can go on during a slow send; `sending` tells drain that
            // the popped entry is still under way.
            lock.unlock();
            QString error;
            const bool sent = send(entry, &error);
            lock.lock();
            sending = false;
            report(sent, error);
            if (queue.empty())
                idle.notify_all();
        }
    }

    void report(bool sent, const QString &error)
    {
        // True while nothing changes: with failing false, a success returns here, the first
        // failure goes on, and further failures return.
        if (sent == !failing)
            return;
        failing = !sent;
        if (stopping)
            return;
        if (failing && !present())
            qInfo() << "No system log runs here; records are not sent to it until one does:" << error;
        else if (failing)
            qWarning() << "Cannot write records to the system log, dropping them until it takes them again:" << error;
        else
            qInfo() << "The system log takes records again";
    }
};

JournalWriter::JournalWriter(SendFunction send, int capacity, PresenceFunction present)
    : m_state(std::make_shared<State>())
{
    m_state->send = std::move(send);
    m_state->present = std::move(present);
    m_state->capacity = capacity;
}

JournalWriter::~JournalWriter()
{
    // Waits at most a second; the thread still sends what is left if the process lives on.
    drain(1000);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->wake.notify_all();
}

JournalWriter &JournalWriter::shared()
{
    static JournalWriter writer;
    return writer;
}

bool JournalWriter::enqueue(Entry entry)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // When full, the new entry is refused and the older ones stay. The entry being sent no longer
    // counts.
    if (int(m_state->queue.size()) >= m_state->capacity)
        return false;
    m_state->queue.push_back(std::move(entry));
    if (!m_state->started) {
        m_state->started = true;
        // Detached: it ends by itself once stopped and empty, and holds its own share.
        std::thread([state = m_state] { state->run(); }).detach();
    }
    m_state->wake.notify_one();
    return true;
}

bool JournalWriter::drain(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_state->queue.empty() && !m_state->sending; });
}
