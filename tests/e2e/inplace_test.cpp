// The in-place path: page checksums found wrong are told as possible damage
// and left as they are, but for the record's own page, which the patch
// writes; a file that already holds the target record is not written at all;
// every link of a chained file gets the record, or the file is rebuilt when a
// link holds no record of its own.
#include <algorithm>
#include <stdexcept>

#include "expect.h"
#include "runner.h"

namespace tarnwick::e2e {
namespace {

namespace fx_ = tarnwick::fixtures;

const std::string kName = "a.ogg";

// The file with every page's checksum made right, as the fixture builder computes it.
Bytes with_right_checksums(Bytes file) {
  for (const auto& pg : fx_::split_pages(file))
    for (std::size_t i = 0; i < 4; ++i) file[pg.offset + 22 + i] = static_cast<std::uint8_t>(pg.computed_crc >> (8 * i));
  return file;
}

// One link of a chained file: its own serial, another vendor's record.
fx_::VorbisShape link_shape(std::uint32_t serial, const RecordBytes& rec) {
  fx_::VorbisShape s;
  s.serial = serial;
  s.channels = static_cast<std::uint8_t>(1 + serial % 2);
  s.comment.vendor = "Tarnwick test encoder";
  s.comment.comments = {fx_::to_bytes(rec)};
  return s;
}

const RecordBytes kNotLegal = fx_::make_record(0, 1, 24, 1, 0x08000080, 24);

// A chained file of `n` links, each holding `rec`.
Bytes chain_of(std::size_t n, const RecordBytes& rec) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    const Bytes link = fx_::vorbis_file(link_shape(static_cast<std::uint32_t>(0x100 + i), rec));
    out.insert(out.end(), link.begin(), link.end());
  }
  return out;
}

// What the probe of status 3 says of `file` (another vendor's record of
// quality 0), and what it says once the record is the initial one.
std::string before(const Bytes& file) { return named(fx("not_legal_quality0").con, kName, file.size()); }
std::string before_log(const Bytes& file) { return named(fx("not_legal_quality0").log, kName, file.size()); }
std::string after(const Bytes& file) { return named(fx("not_legal_quality0").good_con, kName, file.size()); }
std::string after_log(const Bytes& file) { return named(fx("not_legal_quality0").good_log, kName, file.size()); }

// A file patched in place: the probe's report, what the repair told, the
// fresh probe's report, "completed".
Case patched(std::string name, const Bytes& input, const std::string& told, const Bytes& result) {
  return {.name = std::move(name),
          .args = {"-lrun.log", "-C", kName},
          .files = {file(kName, input)},
          .out = before(input) + told + after(input) + kCompleted,
          .log = "run.log",
          .log_body = before_log(input) + told + after_log(input) + kCompleted,
          .after = {becomes(kName, result)}};
}

std::vector<Case> damage() {
  const Bytes not_legal = fx("not_legal_quality0").bytes;
  const auto pages = fx_::split_pages(not_legal);
  const std::size_t last = pages.size() - 1;
  const Bytes one = flipped(not_legal, last);
  const Bytes two = flipped(flipped(not_legal, 2), last);
  // The corrected file keeps the changed bytes under their wrong checksums.
  const Bytes one_fixed = flipped(fx("not_legal_quality0").corrected, last);
  const Bytes two_fixed = flipped(flipped(fx("not_legal_quality0").corrected, 2), last);

  // A file cut short just after its record: the record's page cannot be
  // read whole, so neither the patch nor a rebuild can write it.
  fx_::VorbisShape cut_shape = link_shape(7, kNotLegal);
  cut_shape.comment.vendor = std::string(125, 'v');
  const Bytes whole = fx_::vorbis_file(cut_shape);
  const Bytes record = fx_::to_bytes(kNotLegal);
  const auto rec_at = static_cast<std::size_t>(std::search(whole.begin(), whole.end(), record.begin(), record.end()) -
                                               whole.begin());
  if (rec_at + 24 != 255) throw std::logic_error("the cut file's record must end at byte 255");
  const Bytes cut(whole.begin(), whole.begin() + 255);
  Case alone{.name = "record_in_a_page_cut_short_left_alone",
             .args = {"-lrun.log", "-C", kName},
             .files = {file(kName, cut)},
             .out = before(cut) + "!!! --- Error reading page content\n" + kCantCorrect,
             .status = 1,
             .log = "run.log",
             .log_body = before_log(cut) + kCantCorrect,
             .keeps_time = {kName}};

  // A comment page whose lacing ends inside the record: the bytes after it
  // are the next page's header, which a record written there would
  // overwrite. The probe finds no record within the packet as laced, and the
  // rebuild refuses a comment list that runs past its packet.
  auto split = fx_::vorbis_pages(link_shape(9, kNotLegal));
  const Bytes comment = fx_::comment_packet(link_shape(9, kNotLegal).comment);
  // Its last field and the framing byte go to the next page.
  const std::size_t keep = comment.size() - 5;
  fx_::PageShape rest = split[1];
  split[1].segments = {static_cast<std::uint8_t>(keep)};
  split[1].body.resize(keep);
  rest.segments.front() = static_cast<std::uint8_t>(comment.size() - keep);
  rest.body.erase(rest.body.begin(), rest.body.begin() + static_cast<std::ptrdiff_t>(keep));
  split.insert(split.begin() + 2, rest);
  const Bytes torn = fx_::render(split);
  Case refused{.name = "record_across_a_page_header_left_alone",
               .args = {"-C", kName},
               .files = {file(kName, torn)},
               .out = "file:a.ogg size: " + std::to_string(torn.size()) +
                      " \nNo ogg-comment or invalid version.\n!!! --- Error set segment_table \n" + kCantCorrect,
               .status = 1,
               .keeps_time = {kName}};

  return {
      refused,
      patched("flipped_byte_in_audio_page", one, left_line(pages[last].offset), one_fixed),
      // The record's own page is written anyway: with its right checksum now,
      // over bytes that may be damaged, as the line says.
      patched("flipped_byte_in_the_record_page", flipped(not_legal, 1), damage_line(pages[1].offset),
              with_right_checksums(flipped(fx("not_legal_quality0").corrected, 1))),
      patched("two_damaged_pages", two, left_line(pages[2].offset) + left_line(pages[last].offset), two_fixed),
      alone,
  };
}
TARNWICK_E2E_SUITE(InPlaceDamage, damage());

// Correct-always on a file that already holds the target: nothing written,
// and the report says why.
std::vector<Case> unchanged() {
  std::vector<Case> v;
  const Bytes chain = chain_of(3, fx_::initial_record());
  for (const auto& [name, input] : std::vector<std::pair<std::string, Bytes>>{
           {"good_other_vendor_holding_target", fx("good_other_vendor").corrected},
           {"good_reference_vendor_holding_target", fx("good_reference_vendor").corrected},
           {"chain_holding_target", chain}}) {
    v.push_back({.name = name,
                 .args = {"-C", "-Y", kName},
                 .files = {file(kName, input)},
                 .out = after(input) + kKeptAsGiven,
                 .keeps_time = {kName}});
  }
  // A custom target the file already holds, given in hexadecimal.
  const auto talk = fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12);
  v.push_back({.name = "good_reference_vendor_holding_hex_target",
               .args = {"-Y", "-CH" + hex_of(talk), kName},
               .files = {file(kName, fx("good_reference_vendor").bytes)},
               .out = con("good_reference_vendor", kName) + kKeptAsGiven,
               .keeps_time = {kName}});
  return v;
}
TARNWICK_E2E_SUITE(InPlaceUnchanged, unchanged());

std::vector<Case> chained() {
  std::vector<Case> v;
  for (const std::size_t n : {2, 3}) {
    const Bytes input = chain_of(n, kNotLegal);
    const Bytes expected = chain_of(n, fx_::initial_record());
    if (expected != rebuilt(input, fx_::initial_record())) throw std::logic_error("chain fixture");
    v.push_back(patched("chain_of_" + std::to_string(n), input, "", expected));
  }
  {
    // A damaged page in the second link: told by its offset in the whole file.
    const Bytes input = chain_of(2, kNotLegal);
    const Bytes first = fx_::vorbis_file(link_shape(0x100, kNotLegal));
    const std::size_t page = fx_::split_pages(first).size() + 2;
    const Bytes damaged = flipped(input, page);
    const Bytes expected = flipped(chain_of(2, fx_::initial_record()), page);
    v.push_back(patched("chain_with_damage_in_second_link", damaged,
                        left_line(fx_::split_pages(input)[page].offset), expected));
  }
  // A second link without a record of its own: rebuilt, every link.
  for (const auto& [name, comments, removed] : std::vector<std::tuple<std::string, std::vector<Bytes>, std::string>>{
           {"chain_second_without_tags", {}, ""},
           {"chain_second_with_tags", {text_bytes("TITLE=two")}, "Removed comments: TITLE\n"}}) {
    fx_::VorbisShape second = link_shape(0x200, kNotLegal);
    second.comment.comments = comments;
    const Bytes input = fx_::concat({fx("not_legal_quality0").bytes, fx_::vorbis_file(second)});
    const Bytes expected = rebuilt(input, fx_::initial_record());
    if (!pages_sound(expected)) throw std::logic_error("rebuilt chain is unsound");
    v.push_back({.name = name,
                 .args = {"-lrun.log", "-C", kName},
                 .files = {file(kName, input)},
                 .out = before(input) + kCompleted + removed,
                 .log = "run.log",
                 .log_body = before_log(input) + kCompleted + removed,
                 .after = {becomes(kName, expected)}});
  }
  {
    // The committed encoder files, each given a record that is not legal,
    // one after the other.
    Bytes input;
    for (const std::string name : {"tone_mono.ogg", "tone_stereo.ogg"}) {
      const Bytes link = rebuilt(data_file(name), kNotLegal);
      input.insert(input.end(), link.begin(), link.end());
    }
    v.push_back(patched("chain_of_encoder_files", input, "", rebuilt(input, fx_::initial_record())));
  }
  return v;
}
TARNWICK_E2E_SUITE(InPlaceChained, chained());

}  // namespace
}  // namespace tarnwick::e2e
