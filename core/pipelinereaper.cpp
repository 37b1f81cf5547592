#include "core/pipelinereaper.h"

#include <QByteArray>
#include <QDebug>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
const auto patience = std::chrono::seconds(5);

std::atomic<int> stopping {0};

// What the stopping thread and its watcher share.
struct Stop
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};
} // namespace

void PipelineReaper::stop(GstPipelineRef pipeline, const char *name)
{
    if (!pipeline)
        return;
    const QByteArray text(name);
    auto state = std::make_shared<Stop>();
    ++stopping;
    std::thread([owned = pipeline.release(), state, text]() mutable {
        GstPipelineRef pipeline(owned);
        std::thread watcher([state, text]() {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (!state->done.wait_for(lock, patience, [&state]() { return state->finished; }))
                qWarning() << "The" << text << "pipeline has not stopped within"
                           << std::chrono::duration_cast<std::chrono::seconds>(patience).count()
                           << "s; it is left to stop on its own";
        });
        watcher.detach();
        pipeline.reset();
#ifdef __GLIBC__
        // The pages the pipeline's threads freed go back to the system.
        malloc_trim(0);
#endif
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
        }
        state->done.notify_all();
        --stopping;
        qDebug() << "The" << text << "pipeline has stopped";
    }).detach();
}

int PipelineReaper::pending()
{
    return stopping.load();
}
