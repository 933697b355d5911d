// Writes the inputs of the fault sweep and, beside each, the other states the
// sweep accepts the file in after a run: NAME.ogg the input, NAME.expected the
// file once corrected and, where there is one, NAME.partial, a state between
// the two that a run cut short may leave and the next run finishes; and
// NAME.damage, the lines a correction must tell of its damaged pages.
//
// Usage: fault_inputs ENCODER_FILE OUTDIR
// ENCODER_FILE is real encoder output with text tags: rebuilt, not patched.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "ogg_builder.h"

namespace fx = tarnwick::fixtures;

namespace {

// Index of the page that begins the comment header.
std::size_t comment_page(const std::vector<fx::ParsedPage>& pages) {
  for (std::size_t i = 0; i < pages.size(); ++i)
    if ((pages[i].flags & fx::kContinued) == 0 && fx::parse_comment(pages[i].body)) return i;
  throw std::invalid_argument("no comment header");
}

// The page after the comment header's page, an audio page.
std::size_t later_page(const std::vector<fx::ParsedPage>& pages) { return comment_page(pages) + 1; }

// The file with a wrong checksum on the page after the comment header's page
// (or on page `bad`): a correction must find it, tell it and leave it as it is.
fx::Bytes with_bad_later_crc(const fx::Bytes& file, std::optional<std::size_t> bad_page = std::nullopt) {
  const auto pages = fx::split_pages(file);
  const std::size_t bad = bad_page ? *bad_page : later_page(pages);
  if (bad >= pages.size()) throw std::invalid_argument("no page after the comment header");
  fx::Bytes out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    fx::Bytes raw = pages[i].raw;
    if (i == bad)
      for (std::size_t k = 22; k < 26; ++k) raw[k] = static_cast<std::uint8_t>(~raw[k]);
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

void require(bool ok, const char* what) {
  if (!ok) throw std::logic_error(what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fault_inputs ENCODER_FILE OUTDIR\n");
    return 2;
  }
  try {
    const fx::Bytes encoder = fx::read_file(argv[1]);
    const auto pages = fx::split_pages(encoder);
    const auto tags = fx::parse_comment(pages.at(comment_page(pages)).body);
    require(fx::pages_sound(encoder) && !tags->comments.empty() &&
                !(tags->comments.size() == 1 && tags->comments[0].size() == fx::initial_record().size()),
            "the encoder file must be sound and hold text tags");

    // Every input ends as the encoder file with only the default record.
    const fx::Bytes expected = fx::rebuilt(encoder, fx::initial_record());
    // A record of the right shape that is not legal (quality 0): patched in place.
    const fx::Bytes patch = fx::rebuilt(encoder, fx::make_record(0, 1, 24, 1, 0x08000080, 24));
    const fx::Bytes bad_later = with_bad_later_crc(patch);
    require(fx::pages_sound(expected) && fx::pages_sound(patch) && !fx::pages_sound(bad_later), "fixture checksums");
    // Corrected, it keeps the damaged page's wrong checksum.
    const fx::Bytes bad_later_expected = with_bad_later_crc(expected);

    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);
    fx::write_file(out / "rebuild.ogg", encoder);
    fx::write_file(out / "rebuild.expected", expected);
    fx::write_file(out / "patch.ogg", patch);
    fx::write_file(out / "patch.expected", expected);
    fx::write_file(out / "bad_later.ogg", bad_later);
    fx::write_file(out / "bad_later.expected", bad_later_expected);
    const std::string damage =
        "!!! --- page at offset " +
        std::to_string(fx::split_pages(bad_later)[later_page(fx::split_pages(bad_later))].offset) +
        " has a wrong checksum: its data may be damaged; left as it is.\n";
    fx::write_file(out / "bad_later.damage", fx::bytes_of(damage));

    // The encoder file with a comment of 70,000 bytes: its header over two
    // pages, laid out anew on one, the audio page after it renumbered; and
    // the same with that audio page damaged, which stays so.
    const fx::Bytes pages_in = fx::with_comments(encoder, {fx::long_comment("COMMENT", 70000)});
    const std::size_t audio = fx::split_pages(pages_in).size() - 1;
    require(fx::split_pages(pages_in).size() == fx::split_pages(encoder).size() + 1 &&
                fx::split_pages(fx::rebuilt(pages_in, fx::initial_record())).size() == fx::split_pages(encoder).size(),
            "the header of the pages input must take two pages, its rebuild one");
    fx::write_file(out / "pages.ogg", pages_in);
    fx::write_file(out / "pages.expected", fx::rebuilt(pages_in, fx::initial_record()));
    const fx::Bytes pages_bad = with_bad_later_crc(pages_in, audio);
    fx::write_file(out / "pages_bad_later.ogg", pages_bad);
    fx::write_file(out / "pages_bad_later.expected", fx::rebuilt(pages_bad, fx::initial_record()));
    require(!fx::pages_sound(fx::rebuilt(pages_bad, fx::initial_record())), "the renumbered page keeps its damage");
    fx::write_file(out / "pages_bad_later.damage",
                   fx::bytes_of("!!! --- page at offset " + std::to_string(fx::split_pages(pages_bad)[audio].offset) +
                                " has a wrong checksum: its data may be damaged; left as it is.\n"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fault_inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
