/*
 * Builds Ogg Vorbis streams in memory, takes such bytes apart again, and replaces the comment list
 * of an existing file. On the way out, packets become lacing values and body bytes in a PageShape,
 * and render turns shapes into bytes with a checksum; optional fields let a shape carry wrong
 * values. On the way in, split_pages cuts bytes into ParsedPage entries, from which packets_of
 * joins packets. with_comments goes both ways: it splits, numbers the packet parts, gathers the
 * header packets, lays them out afresh and renumbers later pages. The functions share no state, so
 * data passes through arguments and results alone; TempDir holds only its path.
 */
#include "ogg_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarnwick::fixtures {

// The Ogg page checksum: highest bit first, with no final inversion. Passing an earlier result as
// `crc` goes on from there over further bytes.
std::uint32_t ogg_crc(std::span<const std::uint8_t> data, std::uint32_t crc) {
  for (const std::uint8_t b : data) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    // A set top bit is shifted out and the polynomial folded in. From 0, the byte 0x01 becomes
    // 0x01000000, seven shifts make it 0x80000000, and the eighth leaves 0x04C11DB7.
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Appends the lowest byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads what put_u32 writes. The bytes are widened before the shift, since a byte promoted to int
// could be shifted into the sign bit.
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

// A value below 255 ends a packet, so a complete one needs a last value even when that is 0: 600
// bytes give 255, 255, 90; 510 give 255, 255, 0; an empty packet gives a single 0. An unfinished
// part leaves that value out, which works only for multiples of 255.
Bytes lacing_of(std::size_t packet_size, bool complete) {
  Bytes l(packet_size / 255, 255);
  if (complete) {
    l.push_back(static_cast<std::uint8_t>(packet_size % 255));
  } else if (packet_size % 255 != 0) {
    throw std::invalid_argument("an unfinished packet part must be a multiple of 255 bytes");
  }
  return l;
}

// Adds to what the page already holds and returns the page, so calls can be chained. The limit of
// 255 lacing values is not checked here but in right_crc.
PageShape& PageShape::add_packet(std::span<const std::uint8_t> packet, bool complete) {
  const Bytes l = lacing_of(packet.size(), complete);
  segments.insert(segments.end(), l.begin(), l.end());
  body.insert(body.end(), packet.begin(), packet.end());
  return *this;
}

namespace {

// The fields before the segment table take 4+1+1+8+4+4+4+1 = 27 bytes, the offset split_pages
// counts from. A given segment_count replaces only the number written; the table itself still goes
// out whole.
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

// The checksum covers the page with its own field as zero, and also an overridden segment count,
// so a page with a false count can still have a matching checksum.
std::uint32_t right_crc(const PageShape& page) {
  if (page.segments.size() > 255) throw std::invalid_argument("more than 255 segments");
  return ogg_crc(render_with_crc(page, 0));
}

// A given crc is written as it stands, but corrupt_crc wins over it. Inverting the right value
// makes it differ in all 32 bits, so it can't match by chance.
Bytes render(const PageShape& page) {
  std::uint32_t crc = page.crc ? *page.crc : right_crc(page);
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

// Fills pages up to max_segments lacing values and splits packets where a page is full. With a
// limit of 2, packets of 600 and 10 bytes give a page {255, 255} and a continued page {90, 10}.
// There is at least one page, even for no packets. Granule and flags other than kContinued are the
// template's on each page.
std::vector<PageShape> paginate(const std::vector<Bytes>& packets, const PageShape& tmpl, std::size_t max_segments) {
  if (max_segments == 0 || max_segments > 255) throw std::invalid_argument("max_segments");
  std::vector<PageShape> pages;
  auto fresh = [&](bool continued) {
    PageShape p = tmpl;
    p.segments.clear();
    p.body.clear();
    p.flags = static_cast<std::uint8_t>((tmpl.flags & ~kContinued) | (continued ? kContinued : 0));
    // Counted before the push, so the first page gets the template's own sequence number.
    p.sequence = tmpl.sequence + static_cast<std::uint32_t>(pages.size());
    pages.push_back(p);
  };
  fresh(false);
  for (const Bytes& packet : packets) {
    const Bytes lacing = lacing_of(packet.size());
    std::size_t pos = 0;
    for (const std::uint8_t v : lacing) {
      // A new page is opened only when a value needs it, so none is left empty at the end. pos is
      // 0 only before a packet's first value; past that the page begins in the middle of the
      // packet, even if only its closing 0 is left.
      if (pages.back().segments.size() == max_segments) fresh(pos != 0);
      pages.back().segments.push_back(v);
      pages.back().body.insert(pages.back().body.end(), packet.begin() + static_cast<std::ptrdiff_t>(pos),
                               packet.begin() + static_cast<std::ptrdiff_t>(pos + v));
      pos += v;
    }
  }
  return pages;
}

// A page without a value below 255 ends no packet and so has no granule position to give. A page
// without segments counts as such too.
void mark_unfinished(std::vector<PageShape>& pages) {
  for (PageShape& p : pages)
    if (std::none_of(p.segments.begin(), p.segments.end(), [](std::uint8_t v) { return v < 255; }))
      p.granule = kNoGranule;
}

PageShape page_with_packets(const std::vector<Bytes>& packets, std::uint8_t flags, std::uint64_t granule,
                            std::uint32_t sequence, std::uint32_t serial) {
  PageShape p;
  p.flags = flags;
  p.granule = granule;
  p.sequence = sequence;
  p.serial = serial;
  for (const Bytes& packet : packets) p.add_packet(packet);
  return p;
}

// With neither segments nor body, this renders to a bare header of 27 bytes.
PageShape zero_segment_page(std::uint32_t sequence, std::uint32_t serial) {
  PageShape p;
  p.sequence = sequence;
  p.serial = serial;
  return p;
}

// The identification header is 30 bytes long, so it takes a single lacing value.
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
  p.push_back(0xB8);  // blocksizes 256 / 2048
  p.push_back(0x01);  // framing
  return p;
}

// vendor_len, count and lengths replace only the numbers written, while the bytes that follow stay
// as given. A count of 5 over one comment thus makes a header that promises more than it lists.
Bytes comment_packet(const CommentShape& shape) {
  Bytes p{0x03};
  const Bytes word = bytes_of("vorbis");
  p.insert(p.end(), word.begin(), word.end());
  put_u32(p, shape.vendor_len ? *shape.vendor_len : static_cast<std::uint32_t>(shape.vendor.size()));
  p.insert(p.end(), shape.vendor.begin(), shape.vendor.end());
  put_u32(p, shape.count ? *shape.count : static_cast<std::uint32_t>(shape.comments.size()));
  for (std::size_t i = 0; i < shape.comments.size(); ++i) {
    const auto& c = shape.comments[i];
    // lengths may be shorter than the comments: those past its end, and those with an empty entry,
    // get their true size.
    const bool over = i < shape.lengths.size() && shape.lengths[i].has_value();
    put_u32(p, over ? *shape.lengths[i] : static_cast<std::uint32_t>(c.size()));
    p.insert(p.end(), c.begin(), c.end());
  }
  if (shape.framing) p.push_back(0x01);
  return p;
}

Bytes long_comment(std::string_view name, std::size_t length, char fill) {
  Bytes c = bytes_of(name);
  c.push_back('=');
  c.insert(c.end(), length, static_cast<std::uint8_t>(fill));
  return c;
}

// `size` counts the raw bytes, not the text, which takes four characters for each three bytes
// begun: 4 bytes give 8 characters, the last two being padding. The standard fixes the output of
// mt19937, so a seed gives the same comment on each platform.
Bytes base64_comment(std::string_view name, std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 gen(seed);
  Bytes raw(size);
  for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(gen());
  Bytes c = bytes_of(name);
  c.push_back('=');
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, raw.size() - i);
    std::uint32_t v = 0;
    // Bytes missing from the last group count as zero, which keeps the 24 bits aligned for the
    // digits.
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? raw[i + k] : 0u);
    // n bytes need n + 1 digits; the rest is padding. With n = 1, k = 0 and 1 give digits, k = 2
    // and 3 give '='.
    for (std::size_t k = 0; k < 4; ++k)
      c.push_back(k <= n ? static_cast<std::uint8_t>(kDigits[(v >> (18 - 6 * k)) & 63])
                         : static_cast<std::uint8_t>('='));
  }
  return c;
}

std::vector<Bytes> many_tags(std::size_t count) {
  std::vector<Bytes> tags;
  for (std::size_t i = 0; i < count; ++i)
    tags.push_back(bytes_of("NAME" + std::to_string(i) + "=value" + std::to_string(i)));
  return tags;
}

// `size` includes the seven bytes of type and name. The filler runs from 0x40 to 0x7C and so holds
// no 0x03, which means find_comment_start can't match inside it. It is a pattern, not a setup a
// decoder could use.
Bytes setup_packet(std::size_t size) {
  if (size < 7) throw std::invalid_argument("setup packet below 7 bytes");
  Bytes p{0x05};
  const Bytes word = bytes_of("vorbis");
  p.insert(p.end(), word.begin(), word.end());
  for (std::size_t i = 7; i < size; ++i) p.push_back(static_cast<std::uint8_t>(0x40 + i % 61));
  return p;
}

// Packets of different seeds differ from the second byte on, because 31 is odd and the products
// stay distinct modulo 256.
Bytes audio_packet(std::size_t size, std::uint8_t seed) {
  if (size == 0) throw std::invalid_argument("empty audio packet");
  Bytes p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  // In Vorbis a clear lowest bit in the first byte marks an audio packet; header packets have it
  // set.
  p[0] = static_cast<std::uint8_t>(p[0] & 0xFE);
  return p;
}

// Six fields of four bytes, lowest byte first, 24 in all. The floats go in by their bits, not
// converted to integers: 1.0f becomes 00 00 80 3F.
RecordBytes make_record(std::int32_t quality, float mindist, float maxdist, float basevol, std::uint32_t sndtype,
                        float maxaidist) {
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

// Finds a setup size that brings the page to exactly `segments` lacing values. For 10 segments and
// a comment packet of 300 bytes, which uses 2, k is 8 and the size 7 * 255 + 100 = 1885: seven
// values of 255 and one of 100.
std::size_t setup_size_for(std::size_t segments, std::size_t comment_size) {
  const std::size_t used = lacing_of(comment_size).size();
  if (segments <= used || segments > 255) throw std::invalid_argument("page 1 segment count out of reach");
  const std::size_t k = segments - used;  // lacing values of the setup packet
  return 255 * (k - 1) + 100;
}

// The first page holds the identification header alone, the comment and setup headers follow, and
// audio begins on a page of its own, as Vorbis in Ogg requires. The lambda `page` takes a sequence
// number at each call, so the order of calls is the order of the pages.
std::vector<PageShape> vorbis_pages(const VorbisShape& shape) {
  std::vector<PageShape> pages;
  std::uint32_t seq = shape.first_sequence;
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

  const Bytes comment = comment_packet(shape.comment);
  // A wanted segment count for page 1 overrides setup_size, as the two can't both be kept.
  const std::size_t setup_size =
      shape.page1_segments ? setup_size_for(*shape.page1_segments, comment.size()) : shape.setup_size;
  PageShape p1 = page(0, 0);
  p1.add_packet(comment).add_packet(setup_packet(setup_size));
  // Headers that fit go out as one page; otherwise p1, emptied, is the template for as many pages
  // as they need.
  if (p1.segments.size() <= std::min<std::size_t>(shape.header_segments, 255)) {
    pages.push_back(p1);
  } else {
    p1.segments.clear();
    p1.body.clear();
    std::vector<PageShape> header = paginate({comment, setup_packet(setup_size)}, p1, shape.header_segments);
    // paginate copies p1's granule of 0 to each page, which is wrong where no packet ends.
    mark_unfinished(header);
    // page() moved seq on by one only, but several pages may have been made: if p1 has number 1
    // and there are three, audio must start at 4.
    seq = p1.sequence + static_cast<std::uint32_t>(header.size());
    pages.insert(pages.end(), header.begin(), header.end());
  }

  std::uint64_t granule = 0;
  for (std::size_t i = 0; i < shape.audio_pages; ++i) {
    // The position at the page's end, counting 1024 samples a packet: with two packets a page it
    // runs 2048, 4096 and so on.
    granule += 1024 * shape.packets_per_audio_page;
    const bool last = i + 1 == shape.audio_pages;
    PageShape a = page(last && shape.eos ? kEos : 0, granule);
    // The seed is cut to a byte, so the packets of page 16 repeat those of page 0.
    for (std::size_t k = 0; k < shape.packets_per_audio_page; ++k)
      a.add_packet(audio_packet(shape.audio_packet_size, static_cast<std::uint8_t>(i * 16 + k)));
    pages.push_back(a);
  }
  // Without audio, the last header page has to carry the end flag.
  if (shape.audio_pages == 0 && shape.eos) pages.back().flags |= kEos;
  return pages;
}

Bytes vorbis_file(const VorbisShape& shape) { return render(vorbis_pages(shape)); }

// Searches the plain bytes without regard to pages, so a start split by a page header isn't found.
// The result counts from the beginning of `bytes`, not from `from`.
std::optional<std::size_t> find_comment_start(std::span<const std::uint8_t> bytes, std::size_t from) {
  static constexpr std::array<std::uint8_t, 7> kStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  if (from > bytes.size()) return std::nullopt;
  const auto it =
      std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), kStart.begin(), kStart.end());
  if (it == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - bytes.begin());
}

// Stops at the first place that isn't a whole page and does not search on for another; `end` tells
// where that was. Checksums are computed but not enforced, so damaged pages are returned as well.
std::vector<ParsedPage> split_pages(std::span<const std::uint8_t> bytes, std::size_t* end) {
  std::vector<ParsedPage> pages;
  std::size_t pos = 0;
  while (pos + 27 <= bytes.size() && std::memcmp(bytes.data() + pos, "OggS", 4) == 0) {
    const std::size_t nseg = bytes[pos + 26];
    // The segment table must lie within the bytes before its values can be added up.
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
    // From byte 13 down to byte 6, so that the lowest byte is shifted in last.
    for (int i = 7; i >= 0; --i) p.granule = p.granule << 8 | bytes[pos + 6 + static_cast<std::size_t>(i)];
    p.serial = get_u32(bytes, pos + 14);
    p.sequence = get_u32(bytes, pos + 18);
    p.stored_crc = get_u32(bytes, pos + 22);
    p.raw.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                 bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
    p.segments.assign(p.raw.begin() + 27, p.raw.begin() + 27 + static_cast<std::ptrdiff_t>(nseg));
    p.body.assign(p.raw.begin() + 27 + static_cast<std::ptrdiff_t>(nseg), p.raw.end());
    // The checksum was made with its field as zero, so the copy is cleared there while raw keeps
    // the stored bytes.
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

// `open` carries a packet over from page to page until a value below 255 ends it. Pages of other
// streams are passed over, the continued flag isn't consulted, and a packet still unfinished at
// the end is left out.
std::vector<Bytes> packets_of(std::span<const std::uint8_t> file, std::uint32_t serial) {
  std::vector<Bytes> packets;
  Bytes open;
  for (const ParsedPage& p : split_pages(file)) {
    if (p.serial != serial) continue;
    std::size_t at = 0;
    for (const std::uint8_t v : p.segments) {
      open.insert(open.end(), p.body.begin() + static_cast<std::ptrdiff_t>(at),
                  p.body.begin() + static_cast<std::ptrdiff_t>(at + v));
      at += v;
      if (v < 255) packets.push_back(std::exchange(open, {}));
    }
  }
  return packets;
}

// None if the start is not that of a Vorbis comment header or if a length runs past the packet.
// The framing byte isn't checked: framing_at is just where the last comment ends and may equal the
// packet's size.
std::optional<ParsedComment> parse_comment(std::span<const std::uint8_t> packet) {
  static constexpr std::array<std::uint8_t, 7> kStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  if (packet.size() < 11 || !std::equal(kStart.begin(), kStart.end(), packet.begin())) return std::nullopt;
  ParsedComment c;
  std::size_t pos = 7;
  auto take_u32 = [&](std::uint32_t& v) {
    // pos never passes the packet's size, so the subtraction can't wrap, and a huge length is
    // compared without being added to pos.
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
  // Nothing is reserved for `count`, so a false one costs no memory: the loop gives up at the
  // first length it can't read.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    if (!take_u32(len) || packet.size() - pos < len) return std::nullopt;
    c.comments.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(pos),
                            packet.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  c.framing_at = pos;
  return c;
}

namespace {

// The part of one packet on one page, as its lacing values give it.
struct Part {
  // first_value is an index into the page's segments, body_from and body_to are offsets into its
  // body, and body_to is exclusive.
  std::size_t first_value = 0;
  std::size_t values = 0;
  std::size_t body_from = 0;
  std::size_t body_to = 0;
  std::size_t packet = 0;  // its number in its stream, counted from the stream's first page
  bool begins = false;
  bool ends = false;
};

// The parts of every page, each stream by its serial number and counted anew
// from each of its first pages.
std::vector<std::vector<Part>> parts_of(const std::vector<ParsedPage>& pages) {
  struct Stream {
    // The number the next new packet will get; `open` means that the last part seen did not end
    // its packet.
    std::size_t next = 0;
    bool open = false;
  };
  std::map<std::uint32_t, Stream> streams;
  std::vector<std::vector<Part>> out(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const ParsedPage& p = pages[i];
    Stream& st = streams[p.serial];
    // A serial number may come back in a later link, so a first page restarts the count and drops
    // a packet left open.
    if (p.flags & kBos) st = {};
    std::size_t v = 0;
    std::size_t body = 0;
    while (v < p.segments.size()) {
      // An open packet keeps its number, which is one below next. A comment packet begun as number
      // 1 leaves next at 2, so its part on the following page is 2 - 1 = 1 again.
      Part part{v, 0, body, body, st.open ? st.next - 1 : st.next++, !st.open, false};
      while (v < p.segments.size() && !part.ends) {
        part.body_to += p.segments[v];
        part.ends = p.segments[v++] < 255;
      }
      part.values = v - part.first_value;
      body = part.body_to;
      st.open = !part.ends;
      out[i].push_back(part);
    }
  }
  return out;
}

// The comment header of one link: from the page on which the comment packet
// (packet 1) begins to the one on which the setup header (packet 2) ends.
struct Header {
  std::size_t first = 0;  // page indices
  // Inclusive: the page on which the setup header ends.
  std::size_t last = 0;
  std::size_t lead_values = 0;  // what comes before the comment packet on its first page
  std::size_t lead_bytes = 0;
  std::size_t comment_end_page = 0;
  std::size_t comment_end_value = 0;  // on that page, just past its last lacing value
  std::size_t trail_value = 0;        // on the last page, where what follows the setup header begins
  std::size_t trail_byte = 0;
  Bytes comment;
  Bytes setup;
};

// `first` must be a page on which packet 1 begins. Pages of other streams in between are skipped.
// The result is none if the stream starts anew, or the pages run out, before the setup header has
// ended.
std::optional<Header> header_from(const std::vector<ParsedPage>& pages, const std::vector<std::vector<Part>>& parts,
                                  std::size_t first) {
  Header h;
  h.first = first;
  const std::uint32_t serial = pages[first].serial;
  for (std::size_t i = first; i < pages.size(); ++i) {
    if (pages[i].serial != serial) continue;
    if (i != first && (pages[i].flags & kBos)) return std::nullopt;
    for (const Part& part : parts[i]) {
      if (part.packet != 1 && part.packet != 2) continue;
      if (part.packet == 1 && part.begins) {
        h.lead_values = part.first_value;
        h.lead_bytes = part.body_from;
      }
      // A packet may lie on several pages, so its parts are appended in page order until it is
      // whole.
      Bytes& into = part.packet == 1 ? h.comment : h.setup;
      into.insert(into.end(), pages[i].body.begin() + static_cast<std::ptrdiff_t>(part.body_from),
                  pages[i].body.begin() + static_cast<std::ptrdiff_t>(part.body_to));
      if (part.packet == 1 && part.ends) {
        h.comment_end_page = i;
        h.comment_end_value = part.first_value + part.values;
      }
      if (part.packet == 2 && part.ends) {
        h.last = i;
        h.trail_value = part.first_value + part.values;
        h.trail_byte = part.body_to;
        return h;
      }
    }
  }
  return std::nullopt;
}

// The comment packet with `list` as its comments; none for a packet that is
// no Vorbis comment header.
std::optional<Bytes> fresh_comment(const Bytes& packet, const std::vector<Bytes>& list) {
  static constexpr std::array<std::uint8_t, 7> kStart = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
  if (packet.size() < kStart.size() || !std::equal(kStart.begin(), kStart.end(), packet.begin())) return std::nullopt;
  const auto c = parse_comment(packet);
  // A packet of another kind gives none and its stream stays as it is, but a comment header that
  // can't be parsed stops the caller with an exception.
  if (!c) throw std::invalid_argument("comment header whose lengths run past its packet");
  // The 11 bytes are the type and name (7) and the vendor length (4); the vendor string follows
  // unchanged.
  Bytes fresh(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(11 + c->vendor.size()));
  put_u32(fresh, static_cast<std::uint32_t>(list.size()));
  for (const Bytes& comment : list) {
    put_u32(fresh, static_cast<std::uint32_t>(comment.size()));
    fresh.insert(fresh.end(), comment.begin(), comment.end());
  }
  // What stood after the last comment, such as the framing byte and padding, is carried over as it
  // was.
  fresh.insert(fresh.end(), packet.begin() + static_cast<std::ptrdiff_t>(c->framing_at), packet.end());
  return fresh;
}

// Takes the header fields only. Segments and body are for the caller to fill, and the old checksum
// is not carried over, as the content will change.
PageShape shape_of(const ParsedPage& p) {
  PageShape page;
  page.version = p.version;
  page.flags = p.flags;
  page.granule = p.granule;
  page.serial = p.serial;
  page.sequence = p.sequence;
  return page;
}

// The comment packet's page with the fresh packet in place of the old one:
// none when it would need more than 255 lacing values.
std::optional<PageShape> same_page(const ParsedPage& p, const Header& h, const Bytes& fresh) {
  PageShape page = shape_of(p);
  page.segments.assign(p.segments.begin(), p.segments.begin() + static_cast<std::ptrdiff_t>(h.lead_values));
  page.body.assign(p.body.begin(), p.body.begin() + static_cast<std::ptrdiff_t>(h.lead_bytes));
  page.add_packet(fresh);
  page.segments.insert(page.segments.end(), p.segments.begin() + static_cast<std::ptrdiff_t>(h.comment_end_value),
                       p.segments.end());
  // This offset is right only if the whole old comment packet lies on this page, which
  // rebuild_header checks before the call.
  page.body.insert(page.body.end(), p.body.begin() + static_cast<std::ptrdiff_t>(h.lead_bytes + h.comment.size()),
                   p.body.end());
  if (page.segments.size() > 255) return std::nullopt;
  return page;
}

// Lacing values with their bytes, and for each value the granule position of
// the old page on which the packet it belongs to ended.
struct Laced {
  // Holds the values of one or more packets in a row. granules has one entry per lacing value, and
  // the values add up to the size of body.
  Bytes lacing;
  Bytes body;
  std::vector<std::uint64_t> granules;
  void add(std::span<const std::uint8_t> values, std::span<const std::uint8_t> bytes, std::uint64_t granule) {
    lacing.insert(lacing.end(), values.begin(), values.end());
    body.insert(body.end(), bytes.begin(), bytes.end());
    granules.insert(granules.end(), values.size(), granule);
  }
};

// Joins four pieces in stream order: what precedes the comment packet on its page, the fresh
// comment, the setup header, and what follows it on the last page. Each takes the granule of the
// old page where it ended.
Laced header_laced(const std::vector<ParsedPage>& pages, const Header& h, const Bytes& fresh) {
  const ParsedPage& a = pages[h.first];
  const ParsedPage& b = pages[h.last];
  Laced all;
  all.add(std::span(a.segments).first(h.lead_values), std::span(a.body).first(h.lead_bytes), a.granule);
  all.add(lacing_of(fresh.size()), fresh, pages[h.comment_end_page].granule);
  all.add(lacing_of(h.setup.size()), h.setup, b.granule);
  all.add(std::span(b.segments).subspan(h.trail_value), std::span(b.body).subspan(h.trail_byte), b.granule);
  return all;
}

// The header laid out afresh, 255 lacing values a page; what follows the
// setup header stays whole on the last page.
std::vector<PageShape> laid_out(const std::vector<ParsedPage>& pages, const Header& h, const Bytes& fresh) {
  const ParsedPage& a = pages[h.first];
  const Laced all = header_laced(pages, h, fresh);
  // The index of the first value after the setup header; equal to the size of lacing when nothing
  // follows.
  const std::size_t trail_from = all.lacing.size() - (pages[h.last].segments.size() - h.trail_value);
  std::vector<PageShape> out;
  std::size_t v = 0;
  std::size_t byte = 0;
  while (v < all.lacing.size()) {
    PageShape p = shape_of(a);
    p.sequence = a.sequence + static_cast<std::uint32_t>(out.size());
    // The first page keeps its old state; a later one continues a packet exactly when the value
    // before it was 255.
    const bool continued = out.empty() ? (a.flags & kContinued) != 0 : all.lacing[v - 1] == 255;
    p.flags = static_cast<std::uint8_t>((continued ? kContinued : 0) | (out.empty() ? a.flags & kBos : 0));
    p.granule = kNoGranule;
    while (v < all.lacing.size() && p.segments.size() < 255) {
      // Starts a new page if the trailing values don't fit on this one: with 250 values placed, 5
      // are left, too few for 10. They came from one page, so they are at most 255 and fit on a
      // fresh one.
      if (v == trail_from && !p.segments.empty() && 255 - p.segments.size() < all.lacing.size() - trail_from) break;
      p.segments.push_back(all.lacing[v]);
      p.body.insert(p.body.end(), all.body.begin() + static_cast<std::ptrdiff_t>(byte),
                    all.body.begin() + static_cast<std::ptrdiff_t>(byte + all.lacing[v]));
      byte += all.lacing[v];
      // The last packet to end on the page sets its granule; if none ends, kNoGranule stays.
      if (all.lacing[v] < 255) p.granule = all.granules[v];
      ++v;
    }
    out.push_back(p);
  }
  // The end flag belongs on the last new page, wherever the old header ended.
  out.back().flags = static_cast<std::uint8_t>(out.back().flags | (pages[h.last].flags & kEos));
  return out;
}

// The page with its sequence number shifted and its checksum as right, or
// as wrong, as it was.
Bytes renumbered(const ParsedPage& p, std::int64_t change) {
  Bytes raw = p.raw;
  // A negative change works through unsigned wrap: -1 becomes 0xFFFFFFFF, and adding it lowers the
  // number by one.
  const std::uint32_t sequence = p.sequence + static_cast<std::uint32_t>(change);
  for (std::size_t i = 0; i < 4; ++i) {
    raw[18 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    raw[22 + i] = 0;
  }
  // If the old checksum was right, the two old values cancel out and the new one is right. If they
  // differed in some bits, the new one is wrong in the same bits.
  const std::uint32_t crc = ogg_crc(raw) ^ p.computed_crc ^ p.stored_crc;
  for (std::size_t i = 0; i < 4; ++i) raw[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return raw;
}

// Rebuilds the header `h` into `out` (one entry per old page; a page left
// as it is has none) and renumbers the later pages of its link.
void rebuild_header(const std::vector<ParsedPage>& pages, const Header& h, const Bytes& fresh,
                    std::vector<std::optional<Bytes>>& out) {
  const std::uint32_t serial = pages[h.first].serial;
  std::optional<PageShape> one;
  // The short way is open only if the comment packet ends where it begins; same_page may still
  // give none for lack of room.
  if (h.comment_end_page == h.first) one = same_page(pages[h.first], h, fresh);
  if (one) {
    // One page replaces one page, so the later sequence numbers still hold.
    out[h.first] = render(*one);
    return;
  }
  const std::vector<PageShape> laid = laid_out(pages, h, fresh);
  Bytes first = render(laid);
  // Ends as new pages minus old pages of this stream: three new for one old gives +2.
  std::int64_t change = static_cast<std::int64_t>(laid.size());
  for (std::size_t i = h.first; i <= h.last; ++i) {
    if (pages[i].serial == serial) {
      --change;
    } else {
      // Pages of other streams that lay between the header's pages go behind the rebuilt header,
      // unchanged and in their order.
      first.insert(first.end(), pages[i].raw.begin(), pages[i].raw.end());
    }
    // An empty entry means the page adds nothing, unlike no entry, which means its old bytes.
    // h.first is emptied here too, so its real content is set after the loop.
    out[i] = Bytes{};
  }
  out[h.first] = first;
  for (std::size_t i = h.last + 1; i < pages.size(); ++i) {
    if (pages[i].serial != serial) continue;
    // The same serial on a first page is a new link with its own numbering. The page with the end
    // flag is still renumbered before the loop stops.
    if (pages[i].flags & kBos) break;
    out[i] = renumbered(pages[i], change);
    if (pages[i].flags & kEos) break;
  }
}

}  // namespace

// The record's bytes become the only comment, without a name or '=' before them.
Bytes rebuilt(std::span<const std::uint8_t> file, const RecordBytes& rec) {
  return with_comments(file, {Bytes(rec.begin(), rec.end())});
}

// Each page on which a packet 1 begins is tried, so the links of a chained file are each rewritten
// with the same list. Bytes past the last whole page are not part of the result.
Bytes with_comments(std::span<const std::uint8_t> file, const std::vector<Bytes>& list) {
  const std::vector<ParsedPage> pages = split_pages(file);
  const std::vector<std::vector<Part>> parts = parts_of(pages);
  std::vector<std::optional<Bytes>> out(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const bool begins_comment =
        std::any_of(parts[i].begin(), parts[i].end(), [](const Part& p) { return p.packet == 1 && p.begins; });
    if (!begins_comment) continue;
    const auto h = header_from(pages, parts, i);
    if (!h) continue;
    if (const auto fresh = fresh_comment(h->comment, list)) rebuild_header(pages, *h, *fresh, out);
  }
  Bytes whole;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Bytes& b = out[i] ? *out[i] : pages[i].raw;
    whole.insert(whole.end(), b.begin(), b.end());
  }
  return whole;
}

// True only if the pages cover the file to its last byte, there is at least one, and each checksum
// matches. Sequence numbers and flags are not looked at.
bool pages_sound(std::span<const std::uint8_t> file) {
  std::size_t end = 0;
  const auto pages = split_pages(file, &end);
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
  // Closed before the check, so that an error on writing out the buffered bytes still shows in the
  // stream's state.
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
    // False both for a name already taken and for an error, so either way another name is tried,
    // up to 100 times. A directory that already existed is never adopted.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// The calls take an error_code so that a failed clean-up doesn't throw out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only; give write access back so removal works everywhere.
  // Links are skipped: chmod would reach their targets outside the directory.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// Writes over a file of the same name and returns the full path.
std::filesystem::path TempDir::put(std::string_view name, std::span<const std::uint8_t> bytes) const {
  const auto p = file(name);
  write_file(p, bytes);
  return p;
}

}  // namespace tarnwick::fixtures
