/*
 * Builds what the end-to-end cases compare a run with: the exact console and log texts, the sample
 * Ogg files and the bytes a corrected file should have. Layouts describe the sample Vorbis files
 * by key; the fixtures render them once, on first use, and pair the bytes with message templates.
 * The text helpers look a fixture up and fill in the file's name and size, so expected output and
 * input come from one source. The last part gathers samples and damaged, cut or chained variants
 * in a map by file name, which can be written to a folder and read back for comparison.
 */
#include "expect.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace tarnwick::e2e {

namespace fx_ = tarnwick::fixtures;

// Must stay above the help and usage texts: strings at namespace scope in one file are initialized
// from top to bottom, and those copy this one.
const std::string kBanner = "Quillarn v.0.07 build 2015.0204\n";
// The help names the program as it is called on its platform.
const std::string kHelp = kBanner + (windows_target() ? "tarnwick.exe" : "tarnwick") +
                          " - fix comment in ogg file(s)\n"
                          "Usage: tarnwick -<command><value>...--<command>=<value>...[file.ogg]\n"
                          "\n"
                          "Commands:\n"
                          "-l,--log_file\t\t- enable log file default: tarnwick.log;\n"
                          "-f,--cfg_file=FILE\t- read options from a configuration file;\n"
                          "-C,--correct\t\t- correct ogg comment (to default);\n"
                          "-Cq;mid;mad;bv;gt;maid , --correct=q;mid;mad;bv;gt;maid -\n"
                          " correct ogg comment to value Quality;MinDist;MaxDist;BaseVolume;GameTypes;MaxAIDist;\n"
                          "-CHxxxxxxxxxxxxxxxx , --correcthex=xxxxxxxxxxxxxxxx -\n"
                          " correct ogg comment to xxxxxxx value (xx - HEX dump 48 chars/24 Bytes);\n"
                          "-D,--delete\t\t- delete file(s) if ogg comment correct !!!;\n"
                          "-F,--folder\t\t- scan files in folder;\n"
                          "-I,--info\t\t- output comment info;\n"
                          "-IH\t\t\t- output comment info in HEX;\n"
                          "-Y,--yes\t\t- correcting ogg comment always;\n"
                          "-jN,--jobs=N\t\t- handle N files at once (1-64);\n"
                          "--check\t\t\t- read every page of the file(s), change nothing, sum up;\n"
                          "--dry-run\t\t- tell what -C, -D or --apply would do, do nothing;\n"
                          "--table=FILE\t\t- write a table of the files handled (.csv or .json);\n"
                          "--apply=FILE\t\t- give each file the block its row of a table names;\n"
                          "--journal=FILE\t\t- keep the journal of what the run changes there (none: no journal);\n"
                          "--undo[=FILE]\t\t- take back the changes of the last run (or of that journal);\n"
                          "--version\t\t- show the program's version;\n"
                          "-h,--help\t\t- show this screen.\n"
                          "\n";
const std::string kUsage = kBanner + "ERROR:USAGE ERROR\nTRY '-h' FOR HELP\n";
const std::string kWrong = "ERROR: wrong arguments.\n" + kHelp;
// Ends in a space with no line end, so whatever the run prints next continues the same line; cases
// simply append the next message to it.
const std::string kPrompt = "ATTENTION! All good file(s) with ogg-comment will be deleted! (y/n)> ";
const std::string kHexError = "HEX DUMP Error - must be 24 byte (48 Chars)\n";
const std::string kHexDigitError = "HEX DUMP Error - only hexadecimal digits 0-9, A-F\n";
const std::string kVersion = std::string("tarnwick ") + TARNWICK_E2E_VERSION + "\n";
const std::string kNoInput = "No input File or Folder\n";
const std::string kConflict = "CONFLICT. File & Folder is set.\n";
const std::string kDeleted = "File deleted.\n";
const std::string kCompleted = "Correct ogg-comment completed.\n";
const std::string kCantCorrect = "Can't correct ogg-comment.\n";
const std::string kKeptAsGiven = "Block already as given, kept.\n";
const std::string kCorrectError = "Error, when correct ogg-comment.\n";
const std::string kInUse = "!!! --- Error: file is being corrected by another run, left as it is.\n";
const std::string kNotFinite =
    "Error in record: MinDist, MaxDist, BaseVolume and MaxAIDist must be finite numbers of 0 or more.\n";
const std::string kMinAboveMax = "Error in record: MinDist must not be greater than MaxDist.\n";
const std::string kPastSix = "Error in record: MaxAIDist must be the last of the six values.\n";
const std::string kNegativeType = "Error in record: GameTypes must not be negative.\n";
// The reason lines begin with two spaces and follow the line that names the failure, so cases
// append them to it.
const std::string kMissing = "  reason: no such file or folder\n";
const std::string kNoAccess = "  reason: no permission\n";
const std::string kIsFolder = "  reason: is a folder\n";
const std::string kWouldRebuild = "Would rebuild the comment header.\n";
const std::string kWouldPatch = "Would write the block in place.\n";
const std::string kWouldDelete = "Would delete the file.\n";
const std::string kWouldLeave = "Would leave the file as it is.\n";
const std::string kWouldFail = "Would fail to correct the file.\n";

std::string unknown(const std::string& arg) {
  return kBanner + "ERROR:UNKNOWN COMMAND: " + arg + "\nTRY '-h' FOR HELP\nError unknown command - " + arg + "\n";
}

std::string damage_line(std::size_t offset) {
  return "!!! --- page at offset " + std::to_string(offset) +
         " had a wrong checksum, corrected: its data may be damaged.\n";
}

std::string left_line(std::size_t offset) {
  return "!!! --- page at offset " + std::to_string(offset) +
         " has a wrong checksum: its data may be damaged; left as it is.\n";
}

namespace {

// The total adds up the states files end in, deleted ones included. Written and failed are left
// out because such a file is also counted under its end state: deleted 1, failed 1, good 1 makes 2
// files, not 3.
std::string summary_line(const char* done, const char* after, const Tally& t) {
  const int files = t.deleted + t.good + t.not_legal + t.no_block + t.not_ogg + t.damaged + t.unreadable;
  // Large enough for the longest line: the fixed text comes to 127 characters, and ten counts of
  // at most 11 characters each add 110.
  char line[256];
  std::snprintf(line, sizeof line,
                "%s %d files: %d written, %d deleted, %d failed; %s %d good, %d not legal, %d without a block, "
                "%d not Ogg, %d damaged, %d not readable.\n",
                done, files, t.written, t.deleted, t.failed, after, t.good, t.not_legal, t.no_block, t.not_ogg,
                t.damaged, t.unreadable);
  return line;
}

}  // namespace

std::string handled(const Tally& t) { return summary_line("Handled", "now", t); }
std::string would_handle(const Tally& t) { return summary_line("Would handle", "then", t); }

// Fills each {F} with the name and each {N} with the size in bytes: "file:{F} size: {N} " with
// a.ogg and 300 becomes "file:a.ogg size: 300 ". The search resumes behind the inserted text, so a
// name that itself holds {F} cannot make the loop run forever. Other marks in a name, such as {D}
// or {S}, pass through unchanged.
std::string named(std::string text, const std::string& name, std::size_t size) {
  for (std::size_t p = text.find("{F}"); p != std::string::npos; p = text.find("{F}", p + name.size()))
    text.replace(p, 3, name);
  const std::string n = std::to_string(size);
  for (std::size_t p = text.find("{N}"); p != std::string::npos; p = text.find("{N}", p + n.size()))
    text.replace(p, 3, n);
  return text;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Damages one page, counted from 0, by turning over a single bit near its end. The checksum in the
// page header stays as it was and so no longer matches, while sizes and offsets are unchanged. The
// page needs at least 5 bytes of data, or the bit would fall in its header.
Bytes flipped(const Bytes& file, std::size_t page) {
  const auto pages = fx_::split_pages(file);
  Bytes out = file;
  out[pages.at(page).offset + pages[page].size - 5] ^= 0x40;
  return out;
}

namespace {

constexpr std::string_view kOtherVendor = "Tarnwick test encoder";

// The space before the line end is part of the program's output and must be kept.
const std::string kSize = "file:{F} size: {N} \n";
const std::string kNoRecord = kSize + "No ogg-comment or invalid version.\n";
const std::string kNotLegal = "Warning! Not legal ogg-comment !!!\n";
const std::string kInitialCon = "Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n";
// Same record as the console line above; the log prints four decimals where the console prints
// two.
const std::string kInitialLog = "Q: 3 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | World ambient MaxAID: 24.0000\n";

fx_::VorbisShape layout_of(std::string_view vendor, std::vector<Bytes> comments) {
  fx_::VorbisShape s;
  s.comment.vendor = std::string(vendor);
  s.comment.comments = std::move(comments);
  return s;
}

// The arguments of make_record follow the report line: 0, 1, 24, 1, 0x08000080, 24 is reported as
// Q 0, MinD 1, MaxD 24, BsVl 1, World ambient, MaxAID 24. A change to a record here needs the same
// change in the texts of make_fixtures.
const std::map<std::string, fx_::VorbisShape, std::less<>>& layouts() {
  static const std::map<std::string, fx_::VorbisShape, std::less<>> m = {
      {"no_block_tagged", layout_of(kOtherVendor, {text_bytes("TITLE=tone")})},
      {"no_block_reference_vendor", layout_of(fx_::kReferenceVendor, {})},
      {"not_legal_quality0", layout_of(kOtherVendor, {fx_::to_bytes(fx_::make_record(0, 1, 24, 1, 0x08000080, 24))})},
      {"good_other_vendor",
       layout_of(kOtherVendor, {fx_::to_bytes(fx_::make_record(3, 0.5f, 100, 2, 0x80100000, 50))})},
      {"not_legal_reference_vendor",
       layout_of(fx_::kReferenceVendor, {fx_::to_bytes(fx_::make_record(7, 1, 24, 1, 0, 24))})},
      {"good_reference_vendor",
       layout_of(fx_::kReferenceVendor, {fx_::to_bytes(fx_::make_record(3, 2, 30, 0.5f, 0x20004000, 12))})},
  };
  return m;
}

// The key must exist in layouts(), as the lookup is not checked. The texts after a correction are
// the same for each of these files, since a correction to the default writes the same initial
// record whatever was there before.
Fixture vorbis(std::string_view key, std::string con, std::string log) {
  Fixture f;
  f.bytes = fx_::vorbis_file(layouts().find(key)->second);
  f.con = std::move(con);
  f.log = std::move(log);
  f.good_con = kSize + kInitialCon;
  f.good_log = kSize + kInitialLog;
  f.corrected = with_record(key, fx_::initial_record());
  return f;
}

// Runs inside the initialization of the static map in fx(), so nothing called from here may call
// fx(): entering that initialization again is undefined behaviour. That is why corrected files are
// built from layouts().
std::map<std::string, Fixture, std::less<>> make_fixtures() {
  std::map<std::string, Fixture, std::less<>> m;
  m["no_block_tagged"] = vorbis("no_block_tagged", kNoRecord, kNoRecord);
  // Among the layouts, this one alone carries an ordinary tag, which a correction drops and
  // reports.
  m["no_block_tagged"].removed = "Removed comments: TITLE\n";
  m["no_block_reference_vendor"] = vorbis("no_block_reference_vendor", kNoRecord, kNoRecord);
  m["not_legal_quality0"] =
      vorbis("not_legal_quality0",
             kSize + kNotLegal + "Q: 0 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00\n",
             kSize + kNotLegal + "Q: 0 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | World ambient MaxAID: 24.0000\n");
  m["good_other_vendor"] = vorbis(
      "good_other_vendor", kSize + "Q: 3 MinD: 0.50 MaxD: 100.00 BsVl: 2.00 | Weapon empty clicking MaxAID: 50.00\n",
      kSize + "Q: 3 MinD: 0.5000 MaxD: 100.0000 BsVl: 2.0000 | Weapon empty clicking MaxAID: 50.0000\n");
  m["not_legal_reference_vendor"] =
      vorbis("not_legal_reference_vendor",
             kSize + kNotLegal + "Q: 7 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | undefined MaxAID: 24.00\n",
             kSize + kNotLegal + "Q: 7 MinD: 1.0000 MaxD: 24.0000 BsVl: 1.0000 | undefined MaxAID: 24.0000\n");
  m["good_reference_vendor"] =
      vorbis("good_reference_vendor", kSize + "Q: 3 MinD: 2.00 MaxD: 30.00 BsVl: 0.50 | NPC talking MaxAID: 12.00\n",
             kSize + "Q: 3 MinD: 2.0000 MaxD: 30.0000 BsVl: 0.5000 | NPC talking MaxAID: 12.0000\n");

  // The log text stays empty because this failure is reported on the console only.
  Fixture missing;
  missing.exists = false;
  missing.con = "Cant open input file {F}\n" + kMissing;
  m["missing"] = missing;

  // One whole page of 100 bytes: below the probe's 255, sound for the walker.
  Fixture small;
  fx_::PageShape page;
  page.flags = fx_::kBos;
  // An Ogg page header has 27 fixed bytes and one length byte per segment; 72 bytes of data need
  // one segment, so 27 + 1 + 72 = 100.
  page.add_packet(fx_::audio_packet(72));
  small.bytes = fx_::render(page);
  small.con = kSize + "Very small file\n";
  // The log gets the size line but not the message about the small file.
  small.log = kSize;
  m["too_small"] = small;

  Fixture riff;
  // 4 + 296 = 300 bytes, past the probe's 255, so the file is refused for its header and not for
  // its size.
  riff.bytes = text_bytes("RIFF" + std::string(296, 'x'));
  riff.con = riff.log = kSize + "Incorrect OGG Header\n";
  m["not_ogg"] = riff;

  // Identification and audio pages only, page 1 with a wrong checksum.
  Fixture headless;
  fx_::VorbisShape s;
  std::vector<fx_::PageShape> pages = fx_::vorbis_pages(s);
  // Page 1 holds the comment header. Once it is erased, the first audio page moves to index 1 and
  // is the one damaged below.
  pages.erase(pages.begin() + 1);
  pages[1].corrupt_crc = true;
  headless.bytes = fx_::render(pages);
  headless.con = headless.log = kSize + "OGG Vendor not found\n";
  m["no_comment_header"] = headless;
  return m;
}

}  // namespace

// The returned reference stays valid until the program ends. An unknown key throws, so a misspelt
// one fails the test instead of comparing against empty texts.
const Fixture& fx(std::string_view key) {
  static const auto m = make_fixtures();
  const auto it = m.find(key);
  if (it == m.end()) throw std::invalid_argument("no fixture " + std::string(key));
  return it->second;
}

// Derives the dry-run text from the real one: "Removed comments: TITLE" becomes "Would remove
// comments: TITLE". A fixture that loses no tags yields the first line alone.
std::string would_rebuild(std::string_view key) {
  std::string removed = fx(key).removed;
  if (!removed.empty()) removed.replace(0, std::string("Removed").size(), "Would remove");
  return kWouldRebuild + removed;
}

// Replaces the whole comment list with the one record, so other tags are gone, while the vendor
// and the rest of the layout stay. The key must name a layout; fixtures built by hand, such as
// "too_small", have none.
Bytes with_record(std::string_view key, const RecordBytes& rec) {
  fx_::VorbisShape s = layouts().find(key)->second;
  s.comment.comments = {fx_::to_bytes(rec)};
  return fx_::vorbis_file(s);
}

Entry ogg(const std::string& path, std::string_view key) { return file(path, fx(key).bytes); }

// The size comes from the fixture's bytes, so the text fits only a file written unchanged from
// that fixture.
std::string con(std::string_view key, const std::string& name) {
  return named(fx(key).con, name, fx(key).bytes.size());
}
std::string log_of(std::string_view key, const std::string& name) {
  return named(fx(key).log, name, fx(key).bytes.size());
}
// The size filled in is that of the fixture before correction, not of its corrected bytes.
std::string good_con(std::string_view key, const std::string& name) {
  return named(fx(key).good_con, name, fx(key).bytes.size());
}
std::string good_log(std::string_view key, const std::string& name) {
  return named(fx(key).good_log, name, fx(key).bytes.size());
}

// Writes the high half of each byte first, in capitals and without spaces: 0x3F gives "3F", and 24
// bytes give the 48 characters the hex option takes.
std::string hex_of(const RecordBytes& rec) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (const std::uint8_t b : rec) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

Bytes data_file(const std::string& name) { return fx_::read_file(std::string(TARNWICK_E2E_DATA) + "/" + name); }

// ---- a folder of every kind -------------------------------------------------

// The file cut `n` bytes short of its end.
Bytes cut_short(Bytes b, std::size_t n) {
  // n must not exceed the file's size: the unsigned subtraction would wrap around and ask for an
  // enormous length.
  b.resize(b.size() - n);
  return b;
}

// A chained file: the not-legal fixture, then a link holding `second`.
Bytes chain_with(std::vector<Bytes> second) {
  fx_::VorbisShape link;
  link.serial = 0x200;
  link.comment.vendor = std::string(kOtherVendor);
  link.comment.comments = std::move(second);
  return fx_::concat({fx("not_legal_quality0").bytes, fx_::vorbis_file(link)});
}

// Every kind of file the tests build, by name in one folder.
std::map<std::string, Bytes> every_kind() {
  std::map<std::string, Bytes> files;
  for (const char* key :
       {"no_block_tagged", "no_block_reference_vendor", "not_legal_quality0", "good_other_vendor",
        "not_legal_reference_vendor", "good_reference_vendor", "too_small", "not_ogg", "no_comment_header"})
    files[std::string(key) + ".ogg"] = fx(key).bytes;
  files["not_legal_quality0_corrected.ogg"] = fx("not_legal_quality0").corrected;
  files["no_block_tagged_cut.ogg"] = cut_short(fx("no_block_tagged").bytes, 20);
  files["not_legal_quality0_cut.ogg"] = cut_short(fx("not_legal_quality0").bytes, 7);
  // Pages count from 0, so this is the index of the last page, which holds audio.
  const std::size_t last = fx_::split_pages(fx("not_legal_quality0").bytes).size() - 1;
  files["not_legal_quality0_audio_damaged.ogg"] = flipped(fx("not_legal_quality0").bytes, last);
  files["not_legal_quality0_record_page_damaged.ogg"] = flipped(fx("not_legal_quality0").bytes, 1);
  files["chain_records.ogg"] = chain_with({fx_::to_bytes(fx_::make_record(0, 1, 24, 1, 0x08000080, 24))});
  files["chain_title.ogg"] = chain_with({text_bytes("TITLE=two")});
  files["chain_title_cut.ogg"] = cut_short(chain_with({text_bytes("TITLE=two")}), 9);
  // Both links are the same bytes, serial number included.
  files["chain_target.ogg"] = fx_::concat({fx("not_legal_quality0").corrected, fx("not_legal_quality0").corrected});
  for (const char* name : {"tone_mono.ogg", "tone_tagged.ogg", "long_comment.ogg"})
    files[std::string("enc_") + name] = data_file(name);
  // Comment headers over pages: a picture of 1 MB, many tags, a chained
  // file whose second link's header spans pages, a record that runs from
  // one page into the next (not legal, and the target), damage on a header
  // page laid out anew and on an audio page renumbered after it, and a header
  // no rebuild can lay out.
  auto shaped = [](std::string vendor, std::vector<Bytes> comments) {
    fx_::VorbisShape s;
    s.comment.vendor = std::move(vendor);
    s.comment.comments = std::move(comments);
    s.audio_pages = 3;
    return fx_::vorbis_file(s);
  };
  // Base64 turns 3 bytes into 4 characters, so 786432 bytes become 1048576. One Ogg page carries
  // at most 255 * 255 = 65025 bytes, so the header needs many pages.
  files["large_picture.ogg"] = shaped(std::string(kOtherVendor), {fx_::base64_comment("COVERART", 786432)});
  files["large_tags.ogg"] = shaped(std::string(kOtherVendor), fx_::many_tags(3000));
  files["large_chain.ogg"] = fx_::concat({fx("not_legal_quality0").bytes, data_file("long_comment.ogg")});
  // The vendor's length places the page break inside the record. Before the record come 7 bytes of
  // packet type and "vorbis", 4 of vendor length, 64991 of vendor, 4 of comment count and 4 of
  // comment length: 65010 in all. The first page has room for 65025, so 15 of the record's 24
  // bytes land there and 9 on the next.
  files["large_across.ogg"] =
      shaped(std::string(64991, 'v'), {fx_::to_bytes(fx_::make_record(0, 1, 24, 1, 0x08000080, 24))});
  files["large_across_target.ogg"] = shaped(std::string(64991, 'v'), {fx_::to_bytes(fx_::initial_record())});
  // 70000 bytes do not fit in one page of 65025, so the header runs over pages 1 and 2 and audio
  // follows. The indexes 2 and 4 below rely on this; a much shorter or longer comment would shift
  // them.
  const Bytes two = shaped(std::string(kOtherVendor), {fx_::long_comment("COMMENT", 70000)});
  files["large_header_damaged.ogg"] = flipped(two, 2);
  files["large_audio_damaged.ogg"] = flipped(two, 4);
  fx_::VorbisShape unlaid;
  unlaid.comment.comments = {text_bytes("A=1"), text_bytes("B=2")};
  // The second comment, "B=2", has 3 bytes but is declared as 30.
  unlaid.comment.lengths = {std::nullopt, 30};  // runs past the packet
  files["large_unlaid.ogg"] = fx_::vorbis_file(unlaid);
  return files;
}

// Deletes the root with everything in it first, so nothing from an earlier run can show up in a
// later read_tree. Pass only a folder the test owns.
void put_tree(const std::filesystem::path& root, const std::map<std::string, Bytes>& files) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  for (const auto& [name, bytes] : files) fx_::write_file(root / name, bytes);
}

// Reads the top level only and skips names without the .ogg ending, so logs, tables or journals
// beside the files do not disturb a comparison with every_kind(). The map sorts by name, which
// makes the order of the directory listing irrelevant.
std::map<std::string, Bytes> read_tree(const std::filesystem::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.path().extension() == ".ogg") files[e.path().filename().string()] = fx_::read_file(e.path());
  return files;
}

}  // namespace tarnwick::e2e
