// The program's fixed texts, the fixture files the cases share, and the bytes
// a corrected file must hold.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ogg_builder.h"
#include "runner.h"

namespace tarnwick::e2e {

using fixtures::RecordBytes;

// ---- texts ------------------------------------------------------------------

extern const std::string kBanner;
extern const std::string kHelp;    // banner and help text, as "-h" shows them
extern const std::string kUsage;   // a call without arguments
extern const std::string kWrong;   // after a refused argument
extern const std::string kPrompt;  // deletion confirmation, no line end
extern const std::string kHexError;
extern const std::string kHexDigitError;
extern const std::string kVersion;  // what --version prints
extern const std::string kNoInput;
extern const std::string kConflict;
extern const std::string kDeleted;
extern const std::string kCompleted;
extern const std::string kKeptAsGiven;  // a file that holds the record to be written
extern const std::string kCantCorrect;
extern const std::string kCorrectError;
extern const std::string kInUse;  // a file another run holds
// Six values that are read but make no record.
extern const std::string kNotFinite;
extern const std::string kMinAboveMax;
extern const std::string kPastSix;       // a seventh value
extern const std::string kNegativeType;  // a sound type with a minus sign
// The line after a message that reports a failed call: why it failed.
extern const std::string kMissing;   // "  reason: no such file or folder\n"
extern const std::string kNoAccess;  // "  reason: no permission\n"
extern const std::string kIsFolder;  // "  reason: is a folder\n"

// What a dry run tells it would do with a file.
extern const std::string kWouldRebuild;
extern const std::string kWouldPatch;
extern const std::string kWouldDelete;
extern const std::string kWouldLeave;
extern const std::string kWouldFail;

// The unknown-command report for `arg`, without what the driver adds.
std::string unknown(const std::string& arg);

// What a correction says of a page whose stored checksum it found wrong:
// one it wrote anyway (the page of the record) and made right, and one it
// left as it was.
std::string damage_line(std::size_t offset);
std::string left_line(std::size_t offset);

// The files of a run counted as the line it ends with counts them: what was
// done to them, and what the files the run left are, each once under the
// first that applies of not readable, not Ogg, damaged, without a block, not
// legal, good. A deleted file is counted as deleted only.
struct Tally {
  int written = 0;
  int deleted = 0;
  int failed = 0;
  int good = 0;
  int not_legal = 0;
  int no_block = 0;
  int not_ogg = 0;
  int damaged = 0;
  int unreadable = 0;
};
// The line a run of more than one file ends with (not a check), on the
// console and in the log; a dry run's says what would be.
std::string handled(const Tally& t);
std::string would_handle(const Tally& t);

// Replaces "{F}" by a file name and "{N}" by a size.
std::string named(std::string text, const std::string& name, std::size_t size = 0);

// ---- fixture files ----------------------------------------------------------

// One file as the cases use it. Texts hold "{F}" for the name the probe is
// given and "{N}" for the size.
struct Fixture {
  bool exists = true;
  Bytes bytes;
  std::string con;       // probe report at info level 0, console
  std::string log;       // the same report in the log
  std::string good_con;  // report of the file once corrected to the initial record
  std::string good_log;
  // The line a rebuild that replaced the file adds after its result: the
  // comments it dropped; empty when it dropped none.
  std::string removed;
  Bytes corrected;  // the file once corrected to the initial record
};

// Keys: "no_block_tagged", "no_block_reference_vendor", "not_legal_quality0", "good_other_vendor",
// "not_legal_reference_vendor", "good_reference_vendor" by probe status; "missing" (missing), "too_small" (too small),
// "not_ogg" (not Ogg), "no_comment_header" (Ogg without a comment header, one page with a wrong checksum).
const Fixture& fx(std::string_view key);

// What a dry run says before a rebuild of the fixture `key`: the rebuild,
// and the comments it would remove.
std::string would_rebuild(std::string_view key);

// The file as it would have been made with exactly this record as its one
// comment; status keys "no_block_tagged" to "good_reference_vendor" only.
Bytes with_record(std::string_view key, const RecordBytes& rec);

using fixtures::pages_sound;
using fixtures::rebuilt;

// Shorthands: a fixture placed at `path`; its reports for the name the probe
// is given.
Entry ogg(const std::string& path, std::string_view key);
std::string con(std::string_view key, const std::string& name);
std::string log_of(std::string_view key, const std::string& name);
std::string good_con(std::string_view key, const std::string& name);
std::string good_log(std::string_view key, const std::string& name);

// The record as 48 upper-case hexadecimal digits, in file order.
std::string hex_of(const RecordBytes& rec);

// The file with one byte of page `page`'s body changed, its checksum left as it was.
Bytes flipped(const Bytes& file, std::size_t page);

// A committed encoder file from tests/data.
Bytes data_file(const std::string& name);

Bytes text_bytes(std::string_view s);

// ---- a folder of every kind -------------------------------------------------

// The file cut `n` bytes short of its end.
Bytes cut_short(Bytes b, std::size_t n);
// A chained file: the not-legal fixture "not_legal_quality0", then a link holding `second`.
Bytes chain_with(std::vector<Bytes> second);
// Every kind of file the tests build, by name in one folder: the fixtures,
// one corrected, cut short, damaged in its sound or on its record's page,
// chained files, and real encoder files.
std::map<std::string, Bytes> every_kind();
// The folder `root` made anew holding `files`, and the .ogg files it holds.
void put_tree(const std::filesystem::path& root, const std::map<std::string, Bytes>& files);
std::map<std::string, Bytes> read_tree(const std::filesystem::path& root);

}  // namespace tarnwick::e2e
