// Feeds arbitrary bytes, as a file, to every engine operation that parses one:
// the probe talking and quiet, the survey with the in-place patch, and the
// rebuild beside the survey, whose notes it must share.
// The patch and the walker's jobs change the file, so each operation gets the input
// written afresh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "record/comment.h"
#include "record/report.h"
#include "walker/page_walker.h"

namespace {

namespace fs = std::filesystem;

std::string g_dir;  // private to this process: parallel fuzz jobs never share files
std::string g_file;
std::string g_temp;  // the walker's "<name>~.tmp"

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(g_file.c_str(), "wb"));
  if (!f) return false;
  if (size != 0 && std::fwrite(data, 1, size, f.get()) != size) return false;
  return std::fclose(f.release()) == 0;
}

void remove_files() {
  std::error_code ec;
  fs::remove(g_file, ec);
  fs::remove(g_temp, ec);
}

void remove_dir() {
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_engine: %s\n", what);
  std::abort();
}

// Two walks noted the same of a file.
bool same_notes(const tarnwick::Survey& a, const tarnwick::Survey& b) {
  if (a.end != b.end || a.header_refused != b.header_refused || a.wrong_checksums != b.wrong_checksums ||
      a.told.con != b.told.con || a.links.size() != b.links.size())
    return false;
  for (std::size_t i = 0; i < a.links.size(); ++i) {
    const auto& x = a.links[i];
    const auto& y = b.links[i];
    if (x.page_start != y.page_start || x.record.at != y.record.at || x.record.page_start != y.record.page_start ||
        x.record_straddles != y.record_straddles || x.holds_target != y.holds_target ||
        x.checksum_right != y.checksum_right || x.rebuilt_pages != y.rebuilt_pages || x.dropped != y.dropped)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine reports on standard output; libFuzzer's own reports go to
  // standard error and stay visible.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence stdout");

  // A memory-backed folder where there is one: the rebuild syncs its file to
  // disk, and every run rebuilds.
  std::error_code ec;
  fs::path tmp = "/dev/shm";
  if (!fs::is_directory(tmp, ec)) {
    tmp = fs::temp_directory_path(ec);
    if (ec) fail("no temporary folder");
  }
  std::string pattern = (tmp / "tarnwick-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
  g_dir = pattern;
  g_file = g_dir + "/in.ogg";
  g_temp = g_file + "~.tmp";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every operation writes its report with a log part, as a logged run does.
  using Operation = void (*)(tarnwick::Report&, const char*);
  static constexpr Operation kOperations[] = {
      [](tarnwick::Report& rep, const char* name) {
        (void)tarnwick::probe_file(rep, name, tarnwick::InfoLevel::kInfoHex);
      },
      [](tarnwick::Report& rep, const char* name) {
        (void)tarnwick::probe_file(rep, name, tarnwick::InfoLevel::kQuiet);
      },
      [](tarnwick::Report& rep, const char* name) {
        // The survey, and the in-place patch of whatever links it found.
        const tarnwick::Survey found = tarnwick::survey_pages(rep, name, tarnwick::kInitialRecord);
        (void)tarnwick::patch_links(rep, name, found.links, tarnwick::kInitialRecord);
      },
      [](tarnwick::Report& rep, const char* name) {
        // The rebuild notes what the survey notes, and stops where it stops,
        // so that a dry run tells what the run does; its copy holds the
        // target where it says.
        const tarnwick::Survey surveyed = tarnwick::survey_pages(rep, name, tarnwick::kInitialRecord);
        std::unique_ptr<tarnwick::Rewrite> rw;
        tarnwick::Survey found;
        const auto copied = tarnwick::rewrite_begin(rep, name, tarnwick::kInitialRecord, rw, found);
        if (copied == tarnwick::CopyResult::kWritten || copied == tarnwick::CopyResult::kStopped) {
          if (!same_notes(surveyed, found)) fail("the rebuild's notes are not the survey's");
        }
        if (copied != tarnwick::CopyResult::kWritten) return;
        tarnwick::platform::Fd no_lock;
        if (tarnwick::rewrite_end(rep, *rw, no_lock) == tarnwick::CommitResult::kReplaced && !rw->records.empty() &&
            !tarnwick::links_hold(name, rw->records, tarnwick::kInitialRecord))
          fail("a rebuilt copy does not hold the target where it says");
      },
  };
  for (Operation op : kOperations) {
    if (!write_input(data, size)) fail("cannot write the input file");
    tarnwick::Report rep;
    rep.log_open = true;
    op(rep, g_file.c_str());
  }
  remove_files();
  return 0;
}
