// The tasks one connection starts: each runs on a thread of its own, finished ones are joined
// as new ones start, and JoinAll waits for the rest.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane::relay {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { JoinAll(); }

  void Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    std::erase_if(tasks_, [](Task& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({done, std::thread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      })});
  }

  // Waits until every task has returned.
  void JoinAll() {
    std::list<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    for (Task& t : tasks) t.thread.join();
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace orvane::relay
