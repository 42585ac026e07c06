/*
 * Checks the order, replacement and cancellation rules of SerialWorker by having its jobs write to
 * a shared log. A Gate job holds the worker busy until it is released or cancelled, which lets a
 * test queue further jobs while one is known to be running. Tests wait for the worker to go idle
 * or to end before they read the log, so the outcome does not depend on timing.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/SerialWorker.h"

namespace {

// What the jobs did, in order.
struct Log {
  // Jobs add lines on the worker's thread while the log belongs to the test's thread, so both ways
  // in take this lock.
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }
};

// A job that says it started, then waits until released or cancelled.
struct Gate {
  // A promise can be set just once, so a Gate serves a single run of a single job.
  std::promise<void> started;
  std::promise<void> release;
  // Initialised from release, so it has to stay declared after it.
  std::shared_future<void> released{release.get_future().share()};
  // The job refers to this Gate and the log rather than copying them. Both must stay alive until
  // the job has ended, which WaitIdle() or the worker's end ensures.
  SerialWorker::Job Job(Log& log, const std::string& name) {
    return [this, &log, name](std::atomic<bool>& cancel) {
      started.set_value();
      // Released, or cancelled: checked as an export checks, between frames.
      while (released.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        if (cancel.load()) {
          log.Add(name + " cancelled");
          return;
        }
      log.Add(name + " done");
    };
  }
};

// A job that finishes at once and records whether it had already been cancelled when it ran.
SerialWorker::Job Note(Log& log, const std::string& name) {
  return [&log, name](std::atomic<bool>& cancel) {
    log.Add(name + (cancel.load() ? " cancelled" : " done"));
  };
}

enum { kEstimate = 1, kPreview, kSave };

}  // namespace

TEST(SerialWorker, RunsJobsOneAfterAnotherInTheirOrder) {
  Log log;
  SerialWorker worker;
  Gate gate;
  worker.Post(kSave, gate.Job(log, "save"));
  // Without this wait the save might still be queued, and the order would be tested with no job
  // running.
  gate.started.get_future().wait();
  worker.Post(kEstimate, Note(log, "estimate"));
  worker.Post(kPreview, Note(log, "preview"));
  EXPECT_TRUE(worker.Pending(kSave));
  EXPECT_TRUE(worker.Pending(kPreview));
  gate.release.set_value();
  worker.WaitIdle();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"save done", "estimate done", "preview done"}));
  EXPECT_FALSE(worker.Pending(kSave));
  EXPECT_FALSE(worker.Pending(kEstimate));
}

// Posting a kind again cancels its running job and replaces its queued one; other kinds are left
// alone. So estimate 3 takes over from estimate 2 yet still runs after the preview.
TEST(SerialWorker, OnlyTheLatestJobOfAKindIsWorkedOn) {
  Log log;
  SerialWorker worker;
  Gate first;
  worker.Post(kEstimate, first.Job(log, "estimate 1"));
  first.started.get_future().wait();
  // The running estimate is stopped; of the two queued, the last one runs.
  worker.Post(kPreview, Note(log, "preview"));
  worker.Post(kEstimate, Note(log, "estimate 2"));
  worker.Post(kEstimate, Note(log, "estimate 3"));
  worker.WaitIdle();
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"estimate 1 cancelled", "preview done", "estimate 3 done"}));
}

TEST(SerialWorker, CancelStopsTheRunningJobAndDropsTheQueuedOnes) {
  struct {
    const char* name;
    bool all;
    std::vector<std::string> want;
  } cases[] = {
      {"one kind", false, {"estimate cancelled", "preview done"}},
      {"all", true, {"estimate cancelled"}},
  };
  for (const auto& c : cases) {
    Log log;
    SerialWorker worker;
    Gate gate;
    worker.Post(kEstimate, gate.Job(log, "estimate"));
    gate.started.get_future().wait();
    worker.Post(kPreview, Note(log, "preview"));
    // Queued so that cancelling the kind has both a running and a waiting job to deal with;
    // neither case may log "estimate again".
    worker.Post(kEstimate, Note(log, "estimate again"));
    if (c.all)
      worker.CancelAll();
    else
      worker.Cancel(kEstimate);
    worker.WaitIdle();
    EXPECT_EQ(log.Take(), c.want) << c.name;
  }
}

TEST(SerialWorker, EndingStopsTheRunningJobAndRunsNoQueuedOne) {
  Log log;
  Gate gate;
  {
    // The inner scope ends the worker while the gate is still closed. Its destructor has to cancel
    // the running job and wait for it, so the log is complete when read below.
    SerialWorker worker;
    worker.Post(kPreview, gate.Job(log, "preview"));
    gate.started.get_future().wait();
    worker.Post(kSave, Note(log, "save"));
  }
  EXPECT_EQ(log.Take(), std::vector<std::string>{"preview cancelled"});
}
