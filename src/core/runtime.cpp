/*
 * Runs queued functions on two separate Asio thread pools, so blocking work does not use up the
 * threads of tasks.
 */
#include "core/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace zunavo {

struct Runtime::Pools {
    Pools(unsigned t, unsigned b) : tasks(t), blocking(b) {}
    asio::thread_pool tasks;
    asio::thread_pool blocking;
};

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

Runtime::~Runtime() {
    join();
}

void Runtime::spawn(std::function<void()> task) {
    asio::post(pools_->tasks, std::move(task));
}
void Runtime::spawn_blocking(std::function<void()> work) {
    asio::post(pools_->blocking, std::move(work));
}

// Tasks drain first: one still waiting in run_blocking needs the blocking pool to run its work.
void Runtime::join() {
    pools_->tasks.join();
    pools_->blocking.join();
}

}  // namespace zunavo
