// A small fixed pool of threads that runs tasks in the order they are given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class WorkerPool {
 public:
  // Throws std::system_error when a thread cannot be started (after stopping
  // the ones that did start).
  explicit WorkerPool(std::size_t threads);
  // Runs every task already given, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; one of the pool's threads runs it. An exception escaping a
  // task is swallowed so the thread lives on; tasks report their own outcome.
  void submit(std::function<void()> task);

  // Waits until every task given so far has run, or until `deadline`. Answers
  // how many tasks were still queued or running then (0 when all ran).
  std::size_t wait_until_idle(std::chrono::steady_clock::time_point deadline);

 private:
  void run();
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
