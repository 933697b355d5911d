// Makes renames into a folder durable. Files handled side by side often share
// a folder: one folder sync that starts after a file's rename covers that
// rename, so callers that arrive while a sync of the same folder is running
// wait for the next one, which serves all of them at once. A folder is known
// by its identity, not its path, which may change while the run goes on.
#pragma once

#include "platform/platform.h"

namespace tarnwick {

// Returns once a sync of the folder open in `dir` that began after this call
// has completed; false when that sync failed, with its failure recorded for
// the calling thread (platform::last_failure), whichever thread ran it.
bool sync_folder_shared(const platform::Folder& dir);

}  // namespace tarnwick
