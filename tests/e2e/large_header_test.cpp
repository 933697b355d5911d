// Comment headers past the first 255 bytes (a comment packet over a second
// page whose segment table alone is 255 bytes, or over several pages): the
// report finds and judges them as any other, and a table counts their
// comments; a correction rebuilds them over as few pages as they need, in
// every link, tells what it removes before and after, and tells each damaged
// page, leaving the ones it does not write as they are.
#include <optional>
#include <string>
#include <vector>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

// The vendor text expected from long_comment.ogg. A correction keeps it: the table row of the
// encoder file still names it after the record is put in.
const std::string kEncoder = "Xiph.Org libVorbis I 20200704 (Reducing Environment)";
const std::string kOther = "Tarnwick test encoder";
// Both -I reports expect this line straight after the vendor line, with kEncoder and with kOther
// alike.
const std::string kWarning = "Warning: !!! File can't edit from Vantorel.exe\n";
const std::string kNoRecord = "No ogg-comment or invalid version.\n";

// The size is that of the bytes passed in. The cases that correct a file pass its bytes from
// before the run, since the line reports the file as found. The space before the line break
// belongs to the expected text.
std::string size_line(const std::string& name, const Bytes& b) {
  return "file:" + name + " size: " + std::to_string(b.size()) + " \n";
}

// Every file built here carries kOther as its vendor, which the expected vendor lines and table
// cells rely on. Without page1_segments the layout is left to vorbis_file.
Bytes shaped(std::vector<Bytes> comments, std::optional<std::size_t> page1_segments = std::nullopt) {
  fx_::VorbisShape s;
  s.comment.vendor = kOther;
  s.comment.comments = std::move(comments);
  s.page1_segments = page1_segments;
  return fx_::vorbis_file(s);
}

std::vector<Case> reports() {
  const Bytes encoder = data_file("long_comment.ogg");
  // An Ogg page header is 27 fixed bytes plus one byte per segment, and 255 segments is the most a
  // page can have. The content of such a page therefore starts 27 + 255 = 282 bytes in, so a
  // reader that looks only at the first 255 bytes of the page never reaches the record.
  const Bytes far = shaped({fx_::to_bytes(fx_::initial_record())}, 255);
  const Bytes tags = shaped(fx_::many_tags(2000));
  const Bytes picture = shaped({fx_::base64_comment("COVERART", 100000), text_bytes("TITLE=t")});
  // The -IH case expects the same record twice, as 24 bytes in hex here and as readable values in
  // q. If initial_record() changes, both lines have to change with it.
  const std::string hex = "comment: 03 00 00 00 00 00 80 3F 00 00 C0 41 00 00 80 3F 80 00 00 08 00 00 C0 41\n";
  const std::string q = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  // Twelve columns. A file without a record leaves the seven from quality to max_ai_distance
  // empty, hence the eight commas between "none" and the vendor in the rows below. The last column
  // counts comments: 2000 for the tags, 2 for COVERART and TITLE.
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

// Expected only where a file is really written; the dry runs expect "Would rebuild the comment
// header." in its place.
const std::string kCompleted = "Correct ogg-comment completed.\n";

// The expected bytes come from the fixtures' own rebuild, not from a run of the program, so the
// two are checked against each other.
Bytes rebuilt_of(const Bytes& b) { return fx_::rebuilt(b, fx_::initial_record()); }

// The names of the tags of many_tags(n), as the lines list them.
std::string tag_names(std::size_t n) {
  std::string names;
  // The separator goes before every name but the first: n = 3 gives "NAME0, NAME1, NAME2", and n =
  // 0 gives an empty text.
  for (std::size_t i = 0; i < n; ++i) names += (i ? ", NAME" : "NAME") + std::to_string(i);
  return names;
}

// The file with page `page`'s checksum made wrong.
Bytes wrong_checksum(Bytes b, std::size_t page) {
  // Bytes 22 to 25 of an Ogg page header hold its checksum. Flipping one bit there leaves the
  // page's content, its length and every offset as they were. Pages count from 0, and at() throws
  // if the file has no such page.
  b[fx_::split_pages(b).at(page).offset + 22] ^= 0x01;
  return b;
}

std::vector<Case> corrections() {
  const Bytes encoder = data_file("long_comment.ogg");
  // In base64 786432 bytes become 786432 / 3 * 4 = 1048576 characters. A page holds at most 255 *
  // 255 = 65025 bytes of content, so this header needs at least 17 pages.
  const Bytes picture = shaped({fx_::base64_comment("COVERART", 786432), text_bytes("TITLE=t")});
  const Bytes tags = shaped(fx_::many_tags(2000));
  // A chained file: a record that is not legal, then the encoder file.
  const Bytes chain = fx_::concat({fx("not_legal_quality0").bytes, encoder});
  // A record that runs from page 1 into page 2: only a rebuild writes it.
  fx_::VorbisShape across;
  // The length is chosen to split the record. Before it the comment packet has 7 bytes of type and
  // signature, 4 of vendor length, 64991 of vendor, 4 of comment count and 4 of comment length:
  // 65010 in all. A full page holds 65025, so 15 of the record's 24 bytes end page 1 and the other
  // 9 open page 2. A change to the vendor's length moves that split.
  across.comment.vendor = std::string(64991, 'v');
  across.comment.comments = {fx_::to_bytes(fx_::make_record(0, 1, 24, 1, 0x08000080, 24))};
  const Bytes across_file = fx_::vorbis_file(across);
  // The shape is reused, so across_file has to be built before this line replaces the record. Both
  // records have the same length, so the two files differ in the record and the checksums that
  // cover it, not in layout. It is the only comment, so these cases expect no "Removed comments"
  // line.
  across.comment.comments = {fx_::to_bytes(fx_::initial_record())};
  const Bytes across_target = fx_::vorbis_file(across);
  // Damage on the header's second page, which the rebuild lays out anew, and
  // on an audio page after it, which it renumbers and leaves wrong.
  fx_::VorbisShape two;
  two.comment.vendor = kOther;
  // At 70000 bytes the comment is longer than the 65025 a page can hold, which forces the header
  // onto a second page.
  two.comment.comments = {fx_::long_comment("COMMENT", 70000)};
  two.audio_pages = 3;
  const Bytes two_pages = fx_::vorbis_file(two);
  // Taken from the undamaged file, yet valid for both damaged ones, because wrong_checksum moves
  // nothing. Page 0 is the first header, 1 and 2 hold the long header, and audio starts at 3.
  const auto pages = fx_::split_pages(two_pages);
  const Bytes header_damaged = wrong_checksum(two_pages, 2);
  const Bytes audio_damaged = wrong_checksum(two_pages, 4);
  // Without the long comment the header fits on one page, so each audio page moves down by one:
  // the damaged page 4 is page 3 here, at a smaller offset.
  const auto after_audio = fx_::split_pages(rebuilt_of(audio_damaged));
  const std::string q0 =
      "Warning! Not legal ogg-comment !!!\nQ: 0 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  const std::string q3 = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
  const std::string row_head =
      "file,verdict,action,quality,min_distance,max_distance,base_volume,sound_type,sound_type_name,max_ai_distance,"
      "vendor,other_comments\r\n";
  // The cells describe the record as the correction leaves it, not as found. The dry run's row has
  // them too, with 0 other comments, although its file stays untouched.
  const std::string cells = "3,1,24,1,0x08000080,World ambient,24,";
  // The expected text keeps one order: the file as found, then any damaged page, then what was or
  // would be done, then the removed comments. Dry runs list their sound file under keeps_time, as
  // nothing may write it. The --check case starts from bytes already rebuilt, so it does not
  // depend on another case having run.
  return {
      {.name = "encoder_file_rebuilt",
       .args = {"-C", "long.ogg"},
       .files = {file("long.ogg", encoder)},
       .out = size_line("long.ogg", encoder) + kNoRecord + kCompleted + "Removed comments: COMMENT\n",
       .after = {becomes("long.ogg", rebuilt_of(encoder))}},
      {.name = "encoder_file_dry_run",
       .args = {"-C", "--dry-run", "--table=t.csv", "long.ogg"},
       .files = {file("long.ogg", encoder)},
       .out = size_line("long.ogg", encoder) + kNoRecord +
              "Would rebuild the comment header.\nWould remove comments: COMMENT\n",
       .after = {becomes("t.csv", text_bytes(row_head + "long.ogg,good,rebuilt," + cells + kEncoder + ",0\r\n"))},
       .keeps_time = {"long.ogg"}},
      {.name = "picture_of_1_MB_rebuilt",
       .args = {"-C", "-lrun.log", "picture.ogg"},
       .files = {file("picture.ogg", picture)},
       .out = size_line("picture.ogg", picture) + kNoRecord + kCompleted + "Removed comments: COVERART, TITLE\n",
       .log = "run.log",
       .log_body = size_line("picture.ogg", picture) + kNoRecord + kCompleted + "Removed comments: COVERART, TITLE\n",
       .after = {becomes("picture.ogg", rebuilt_of(picture))}},
      {.name = "many_tags_named_before_and_after",
       .args = {"-C", "--dry-run", "tags.ogg"},
       .files = {file("tags.ogg", tags)},
       .out = size_line("tags.ogg", tags) + kNoRecord +
              "Would rebuild the comment header.\nWould remove comments: " + tag_names(2000) + "\n",
       .keeps_time = {"tags.ogg"}},
      {.name = "many_tags_rebuilt",
       .args = {"-C", "tags.ogg"},
       .files = {file("tags.ogg", tags)},
       .out = size_line("tags.ogg", tags) + kNoRecord + kCompleted + "Removed comments: " + tag_names(2000) + "\n",
       .after = {becomes("tags.ogg", rebuilt_of(tags))}},
      {.name = "chained_second_link_over_pages_dry_run",
       .args = {"-C", "--dry-run", "chain.ogg"},
       .files = {file("chain.ogg", chain)},
       .out = named(fx("not_legal_quality0").con, "chain.ogg", chain.size()) +
              "Would rebuild the comment header.\nWould remove comments: COMMENT\n",
       .keeps_time = {"chain.ogg"}},
      {.name = "chained_second_link_over_pages_rebuilt",
       .args = {"-C", "chain.ogg"},
       .files = {file("chain.ogg", chain)},
       .out =
           named(fx("not_legal_quality0").con, "chain.ogg", chain.size()) + kCompleted + "Removed comments: COMMENT\n",
       .after = {becomes("chain.ogg", rebuilt_of(chain))}},
      {.name = "record_across_two_pages_rebuilt",
       .args = {"-C", "across.ogg"},
       .files = {file("across.ogg", across_file)},
       .out = size_line("across.ogg", across_file) + q0 + kCompleted,
       .after = {becomes("across.ogg", across_target)}},
      {.name = "record_across_two_pages_dry_run",
       .args = {"-C", "--dry-run", "across.ogg"},
       .files = {file("across.ogg", across_file)},
       .out = size_line("across.ogg", across_file) + q0 + "Would rebuild the comment header.\n",
       .keeps_time = {"across.ogg"}},
      {.name = "record_across_two_pages_already_the_target",
       .args = {"-C", "-Y", "across.ogg"},
       .files = {file("across.ogg", across_target)},
       .out = size_line("across.ogg", across_target) + q3 + "Block already as given, kept.\n",
       .keeps_time = {"across.ogg"}},
      {.name = "damaged_header_page_laid_out_anew",
       .args = {"-C", "--table=t.csv", "two.ogg"},
       .files = {file("two.ogg", header_damaged)},
       .out = size_line("two.ogg", header_damaged) + kNoRecord + damage_line(pages[2].offset) + kCompleted +
              "Removed comments: COMMENT\n",
       .after = {becomes("two.ogg", rebuilt_of(header_damaged)),
                 becomes("t.csv", text_bytes(row_head + "two.ogg,damaged,rebuilt," + cells + kOther + ",0\r\n"))}},
      {.name = "damaged_header_page_dry_run",
       .args = {"-C", "--dry-run", "two.ogg"},
       .files = {file("two.ogg", header_damaged)},
       .out = size_line("two.ogg", header_damaged) + kNoRecord + "!!! --- page at offset " +
              std::to_string(pages[2].offset) + " has a wrong checksum.\n" +
              "Would rebuild the comment header.\nWould remove comments: COMMENT\n",
       .keeps_time = {"two.ogg"}},
      {.name = "damaged_audio_page_renumbered_and_left",
       .args = {"-C", "two.ogg"},
       .files = {file("two.ogg", audio_damaged)},
       .out = size_line("two.ogg", audio_damaged) + kNoRecord + left_line(pages[4].offset) + kCompleted +
              "Removed comments: COMMENT\n",
       .after = {becomes("two.ogg", rebuilt_of(audio_damaged))}},
      // Afterwards --check still finds that page, where it now lies.
      {.name = "damaged_audio_page_found_by_check_afterwards",
       .args = {"--check", "two.ogg"},
       .files = {file("two.ogg", rebuilt_of(audio_damaged))},
       .out = size_line("two.ogg", rebuilt_of(audio_damaged)) + q3 + "!!! --- page at offset " +
              std::to_string(after_audio[3].offset) + " has a wrong checksum.\n" +
              "Checked 1 file: 0 good, 0 not legal, 0 without a block, 0 not Ogg, 1 damaged, 0 not readable.\n",
       .status = 1},
  };
}
TARNWICK_E2E_SUITE(LargeHeaderCorrections, corrections());

}  // namespace
}  // namespace tarnwick::e2e
