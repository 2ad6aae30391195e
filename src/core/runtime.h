#pragma once

#include <functional>
#include <future>
#include <memory>

namespace zunavo {

// The asynchronous runtime: a pool for command tasks and a pool for blocking work.
class Runtime {
  public:
    Runtime(unsigned task_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> work);

    // Runs `work` on the blocking pool and waits for its value.
    template <typename F>
    auto run_blocking(F&& work) -> decltype(work()) {
        using R = decltype(work());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto fut = task->get_future();
        spawn_blocking([task] { (*task)(); });
        return fut.get();
    }

    // Waits for every queued task to finish and stops the threads.
    void join();

  private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace zunavo
