#pragma once

// The export of a plan under its size limit (choices.max_bytes > 0).

#include <string>

#include "engine/ChoicesPlan.h"

namespace flickerloom::detail {

// Picks the highest quality up to the plan's (kMaxQuality for the classic
// one) predicted to fit, writes it beside `file_name` and renames it onto it
// only when it fits; a file that came out larger goes on below it with the
// predictions scaled by what it showed. Failed when no quality fits.
ExportResult RunWithinLimit(const Plan& base, const std::string& file_name, const ProgressVars& pv,
                            int threads, const ExportHooks& hooks);

}  // namespace flickerloom::detail
