// Two lines that explain a file's outcome: the comments a rebuild removed
// ("Removed comments: ..." after the line that ends the file's handling), and
// why a correcting run with a record of its own keeps a legal block.
#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

const std::string kKept = "Block already legal, kept; -Y writes the given one.\n";

std::string removed(const std::string& names) { return "Removed comments: " + names + "\n"; }

// The probe's report at info level 0 of a file without a record.
std::string no_record(const std::string& name, const Bytes& b) {
  return "file:" + name + " size: " + std::to_string(b.size()) + " \nNo ogg-comment or invalid version.\n";
}

fx_::VorbisShape tagged(std::vector<std::string> comments, std::uint32_t serial = fx_::kSerial) {
  fx_::VorbisShape s;
  s.serial = serial;
  s.comment.vendor = "Tarnwick test encoder";
  for (const std::string& c : comments) s.comment.comments.push_back(text_bytes(c));
  return s;
}

// A file rebuilt with -C: its report, the result line and then `tail`, on
// the console and in the log.
Case rebuilt_case(std::string name, const Bytes& b, const std::string& tail) {
  const std::string out = no_record("a.ogg", b) + kCompleted + tail;
  return {.name = std::move(name),
          .args = {"-C", "-lrun.log", "a.ogg"},
          .files = {file("a.ogg", b)},
          .out = out,
          .log = "run.log",
          .log_body = out,
          .after = {becomes("a.ogg", rebuilt(b, fx_::initial_record()))}};
}

std::vector<Case> removed_cases() {
  std::vector<Case> v;
  v.push_back(rebuilt_case("title_and_artist", fx_::vorbis_file(tagged({"TITLE=Tone", "ARTIST=Someone"})),
                           removed("TITLE, ARTIST")));
  v.push_back(rebuilt_case("encoder_tags", data_file("tone_tagged.ogg"), removed("COMMENT, title, artist")));
  // Every link of a chained file, in file order; its blocks are not named.
  const Bytes chain = fx_::concat({fx_::vorbis_file(tagged({"TITLE=one"}, 111)),
                                   fx_::vorbis_file(tagged({"ARTIST=two", std::string(24, 'b'), "ALBUM=x"}, 222))});
  v.push_back(rebuilt_case("chained", chain, removed("TITLE, ARTIST, ALBUM")));
  // Two blocks are no record: the rebuild drops blocks only, and says nothing of them.
  const auto other = fx_::to_bytes(fx_::make_record(7, 1, 24, 1, 0, 24));
  fx_::VorbisShape blocks = tagged({});
  blocks.comment.comments = {other, other};
  v.push_back(rebuilt_case("blocks_only", fx_::vorbis_file(blocks), ""));

  // A rebuild that did not replace the file removed nothing.
  const Bytes titled = fx_::vorbis_file(tagged({"TITLE=Tone"}));
  v.push_back({.name = "rebuild_fails",
               .args = {"-C", "-lrun.log", "a.ogg"},
               .files = {file("a.ogg", titled), dir("a.ogg~.tmp")},
               .out = no_record("a.ogg", titled) + "!!! Error opening new_file: a.ogg~.tmp\n" + kIsFolder + kCantCorrect,
               .status = 1,
               .log = "run.log",
               .log_body = no_record("a.ogg", titled) + kCantCorrect});

  // Files of a folder handled several at once: each report has its own line.
  Case folder{.name = "folder_at_once",
              .args = {"-j4", "-C", "-F", "-lrun.log"},
              .log = "run.log",
              .blocks = true};
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"a.ogg", titled},
      {"b.ogg", fx_::vorbis_file(tagged({"ARTIST=b", "GENRE=c"}))},
      {"c.ogg", fx("no_block_reference_vendor").bytes},
      {"d.ogg", data_file("tone_tagged.ogg")},
      {"e.ogg", fx_::vorbis_file(tagged({"DATE=2020"}))},
  };
  const std::vector<std::string> lines = {removed("TITLE"), removed("ARTIST, GENRE"), "",
                                          removed("COMMENT, title, artist"), removed("DATE")};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [rel, b] = files[i];
    folder.files.push_back(file("x/" + rel, b));
    const std::string block = no_record("{D}{S}x{S}" + rel, b) + kCompleted + lines[i];
    folder.out += block;
    folder.log_body += block;
    folder.after.push_back(becomes("x/" + rel, rebuilt(b, fx_::initial_record())));
  }
  folder.out += handled({.written = 5, .good = 5});
  folder.log_body += handled({.written = 5, .good = 5});
  v.push_back(folder);
  return v;
}
TARNWICK_E2E_SUITE(RemovedComments, removed_cases());

// A legal block kept by a run whose record comes from the arguments: the line
// when the block differs from that record, and only without -Y and -D.
std::vector<Case> kept_cases() {
  // The initial record as six values and as hex; the file's own record.
  const std::string initial_six = "-C3;1;24;1;134217856;24";
  const std::string initial_hex = "-CH" + hex_of(fx_::initial_record());
  const std::string own_six = "-C3;2;30;0.5;536887296;12";
  const std::string own_hex = "-CH" + hex_of(fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12));
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string tail;  // after the report
    bool corrected = false, deleted = false;
  };
  const Row rows[] = {
      {"six_values_differ", {initial_six}, kKept},
      {"hex_differs", {initial_hex}, kKept},
      {"long_six_values_differ", {"--correct=3;1;24;1;134217856;24"}, kKept},
      {"six_values_equal", {own_six}, ""},
      {"hex_equal", {own_hex}, ""},
      {"plain_correct", {"-C"}, ""},
      {"always", {initial_six, "-Y"}, good_con("good_reference_vendor", "a.ogg") + kCompleted, true},
      {"delete", {initial_hex, "-D"}, kDeleted, false, true},
  };
  std::vector<Case> v;
  for (const Row& r : rows) {
    Case c{.name = r.name, .args = r.options, .files = {ogg("a.ogg", "good_reference_vendor")}, .log = "run.log"};
    c.args.insert(c.args.end(), {"-lrun.log", "a.ogg"});
    c.out = con("good_reference_vendor", "a.ogg") + r.tail;
    c.log_body = log_of("good_reference_vendor", "a.ogg") + r.tail;
    if (r.corrected) {
      c.log_body = log_of("good_reference_vendor", "a.ogg") + good_log("good_reference_vendor", "a.ogg") + kCompleted;
      c.after = {becomes("a.ogg", fx("good_reference_vendor").corrected)};
    }
    if (r.deleted) {
      c.input = "y\n";
      c.out = kPrompt + c.out;
      c.after = {deleted("a.ogg")};
    }
    v.push_back(c);
  }
  return v;
}
TARNWICK_E2E_SUITE(KeptBlock, kept_cases());

}  // namespace
}  // namespace tarnwick::e2e
