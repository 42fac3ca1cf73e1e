#pragma once
// A small pool of worker threads for work that must not hold up the caller.
//
//   Task                 one piece of work; may own move-only values
//   Pool(threads)        starts the workers
//   Pool::submit(task)   queues the task; a free worker runs it
//   Pool::wait_idle()    returns once nothing is queued or running
//   ~Pool()              finishes every queued task, then joins the workers
//
// A task that throws is ended there: the pool swallows the exception so that one
// faulty task cannot take a worker (or the process) down. Callers that need to
// know about a fault catch it inside the task.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zenvra::tasks {

using Task = std::move_only_function<void()>;

class Pool {
 public:
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(Task task);
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zenvra::tasks
