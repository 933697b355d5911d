// Comment headers past the first 255 bytes (a comment packet over a second
// page whose segment table alone is 255 bytes, or over several pages): the
// report finds and judges them as any other, and a table counts their
// comments. Nothing is written to the files.
#include <optional>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

const std::string kEncoder = "Xiph.Org libVorbis I 20200704 (Reducing Environment)";
const std::string kOther = "Tarnwick test encoder";
const std::string kWarning = "Warning: !!! File can't edit from Vantorel.exe\n";
const std::string kNoRecord = "No ogg-comment or invalid version.\n";

std::string size_line(const std::string& name, const Bytes& b) {
  return "file:" + name + " size: " + std::to_string(b.size()) + " \n";
}

Bytes shaped(std::vector<Bytes> comments, std::optional<std::size_t> page1_segments = std::nullopt) {
  fx_::VorbisShape s;
  s.comment.vendor = kOther;
  s.comment.comments = std::move(comments);
  s.page1_segments = page1_segments;
  return fx_::vorbis_file(s);
}

std::vector<Case> reports() {
  const Bytes encoder = data_file("long_comment.ogg");
  const Bytes far = shaped({fx_::to_bytes(fx_::initial_record())}, 255);
  const Bytes tags = shaped(fx_::many_tags(2000));
  const Bytes picture = shaped({fx_::base64_comment("COVERART", 100000), text_bytes("TITLE=t")});
  const std::string hex = "comment: 03 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n";
  const std::string q = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  const std::string row_head =
      "file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,max_ai_distance,"
      "vendor,other_comments\r\n";
  return {
      {.name = "encoder_file_with_a_comment_of_70000_bytes",
       .args = {"-I", "long.ogg"},
       .files = {file("long.ogg", encoder)},
       .out = size_line("long.ogg", encoder) + "vendor: " + kEncoder + "\n" + kWarning + kNoRecord},
      {.name = "record_after_a_segment_table_of_255_values",
       .args = {"-IH", "far.ogg"},
       .files = {file("far.ogg", far)},
       .out = size_line("far.ogg", far) + "vendor: " + kOther + "\n" + kWarning + hex + q},
      {.name = "table_of_many_tags_and_a_picture",
       .args = {"--table=t.csv", "tags.ogg", "picture.ogg"},
       .files = {file("tags.ogg", tags), file("picture.ogg", picture)},
       .out = size_line("tags.ogg", tags) + kNoRecord + size_line("picture.ogg", picture) + kNoRecord +
              handled({.no_block = 2}),
       .after = {becomes("t.csv", text_bytes(row_head + "tags.ogg,no-block,none,,,,,,,," + kOther + ",2000\r\n" +
                                             "picture.ogg,no-block,none,,,,,,,," + kOther + ",2\r\n"))}},
  };
}
TARNWICK_E2E_SUITE(LargeHeaderReports, reports());

}  // namespace
}  // namespace tarnwick::e2e
