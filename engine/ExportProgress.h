#pragma once

#include <atomic>

// The four progress variables shared by the export worker and whoever watches
// it (the progress dialog, the command-line progress bar). Each is read and
// written as one atomic value; nothing is locked.
inline std::atomic<float> g_Percent{0.0f};   // progress of the current step, 0..1
inline std::atomic<int> g_Step{1};           // 1 gathering, 2 converting and writing
inline std::atomic<bool> g_Finished{false};  // the worker has reached its end
inline std::atomic<bool> g_WantKill{false};  // a cancel was requested
