#include "core/pipelinereaper.h"

#include <QByteArray>
#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Long enough for any pipeline that stops when asked, short enough for the window to
// stay responsive.
const auto patience = std::chrono::milliseconds(500);

// What the stopping thread and the caller share.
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
    std::thread([owned = pipeline.release(), state]() mutable {
        GstPipelineRef pipeline(owned);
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
    }).detach();

    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->done.wait_for(lock, patience, [&state]() { return state->finished; }))
        qDebug() << "The" << text << "pipeline has stopped";
    else
        qWarning() << "The" << text << "pipeline has not stopped within" << patience.count()
                   << "ms; it is left to stop on its own";
}
