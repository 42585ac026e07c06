#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One background thread that runs jobs one after another, so that the jobs
// of a dialog (a size estimate, a preview, the export) never read the movie
// at the same time. Every job has a kind; a job handed in replaces a queued
// one of its kind and cancels a running one, so only the latest request of
// each kind is worked on. Cancelling is cooperative: the job looks at its
// flag (once per frame). Qt-free; a job reports back by its own means.
class SerialWorker {
 public:
  using Job = std::function<void(std::atomic<bool>& cancel)>;

  SerialWorker();
  // Cancels the running job, drops the queued ones and waits for the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `job` of `kind` behind the others, in place of a queued job of
  // the same kind; a running job of that kind is asked to stop.
  void Post(int kind, Job job);
  // Drops the queued jobs of `kind` and asks a running one to stop.
  void Cancel(int kind);
  // Drops every queued job and asks the running one to stop.
  void CancelAll();
  // Blocks until nothing runs and nothing is queued.
  void WaitIdle();
  // True while a job of `kind` runs or waits.
  bool Pending(int kind) const;

 private:
  struct Entry {
    int kind = 0;
    Job job;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  void Loop();

  mutable std::mutex m_Lock;
  std::condition_variable m_Wake;  // a job queued, or the end
  std::condition_variable m_Idle;  // a job finished
  std::deque<Entry> m_Queue;
  bool m_Running = false;
  int m_RunningKind = 0;
  std::shared_ptr<std::atomic<bool>> m_RunningCancel;
  bool m_Stop = false;
  std::thread m_Thread;
};
