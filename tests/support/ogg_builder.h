// Builds Ogg Vorbis shaped files byte by byte for the tests, and takes built
// or rewritten files apart again for assertions. The checksum here is computed
// bit by bit, apart from the program's table, so a test never checks the
// program's checksum only against itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kReferenceVendor = "Xiph.Org libVorbis I 20050304";
inline constexpr std::uint32_t kSerial = 0x54574B31;

// Header type flag bits.
inline constexpr std::uint8_t kContinued = 0x01;
inline constexpr std::uint8_t kBos = 0x02;
inline constexpr std::uint8_t kEos = 0x04;

// Ogg page checksum, bitwise: polynomial 0x04C11DB7, MSB first, init 0, no
// final XOR. `crc` continues an earlier block.
std::uint32_t ogg_crc(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Little-endian helpers.
void put_u32(Bytes& out, std::uint32_t v);
void put_u64(Bytes& out, std::uint64_t v);
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t pos);
Bytes bytes_of(std::string_view s);
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);

// Lacing values of one packet: 255s, then one value below 255. With
// `complete` false the packet goes on in the next page, so no closing value.
Bytes lacing_of(std::size_t packet_size, bool complete = true);

// ---- pages ----------------------------------------------------------------

struct PageShape {
  std::uint8_t version = 0;
  std::uint8_t flags = 0;  // header type flag
  std::uint64_t granule = 0;
  std::uint32_t serial = kSerial;
  std::uint32_t sequence = 0;
  Bytes segments;  // the segment table as stored
  Bytes body;
  std::optional<std::uint32_t> crc;           // stored checksum; none: the right one
  bool corrupt_crc = false;                   // store the right checksum with all bits flipped
  std::optional<std::uint8_t> segment_count;  // byte 26 as stored; none: segments.size()

  // Appends a packet (or its first part, when not complete) with its lacing.
  PageShape& add_packet(std::span<const std::uint8_t> packet, bool complete = true);
};

// The checksum the page must store to be right.
std::uint32_t right_crc(const PageShape& page);
Bytes render(const PageShape& page);
Bytes render(const std::vector<PageShape>& pages);

// Lays packets out on pages of at most `max_segments` lacing values each, the
// way a muxer does: a packet that does not fit goes on in the next page, which
// then has the continuation flag. Header fields other than flags and sequence
// (counted up from tmpl.sequence) are taken from `tmpl`; its body and segment
// table are ignored.
std::vector<PageShape> paginate(const std::vector<Bytes>& packets, const PageShape& tmpl,
                                std::size_t max_segments = 255);

// The granule position of a page on which no packet ends.
inline constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};

// Gives every page on which no packet ends (no lacing value below 255) the
// granule position kNoGranule, as a muxer does.
void mark_unfinished(std::vector<PageShape>& pages);

// A page holding `packets`, each whole.
PageShape page_with_packets(const std::vector<Bytes>& packets, std::uint8_t flags, std::uint64_t granule,
                            std::uint32_t sequence, std::uint32_t serial = kSerial);

// A page of 27 header bytes only.
PageShape zero_segment_page(std::uint32_t sequence, std::uint32_t serial = kSerial);

// ---- Vorbis packets -------------------------------------------------------

// Identification header, 30 bytes.
Bytes ident_packet(std::uint8_t channels = 1, std::uint32_t rate = 22050);

struct CommentShape {
  std::string vendor = std::string(kReferenceVendor);  // raw bytes
  std::vector<Bytes> comments;                         // raw bytes, "=" not required
  std::optional<std::uint32_t> vendor_len;             // stored in place of the real length
  std::optional<std::uint32_t> count;                  // stored in place of comments.size()
  std::vector<std::optional<std::uint32_t>> lengths;   // per comment, stored in place of the real length
  bool framing = true;                                 // append the framing byte 0x01
};
Bytes comment_packet(const CommentShape& shape);

// The comments of large comment headers: `name=` and `length` bytes of
// `fill`; `name=` and the base64 text of `size` bytes (a picture-like tag);
// and `count` short tags NAME0=value0, NAME1=value1 ...
Bytes long_comment(std::string_view name, std::size_t length, char fill = 'x');
Bytes base64_comment(std::string_view name, std::size_t size, std::uint32_t seed = 1);
std::vector<Bytes> many_tags(std::size_t count);

// Setup header of exactly `size` bytes (at least 7): 0x05 "vorbis", then filler.
Bytes setup_packet(std::size_t size = 60);
// Audio packet of `size` bytes (at least 1) whose first byte is even.
Bytes audio_packet(std::size_t size, std::uint8_t seed = 0);

// ---- the sound parameter record ------------------------------------------

using RecordBytes = std::array<std::uint8_t, 24>;
RecordBytes make_record(std::int32_t quality, float mindist, float maxdist, float basevol, std::uint32_t sndtype,
                        float maxaidist);
// 3, 1.0, 24.0, 1.0, 0x08000080, 24.0 written out byte by byte.
RecordBytes initial_record();
Bytes to_bytes(const RecordBytes& r);

// ---- whole files ----------------------------------------------------------

struct VorbisShape {
  std::uint32_t serial = kSerial;
  std::uint32_t first_sequence = 0;
  std::uint8_t channels = 1;
  std::uint32_t rate = 22050;
  CommentShape comment;
  std::size_t setup_size = 60;
  // Lacing values in page 1's segment table. The setup packet is sized to
  // give exactly this many, which puts the comment header start at file
  // offset 85 + page1_segments (page 0 holds only the 30-byte identification).
  std::optional<std::size_t> page1_segments;
  // Lacing values a header page holds at most: the comment and setup
  // packets go on over as many pages as they need (a page on which no packet
  // ends has granule kNoGranule), and the audio pages follow on.
  std::size_t header_segments = 255;
  std::size_t audio_pages = 2;
  std::size_t packets_per_audio_page = 3;
  std::size_t audio_packet_size = 40;
  bool eos = true;  // last page carries the end-of-stream flag
};

// Page 0 identification (BOS), page 1 comment + setup (or as many pages as
// they need), then audio pages.
std::vector<PageShape> vorbis_pages(const VorbisShape& shape);
Bytes vorbis_file(const VorbisShape& shape);
// Setup size that gives page 1 `segments` lacing values after a comment packet of `comment_size` bytes.
std::size_t setup_size_for(std::size_t segments, std::size_t comment_size);

// First offset of 0x03 "vorbis" at or after `from`.
std::optional<std::size_t> find_comment_start(std::span<const std::uint8_t> bytes, std::size_t from = 0);

// ---- taking files apart ---------------------------------------------------

struct ParsedPage {
  std::size_t offset = 0;  // in the file
  std::size_t size = 0;    // header + segment table + body
  std::uint8_t version = 0;
  std::uint8_t flags = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::uint32_t stored_crc = 0;
  std::uint32_t computed_crc = 0;
  Bytes segments;
  Bytes body;
  Bytes raw;  // the whole page as stored
  bool crc_ok() const { return stored_crc == computed_crc; }
};

// Splits `bytes` into whole pages from offset 0 on. Stops at the first place
// that does not hold a whole page with "OggS"; `end`, when given, receives
// that offset (bytes.size() when everything parsed).
std::vector<ParsedPage> split_pages(std::span<const std::uint8_t> bytes, std::size_t* end = nullptr);

// The packets of the stream with serial number `serial`, in order, as the
// lacing values of its pages give them; a packet the file ends inside is
// not among them.
std::vector<Bytes> packets_of(std::span<const std::uint8_t> file, std::uint32_t serial);

struct ParsedComment {
  std::string vendor;
  std::vector<Bytes> comments;
  std::size_t framing_at = 0;  // packet offset just past the last comment
};
// Reads a comment header packet strictly within `packet`; none when it does
// not start with 0x03 "vorbis" or its lengths run past the end.
std::optional<ParsedComment> parse_comment(std::span<const std::uint8_t> packet);

// The file with the comment header of every link rebuilt so that it holds
// exactly `rec` as its one comment; what a correction that rebuilds the
// header must give, for any Ogg file, real encoder output included. The
// comment header is a stream's second packet (counted from its first page)
// when it begins with 3 "vorbis". When it lies on one page and the new one
// fits there, only that page changes: the packet re-laced, the page's other
// packets and header fields kept, its checksum right. Otherwise the new
// comment packet and the packet after it (the setup header) are laid out
// afresh from the page on which the comment packet began to the one on which
// the setup header ended, on as few pages as they need: 255 lacing values a
// page, the packets before them on their first page and after them on their
// last one kept there, continued-packet flags as the packets run, the first
// and last page flags where they were, granule positions those of the pages
// on which the packets ended (kNoGranule where none ends), sequence numbers
// counted on from the first page's; another stream's pages among them follow
// the new pages. Every later page of that link gets its sequence number
// shifted by the change in the number of pages and its checksum made anew,
// a wrong one staying wrong by the same bits. Other pages are kept byte for
// byte.
Bytes rebuilt(std::span<const std::uint8_t> file, const RecordBytes& rec);
// The same with `list` as the comments of every link, laid out the same way:
// real encoder output with a comment header of another size, for one.
Bytes with_comments(std::span<const std::uint8_t> file, const std::vector<Bytes>& list);

// True when the whole file parses as pages and every page stores its right checksum.
bool pages_sound(std::span<const std::uint8_t> file);

// ---- files on disk ----------------------------------------------------------

Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes);

// A fresh directory under the system temp dir, removed with its contents when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  // Writes `bytes` to a file in the directory and returns its path.
  std::filesystem::path put(std::string_view name, std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::fixtures
