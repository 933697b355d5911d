/*
 * Packets are built as byte vectors, laced into PageShape objects and serialised by render, which
 * fills in the checksum unless the shape overrides it. Going the other way, split_pages cuts a
 * file into pages and parse_comment reads the comment packet out of a page body. rebuilt joins
 * both halves: it parses a file, replaces the comment list and renders the changed page again.
 * Builders store override values as given, so a shape can describe a malformed file, while
 * impossible requests throw. The functions share no state; TempDir alone owns something, a
 * directory on disk.
 */
#include "ogg_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tarnwick::fixtures {

// Each byte is XORed into the top eight bits, then shifted out bit by bit, and a set bit leaving
// the top XORs in the polynomial. For the single byte 0x01 the register starts at 0x01000000,
// reaches 0x80000000 after seven shifts, and the eighth gives 0x04C11DB7.
std::uint32_t ogg_crc(std::span<const std::uint8_t> data, std::uint32_t crc) {
  for (const std::uint8_t b : data) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t pos) {
  if (pos + 4 > b.size()) throw std::out_of_range("get_u32 past the end");
  return static_cast<std::uint32_t>(b[pos]) | static_cast<std::uint32_t>(b[pos + 1]) << 8 |
         static_cast<std::uint32_t>(b[pos + 2]) << 16 | static_cast<std::uint32_t>(b[pos + 3]) << 24;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 600-byte packet gives 255, 255, 90. A complete 510-byte packet gives 255, 255, 0: without the
// closing zero a reader would take the packet as going on in the next page. An empty complete
// packet gives a single 0.
Bytes lacing_of(std::size_t packet_size, bool complete) {
  Bytes l(packet_size / 255, 255);
  if (complete) {
    l.push_back(static_cast<std::uint8_t>(packet_size % 255));
  } else if (packet_size % 255 != 0) {
    // A packet can leave a page only after a lacing value of 255, so a first part of 510 bytes is
    // accepted and one of 500 is refused.
    throw std::invalid_argument("an unfinished packet part must be a multiple of 255 bytes");
  }
  return l;
}

// The lacing is computed first, so a refused part leaves the page unchanged. The number of
// segments is not limited here; right_crc checks it.
PageShape& PageShape::add_packet(std::span<const std::uint8_t> packet, bool complete) {
  const Bytes l = lacing_of(packet.size(), complete);
  segments.insert(segments.end(), l.begin(), l.end());
  body.insert(body.end(), packet.begin(), packet.end());
  return *this;
}

namespace {

// The fields before the checksum take 4 + 1 + 1 + 8 + 4 + 4 bytes, which puts it at offset 22 and
// the segment count at 26. split_pages reads the same offsets, so the order of these calls must
// not change.
Bytes render_with_crc(const PageShape& page, std::uint32_t crc) {
  Bytes out = bytes_of("OggS");
  out.push_back(page.version);
  out.push_back(page.flags);
  put_u64(out, page.granule);
  put_u32(out, page.serial);
  put_u32(out, page.sequence);
  put_u32(out, crc);
  out.push_back(page.segment_count ? *page.segment_count : static_cast<std::uint8_t>(page.segments.size()));
  out.insert(out.end(), page.segments.begin(), page.segments.end());
  out.insert(out.end(), page.body.begin(), page.body.end());
  return out;
}

}  // namespace

// Ogg defines the checksum over the page with its checksum field set to zero. An overridden
// segment_count is part of the rendered bytes, so a page with a false count can still carry a
// matching checksum.
std::uint32_t right_crc(const PageShape& page) {
  if (page.segments.size() > 255) throw std::invalid_argument("more than 255 segments");
  return ogg_crc(render_with_crc(page, 0));
}

Bytes render(const PageShape& page) {
  std::uint32_t crc = page.crc ? *page.crc : right_crc(page);
  // corrupt_crc wins over an explicit crc: the stored value is then the complement of the right
  // one, which can never equal it.
  if (page.corrupt_crc) crc = ~right_crc(page);
  return render_with_crc(page, crc);
}

Bytes render(const std::vector<PageShape>& pages) {
  Bytes out;
  for (const auto& p : pages) {
    const Bytes b = render(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Works through the lacing values one at a time and moves each value's bytes with it. A 600-byte
// packet with max_segments 2 gives a page with 255, 255 and then a continued page with 90.
std::vector<PageShape> paginate(const std::vector<Bytes>& packets, const PageShape& tmpl,
                               std::size_t max_segments) {
  // The segment count is one byte in the page header, hence the upper bound.
  if (max_segments == 0 || max_segments > 255) throw std::invalid_argument("max_segments");
  std::vector<PageShape> pages;
  auto fresh = [&](bool continued) {
    PageShape p = tmpl;
    p.segments.clear();
    p.body.clear();
    // The template's own continuation flag is dropped, since only the layout decides it. Its other
    // flags, such as kBos, are repeated on every page.
    p.flags = static_cast<std::uint8_t>((tmpl.flags & ~kContinued) | (continued ? kContinued : 0));
    // pages.size() is read before the push, so the first page gets the template's number itself.
    p.sequence = tmpl.sequence + static_cast<std::uint32_t>(pages.size());
    pages.push_back(p);
  };
  // The loop uses pages.back(), so one page must exist first. With no packets the result is that
  // one page, without segments.
  fresh(false);
  for (const Bytes& packet : packets) {
    const Bytes lacing = lacing_of(packet.size());
    std::size_t pos = 0;
    for (const std::uint8_t v : lacing) {
      // A new page opens only when another value needs room, so no empty page trails. pos is 0
      // just at a packet's first value, so a packet that starts on the new page leaves the flag
      // clear, while a closing 0 pushed over alone still sets it.
      if (pages.back().segments.size() == max_segments) fresh(pos != 0);
      pages.back().segments.push_back(v);
      pages.back().body.insert(pages.back().body.end(), packet.begin() + static_cast<std::ptrdiff_t>(pos),
                               packet.begin() + static_cast<std::ptrdiff_t>(pos + v));
      pos += v;
    }
  }
  return pages;
}

PageShape zero_segment_page(std::uint32_t sequence, std::uint32_t serial) {
  PageShape p;
  p.sequence = sequence;
  p.serial = serial;
  return p;
}

Bytes ident_packet(std::uint8_t channels, std::uint32_t rate) {
  Bytes p{0x01};
  const Bytes word = bytes_of("vorbis");
  p.insert(p.end(), word.begin(), word.end());
  put_u32(p, 0);  // vorbis version
  p.push_back(channels);
  put_u32(p, rate);
  put_u32(p, 0);      // bitrate maximum
  put_u32(p, 64000);  // bitrate nominal
  put_u32(p, 0);      // bitrate minimum
  // Each half of the byte is a power of two: the low four bits hold 8 for 256, the high four bits
  // 11 for 2048.
  p.push_back(0xB8);  // blocksizes 256 / 2048
  p.push_back(0x01);  // framing
  return p;
}

// The overrides replace only the stored numbers; the real vendor and comment bytes are still
// written in full. A vendor_len that is too large therefore makes a reader take the following
// fields as vendor text.
Bytes comment_packet(const CommentShape& shape) {
  Bytes p{0x03};
  const Bytes word = bytes_of("vorbis");
  p.insert(p.end(), word.begin(), word.end());
  put_u32(p, shape.vendor_len ? *shape.vendor_len : static_cast<std::uint32_t>(shape.vendor.size()));
  p.insert(p.end(), shape.vendor.begin(), shape.vendor.end());
  put_u32(p, shape.count ? *shape.count : static_cast<std::uint32_t>(shape.comments.size()));
  for (std::size_t i = 0; i < shape.comments.size(); ++i) {
    const auto& c = shape.comments[i];
    // lengths may be shorter than comments; entries that are absent or empty fall back to the real
    // length.
    const bool over = i < shape.lengths.size() && shape.lengths[i].has_value();
    put_u32(p, over ? *shape.lengths[i] : static_cast<std::uint32_t>(c.size()));
    p.insert(p.end(), c.begin(), c.end());
  }
  if (shape.framing) p.push_back(0x01);
  return p;
}

// The filler runs from 0x40 to 0x7C and so never holds 0x03, which keeps find_comment_start from
// matching inside it.
Bytes setup_packet(std::size_t size) {
  if (size < 7) throw std::invalid_argument("setup packet below 7 bytes");
  Bytes p{0x05};
  const Bytes word = bytes_of("vorbis");
  p.insert(p.end(), word.begin(), word.end());
  for (std::size_t i = 7; i < size; ++i) p.push_back(static_cast<std::uint8_t>(0x40 + i % 61));
  return p;
}

Bytes audio_packet(std::size_t size, std::uint8_t seed) {
  if (size == 0) throw std::invalid_argument("empty audio packet");
  Bytes p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  // Vorbis marks header packets by an odd first byte, so bit 0 must be clear for this to pass as
  // audio.
  p[0] = static_cast<std::uint8_t>(p[0] & 0xFE);
  return p;
}

// bit_cast keeps the exact float bits: 24.0 is 0x41C00000 and is stored as 00 00 C0 41. The six
// 4-byte fields fill the 24-byte record exactly, so a further field would overrun the copy.
RecordBytes make_record(std::int32_t quality, float mindist, float maxdist, float basevol,
                        std::uint32_t sndtype, float maxaidist) {
  Bytes b;
  put_u32(b, static_cast<std::uint32_t>(quality));
  put_u32(b, std::bit_cast<std::uint32_t>(mindist));
  put_u32(b, std::bit_cast<std::uint32_t>(maxdist));
  put_u32(b, std::bit_cast<std::uint32_t>(basevol));
  put_u32(b, sndtype);
  put_u32(b, std::bit_cast<std::uint32_t>(maxaidist));
  RecordBytes r{};
  std::copy(b.begin(), b.end(), r.begin());
  return r;
}

RecordBytes initial_record() {
  return {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0xC0, 0x41,
          0x00, 0x00, 0x80, 0x3F, 0x80, 0x00, 0x00, 0x08, 0x00, 0x00, 0xC0, 0x41};
}

Bytes to_bytes(const RecordBytes& r) { return Bytes(r.begin(), r.end()); }

// The setup packet gets k - 1 full values and a last one of 100. For 10 segments and a 300-byte
// comment, the comment uses 2, k is 8 and the size is 1885, which laces to seven 255s and 100. At
// least one value must remain for the setup packet.
std::size_t setup_size_for(std::size_t segments, std::size_t comment_size) {
  const std::size_t used = lacing_of(comment_size).size();
  if (segments <= used || segments > 255) throw std::invalid_argument("page 1 segment count out of reach");
  const std::size_t k = segments - used;  // lacing values of the setup packet
  return 255 * (k - 1) + 100;
}

std::vector<PageShape> vorbis_pages(const VorbisShape& shape) {
  std::vector<PageShape> pages;
  std::uint32_t seq = shape.first_sequence;
  // Each call takes the next sequence number, so pages must be requested in file order.
  auto page = [&](std::uint8_t flags, std::uint64_t granule) {
    PageShape p;
    p.flags = flags;
    p.granule = granule;
    p.serial = shape.serial;
    p.sequence = seq++;
    return p;
  };

  PageShape p0 = page(kBos, 0);
  p0.add_packet(ident_packet(shape.channels, shape.rate));
  pages.push_back(p0);

  // The comment is built before the setup size is chosen, because its length decides how many
  // lacing values are left. page1_segments, when set, overrides setup_size.
  const Bytes comment = comment_packet(shape.comment);
  const std::size_t setup_size =
      shape.page1_segments ? setup_size_for(*shape.page1_segments, comment.size()) : shape.setup_size;
  PageShape p1 = page(0, 0);
  p1.add_packet(comment).add_packet(setup_packet(setup_size));
  if (p1.segments.size() > 255) throw std::invalid_argument("comment and setup do not fit on one page");
  pages.push_back(p1);

  std::uint64_t granule = 0;
  for (std::size_t i = 0; i < shape.audio_pages; ++i) {
    // Each packet counts as 1024 samples and the page stores the position at its end: with three
    // packets per page, 3072 and then 6144.
    granule += 1024 * shape.packets_per_audio_page;
    const bool last = i + 1 == shape.audio_pages;
    PageShape a = page(last && shape.eos ? kEos : 0, granule);
    // Seeds differ between packets as long as a page holds at most 16 of them, until the byte
    // wraps after 16 pages.
    for (std::size_t k = 0; k < shape.packets_per_audio_page; ++k)
      a.add_packet(audio_packet(shape.audio_packet_size, static_cast<std::uint8_t>(i * 16 + k)));
    pages.push_back(a);
  }
  // Without audio pages the page with the comment and setup headers is the last one and takes the
  // end flag.
  if (shape.audio_pages == 0 && shape.eos) pages.back().flags |= kEos;
  return pages;
}

Bytes vorbis_file(const VorbisShape& shape) { return render(vorbis_pages(shape)); }

std::optional<std::size_t> find_comment_start(std::span<const std::uint8_t> bytes, std::size_t from) {
  static constexpr std::array<std::uint8_t, 7> kStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  // An iterator beyond the end must not be formed. from equal to the size is allowed and simply
  // finds nothing.
  if (from > bytes.size()) return std::nullopt;
  const auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), kStart.begin(),
                              kStart.end());
  if (it == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - bytes.begin());
}

// A wrong checksum does not stop the walk: both stored and computed values are kept and crc_ok
// compares them. Sizes are checked in stages, the 27 fixed bytes before the count is read, the
// table before it is summed, and the body before it is copied.
std::vector<ParsedPage> split_pages(std::span<const std::uint8_t> bytes, std::size_t* end) {
  std::vector<ParsedPage> pages;
  std::size_t pos = 0;
  while (pos + 27 <= bytes.size() && std::memcmp(bytes.data() + pos, "OggS", 4) == 0) {
    const std::size_t nseg = bytes[pos + 26];
    if (pos + 27 + nseg > bytes.size()) break;
    std::size_t body = 0;
    for (std::size_t i = 0; i < nseg; ++i) body += bytes[pos + 27 + i];
    const std::size_t size = 27 + nseg + body;
    if (pos + size > bytes.size()) break;

    ParsedPage p;
    p.offset = pos;
    p.size = size;
    p.version = bytes[pos + 4];
    p.flags = bytes[pos + 5];
    for (int i = 7; i >= 0; --i) p.granule = p.granule << 8 | bytes[pos + 6 + static_cast<std::size_t>(i)];
    p.serial = get_u32(bytes, pos + 14);
    p.sequence = get_u32(bytes, pos + 18);
    p.stored_crc = get_u32(bytes, pos + 22);
    p.raw.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                 bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
    p.segments.assign(p.raw.begin() + 27, p.raw.begin() + 27 + static_cast<std::ptrdiff_t>(nseg));
    p.body.assign(p.raw.begin() + 27 + static_cast<std::ptrdiff_t>(nseg), p.raw.end());
    // The checksum field is cleared in a copy, so raw keeps the page as stored.
    Bytes zeroed = p.raw;
    // Indexed with a bound: GCC 12 at -O2 sees std::fill here as writing past an empty vector.
    for (std::size_t i = 22; i < 26 && i < zeroed.size(); ++i) zeroed[i] = 0;
    p.computed_crc = ogg_crc(zeroed);
    pages.push_back(std::move(p));
    pos += size;
  }
  if (end) *end = pos;
  return pages;
}

std::optional<ParsedComment> parse_comment(std::span<const std::uint8_t> packet) {
  static constexpr std::array<std::uint8_t, 7> kStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  // Eleven bytes are the seven-byte start and the vendor length.
  if (packet.size() < 11 || !std::equal(kStart.begin(), kStart.end(), packet.begin())) return std::nullopt;
  ParsedComment c;
  std::size_t pos = 7;
  auto take_u32 = [&](std::uint32_t& v) {
    // pos moves only after a check and never passes the end, so this subtraction cannot wrap,
    // whatever length the packet claims.
    if (packet.size() - pos < 4) return false;
    v = get_u32(packet, pos);
    pos += 4;
    return true;
  };
  std::uint32_t vlen = 0;
  if (!take_u32(vlen) || packet.size() - pos < vlen) return std::nullopt;
  c.vendor.assign(packet.begin() + static_cast<std::ptrdiff_t>(pos),
                  packet.begin() + static_cast<std::ptrdiff_t>(pos + vlen));
  pos += vlen;
  std::uint32_t count = 0;
  if (!take_u32(count)) return std::nullopt;
  // count is not used to reserve memory. Each comment needs at least its four length bytes, so a
  // huge count fails once the packet runs out.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    if (!take_u32(len) || packet.size() - pos < len) return std::nullopt;
    c.comments.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(pos),
                            packet.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  // The framing byte is neither required nor checked, so this may equal the packet size.
  c.framing_at = pos;
  return c;
}

// Replaces the comment list on the page itself and leaves the number of pages and their sequence
// numbers alone. Bytes after the last whole page are not carried over, as split_pages does not
// return them.
Bytes rebuilt(std::span<const std::uint8_t> file, const RecordBytes& rec) {
  Bytes out;
  for (const ParsedPage& p : split_pages(file)) {
    if (p.body.size() <= 7 || (p.flags & kContinued) || p.body[0] != 3) {
      out.insert(out.end(), p.raw.begin(), p.raw.end());
      continue;
    }
    // The comment packet: its lacing values run up to the first below 255.
    std::size_t values = 0;
    std::size_t packet_size = 0;
    bool ends = false;
    while (values < p.segments.size() && !ends) {
      packet_size += p.segments[values];
      ends = p.segments[values++] < 255;
    }
    // The packet fits in the body because split_pages sized the body as the sum of the same lacing
    // values.
    const std::span<const std::uint8_t> packet = std::span(p.body).first(packet_size);
    const auto c = parse_comment(packet);
    // A last lacing value of 255 means the comment goes on in the next page, which cannot be
    // rebuilt within one page.
    if (!ends || !c) throw std::invalid_argument("comment header beyond its page");
    // Start, vendor length and vendor text are kept as they are. With a 29-byte vendor and a
    // framing byte the new packet is 40 + 4 + 4 + 24 + 1 = 73 bytes.
    Bytes fresh(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(11 + c->vendor.size()));
    put_u32(fresh, 1);
    put_u32(fresh, static_cast<std::uint32_t>(rec.size()));
    fresh.insert(fresh.end(), rec.begin(), rec.end());
    fresh.insert(fresh.end(), packet.begin() + static_cast<std::ptrdiff_t>(c->framing_at), packet.end());

    PageShape page;
    page.version = p.version;
    page.flags = p.flags;
    page.granule = p.granule;
    page.serial = p.serial;
    page.sequence = p.sequence;
    page.add_packet(fresh);
    // The rest of the page is copied with its old lacing, not passed through add_packet, because
    // its last packet may be unfinished. If the new table exceeds 255 values, render throws.
    page.segments.insert(page.segments.end(), p.segments.begin() + static_cast<std::ptrdiff_t>(values),
                         p.segments.end());
    page.body.insert(page.body.end(), p.body.begin() + static_cast<std::ptrdiff_t>(packet_size), p.body.end());
    const Bytes raw = render(page);
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

bool pages_sound(std::span<const std::uint8_t> file) {
  std::size_t end = 0;
  const auto pages = split_pages(file, &end);
  // The end offset catches trailing bytes that form no page. An empty file needs its own test,
  // since all_of is true for an empty list.
  if (end != file.size() || pages.empty()) return false;
  return std::all_of(pages.begin(), pages.end(), [](const ParsedPage& p) { return p.crc_ok(); });
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check after it also sees write errors that appear only
  // then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("tarnwick-test-" + std::to_string(gen() % 1000000000000ULL));
    std::error_code ec;
    // create_directory returns false for a directory that already exists, so another run's
    // directory is not taken over; a new name is tried instead.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// Errors go to ec because an exception leaving a destructor ends the program. increment resets ec,
// so one failed permission change does not stop the walk.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only; give write access back so removal works everywhere.
  // Links are skipped: chmod would reach their targets outside the directory.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::put(std::string_view name, std::span<const std::uint8_t> bytes) const {
  const auto p = file(name);
  write_file(p, bytes);
  return p;
}

}  // namespace tarnwick::fixtures
