#include "walker/foldersync.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace tarnwick {
namespace {

// Per folder: the requests made so far, how many of them the last completed
// sync covers, and whether a sync is running now.
struct FolderState {
  std::uint64_t requested = 0;
  std::uint64_t covered = 0;
  bool running = false;
  bool last_ok = true;
  platform::Failure last_failure;  // why the last sync failed
  int waiters = 0;
};

std::mutex mu;
std::condition_variable done;
std::map<platform::FileId, FolderState> folders;

}  // namespace

bool sync_folder_shared(const platform::Folder& dir) {
  platform::FileInfo info;
  if (!platform::stat_folder(dir, info)) return platform::sync_folder(dir);
  const platform::FileId folder = info.id;
  std::unique_lock lock(mu);
  FolderState& st = folders[folder];  // map nodes stay put while others are added
  const std::uint64_t ticket = ++st.requested;
  ++st.waiters;
  bool ok = true;
  for (;;) {
    if (st.covered >= ticket) {
      ok = st.last_ok;
      // The sync may have run on another thread: its failure is this one's.
      if (!ok) platform::record_failure(st.last_failure);
      break;
    }
    if (st.running) {
      done.wait(lock);
      continue;
    }
    // Every request made up to now was made after its rename: this sync
    // covers them all.
    st.running = true;
    const std::uint64_t covers = st.requested;
    lock.unlock();
    const bool synced = platform::sync_folder(dir);
    const platform::Failure why = platform::last_failure();
    lock.lock();
    st.running = false;
    st.covered = covers;
    st.last_ok = synced;
    st.last_failure = why;
    done.notify_all();
  }
  if (--st.waiters == 0 && !st.running) folders.erase(folder);
  return ok;
}

}  // namespace tarnwick
