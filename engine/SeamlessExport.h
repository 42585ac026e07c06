#pragma once

// The export of --seamless: the loop search (LoopFinder.h) chooses the end
// of the range for the choices' start, and the export writes that range,
// with the bytes of the export given the found end.
//
// Both run at once where they can, since reading the search's frames first
// left every processor but the decoder's idle for a tenth to a third of the
// export's time: played forward, the GIF's first frames are those from the
// start whatever end is chosen, so the export's road starts at once on the
// most frames the search may choose (up to LoopFurthestEnd), and its writer
// takes the encoded frames into memory until the search settles the end
// (PendingEnd, ExportPipeline.h); then the file is created, the frames
// before the end are written and the road ends there. The search reads on
// a reader of its own (ChoicesSource::open_reader), so that each decoder
// runs forward. The file is created only once the loop is found, as when
// the search ran first: a cancel or a failed search leaves no file and the
// old one as it was.
//
// The search runs first, then the export, where the GIF's first frames
// depend on the end (backwards, the range's last frame comes first), under
// a size limit (its samples are spread over the whole range), for a search
// without a fixed start, and when no other reader can be opened.
//
// Qt-free and FFmpeg-free, like the rest of the engine.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/ExportChoices.h"
#include "engine/ExportCore.h"
#include "engine/LoopFinder.h"

namespace flickerloom {

struct SeamlessResult {
  // The search's result: Done with the loop written as loops.front(), else
  // Cancelled or Failed (error_text) with no file written.
  LoopResult search;
  // The export's, once a loop was found; else of the search's status, with
  // nothing written.
  ExportResult written;
};

// The range of `choices` from its start to the end of the best loop of
// `search` (SeamlessSearchFor of the same choices; choices.end_ms is not
// read), exported as RunChoicesExport does, into file_name. `found` runs
// once with the loop, before the file is created (on any thread; the bar's
// progress is then back at step 1). Progress: step kLoopSearchStep with the
// search's percent while the export waits for it, then the export's steps;
// one cancel ends both; `finished` is set at the very end. threads as
// RunChoicesExport's; hooks.source_done runs once neither needs the source.
SeamlessResult RunSeamlessExport(const ChoicesSource& source, const ExportChoices& choices,
                                 const LoopSearch& search, const std::string& file_name,
                                 const ProgressVars& progress, int threads,
                                 const ExportHooks& hooks = {},
                                 const std::function<void(const LoopCandidate&)>& found = {});

namespace detail {
// The same with the bytes of frames the search may keep for the export
// given (-1: what the run's budget leaves beside the export), for its tests.
SeamlessResult RunSeamlessExport(const ChoicesSource& source, const ExportChoices& choices,
                                 const LoopSearch& search, const std::string& file_name,
                                 const ProgressVars& progress, int threads,
                                 const ExportHooks& hooks,
                                 const std::function<void(const LoopCandidate&)>& found,
                                 int64_t hand_off_bytes);
}  // namespace detail

}  // namespace flickerloom
