// Makes renames into a folder durable. Files handled side by side often share
// a folder: one folder sync that starts after a file's rename covers that
// rename, so callers that arrive while a sync of the same folder is running
// wait for the next one, which serves all of them at once.
#pragma once

#include <string>

namespace tarnwick {

// Returns once a sync of `folder` that began after this call has completed;
// false when that sync failed, with its failure recorded for the calling
// thread (platform::last_failure), whichever thread ran it.
bool sync_folder_shared(const std::string& folder);

}  // namespace tarnwick
