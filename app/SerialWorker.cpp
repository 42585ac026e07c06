/*
 * Hands jobs to one worker thread through a locked queue that holds at most one entry per kind.
 * Loop takes the front entry, publishes its kind and cancel flag, and runs the job unlocked; Post
 * and Cancel reach a running job only through that flag. m_RunningCancel is set exactly while
 * m_Running is true, so testing m_Running is enough before following it. A job must not call
 * WaitIdle, which would wait for that same job.
 */
#include "app/SerialWorker.h"

#include <algorithm>

// The thread uses the other members as soon as it starts, so m_Thread must stay the last one
// declared.
SerialWorker::SerialWorker() : m_Thread([this] { Loop(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Stop = true;
    m_Queue.clear();
    if (m_RunningCancel) m_RunningCancel->store(true);
  }
  m_Wake.notify_all();
  m_Thread.join();
}

void SerialWorker::Post(int kind, Job job) {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Running && m_RunningKind == kind) m_RunningCancel->store(true);
    Entry entry{kind, std::move(job), std::make_shared<std::atomic<bool>>(false)};
    auto same = std::find_if(m_Queue.begin(), m_Queue.end(),
                             [kind](const Entry& e) { return e.kind == kind; });
    // The replacement keeps the old entry's place in the queue but brings its own flag.
    if (same != m_Queue.end())
      *same = std::move(entry);
    else
      m_Queue.push_back(std::move(entry));
  }
  m_Wake.notify_all();
}

void SerialWorker::Cancel(int kind) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                               [kind](const Entry& e) { return e.kind == kind; }),
                m_Queue.end());
  if (m_Running && m_RunningKind == kind) m_RunningCancel->store(true);
  // Erasing may have emptied the queue with nothing running, and then no job's end would wake
  // WaitIdle.
  m_Idle.notify_all();
}

void SerialWorker::CancelAll() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Queue.clear();
  if (m_Running) m_RunningCancel->store(true);
  m_Idle.notify_all();
}

void SerialWorker::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_Lock);
  m_Idle.wait(lock, [this] { return !m_Running && m_Queue.empty(); });
}

bool SerialWorker::Pending(int kind) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Running && m_RunningKind == kind) return true;
  return std::any_of(m_Queue.begin(), m_Queue.end(),
                     [kind](const Entry& e) { return e.kind == kind; });
}

void SerialWorker::Loop() {
  std::unique_lock<std::mutex> lock(m_Lock);
  for (;;) {
    m_Wake.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
    if (m_Stop) return;
    Entry entry = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_Running = true;
    m_RunningKind = entry.kind;
    m_RunningCancel = entry.cancel;
    lock.unlock();
    entry.job(*entry.cancel);
    // m_RunningCancel still holds the flag after this, so a Cancel before the lock is retaken
    // writes to a live object.
    entry = Entry();  // what the job holds goes before it counts as done
    lock.lock();
    m_Running = false;
    m_RunningCancel.reset();
    m_Idle.notify_all();
  }
}
