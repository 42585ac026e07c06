#pragma once

// A private set of progress variables per test, so that nothing depends on
// what another test left in the program's shared ones.

#include <atomic>

#include "app/core/ExportCore.h"

namespace exporttest {

struct Progress {
  std::atomic<float> percent{0.0f};
  std::atomic<int> step{1};
  std::atomic<bool> finished{false};
  std::atomic<bool> want_kill{false};
  flickerloom::ProgressVars vars() { return {&percent, &step, &finished, &want_kill}; }
};

}  // namespace exporttest
