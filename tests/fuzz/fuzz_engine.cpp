// Feeds arbitrary bytes, as a file, to every engine operation that parses one:
// the probe talking and quiet, the in-place patch and both page walker jobs.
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
#include "walker/oggnav.h"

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
      [](tarnwick::Report& rep, const char* name) { (void)tarnwick::probe_file(rep, name, tarnwick::InfoLevel::kInfoHex); },
      [](tarnwick::Report& rep, const char* name) { (void)tarnwick::probe_file(rep, name, tarnwick::InfoLevel::kQuiet); },
      [](tarnwick::Report& rep, const char* name) { (void)tarnwick::patch_record(rep, name, tarnwick::kInitialRecord); },
      [](tarnwick::Report& rep, const char* name) {
        // The survey, and the in-place patch of whatever links it found.
        const tarnwick::Survey found = tarnwick::survey_pages(rep, name, tarnwick::kInitialRecord);
        (void)tarnwick::patch_links(rep, name, found.links, tarnwick::kInitialRecord);
      },
      [](tarnwick::Report& rep, const char* name) {
        std::unique_ptr<tarnwick::Rewrite> rw;
        tarnwick::Survey found;
        if (tarnwick::rewrite_begin(rep, name, tarnwick::kInitialRecord, rw, found) != tarnwick::CopyResult::kWritten)
          return;
        tarnwick::platform::Fd no_lock;
        (void)tarnwick::rewrite_end(rep, *rw, no_lock);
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
