// The page walker reads one page at a time: the 27-byte header, the segment
// table it announces, then the body the lacing values add up to. Mode 1
// recomputes each page's checksum and writes the right one back in place;
// mode 2 copies each page into a temporary file, rebuilding the page that
// begins a Vorbis comment header, and swaps the copy in at the end.
#include "oggnav.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <utility>

#include "crc32.h"
#include "handles.h"
#include "platform.h"
#include "settings.h"

namespace tarnwick {

std::array<std::uint8_t, 32> ogg_corr_N = {1, 0, 0, 0, 24, 0, 0, 0};

namespace {

constexpr std::size_t kHeaderSize = 27;
constexpr std::size_t kCrcAt = 22;
constexpr std::size_t kSegCountAt = 26;
constexpr std::array<std::uint8_t, 4> capture_pattern = {'O', 'g', 'g', 'S'};
using Header = std::array<std::uint8_t, kHeaderSize>;

void print_alloc_failure(std::size_t n) {
  std::printf("!!! !!! Error allocating %d bytes of memory. Program terminating\n", static_cast<int>(n));
}

bool write_all(std::FILE* f, std::span<const std::uint8_t> bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

bool write_checked(std::FILE* f, std::span<const std::uint8_t> bytes, int line) {
  if (bytes.empty() || write_all(f, bytes)) return true;
  std::printf(" Write - FAILED L:%d!\n", line);
  return false;
}

// The comment packet as it stands at the start of a page: how many lacing
// values carry it and where its comment list begins and ends.
struct CommentLayout {
  std::size_t lacing_values = 0;  // lacing values of the comment packet
  std::int64_t comment_base = 0;  // body offset of the comment count
  std::int64_t offset = 0;        // body offset just past the last comment
};

// Measures the comment packet that opens `body`, reading only within the
// packet as laced. No value when the packet does not end on this page or its
// stored lengths run past it.
std::optional<CommentLayout> measure_comment(std::span<const std::uint8_t> segment_table,
                                             std::span<const std::uint8_t> body) {
  CommentLayout c;
  std::size_t packet_len = 0;
  bool ends = false;
  for (const std::uint8_t v : segment_table) {
    ++c.lacing_values;
    packet_len += v;
    if (v < 255) {
      ends = true;
      break;
    }
  }
  if (!ends) return std::nullopt;
  const auto packet = body.first(packet_len);

  const auto vendor_len = sle32_at(packet, 7);
  if (!vendor_len || *vendor_len < 0) return std::nullopt;
  c.comment_base = static_cast<std::int64_t>(*vendor_len) + 11;
  const auto count = sle32_at(packet, c.comment_base);
  if (!count) return std::nullopt;
  c.offset = c.comment_base + 4;
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto len = le32_at(packet, c.offset);
    if (!len) return std::nullopt;
    c.offset += static_cast<std::int64_t>(*len) + 4;
    if (c.offset > static_cast<std::int64_t>(packet.size())) return std::nullopt;
  }
  return c;
}

// Builds the page with the comment list replaced by ogg_corr_N and writes it.
// The comment packet is re-laced for its new length; every other lacing value
// and every byte after the old list stays as it was.
bool rebuild_page(std::FILE* out, const Header& part_header, std::span<const std::uint8_t> segment_table,
                  std::span<const std::uint8_t> body, const CommentLayout& c, bool& refused) {
  refused = false;
  const std::int64_t newst = c.comment_base + static_cast<std::int64_t>(ogg_corr_N.size()) - c.offset;
  std::int64_t packet_len = 0;
  for (std::size_t i = 0; i < c.lacing_values; ++i) packet_len += segment_table[i];
  const std::int64_t new_len = packet_len + newst;
  const auto full = static_cast<std::size_t>(new_len / 255);
  const std::size_t new_lacing = full + 1;
  const std::size_t new_count = segment_table.size() - c.lacing_values + new_lacing;
  if (new_count > 255) {
    refused = true;
    return false;
  }

  const std::size_t base_size =
      kHeaderSize + new_count + static_cast<std::size_t>(static_cast<std::int64_t>(body.size()) + newst);
  HeapBuf newdatabuf;
  if (!newdatabuf.allocate(base_size)) {
    print_alloc_failure(base_size);
    return false;
  }
  std::copy(ogg_corr.begin(), ogg_corr.end(), ogg_corr_N.begin() + 8);

  auto dst = newdatabuf.span();
  std::size_t base = 0;
  auto append = [&](std::span<const std::uint8_t> src) {
    std::copy(src.begin(), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(base));
    base += src.size();
  };
  append(part_header);
  dst[kSegCountAt] = static_cast<std::uint8_t>(new_count);
  for (std::size_t i = 0; i < full; ++i) dst[base++] = 255;
  dst[base++] = static_cast<std::uint8_t>(new_len % 255);
  append(segment_table.subspan(c.lacing_values));
  append(body.first(static_cast<std::size_t>(c.comment_base)));
  append(ogg_corr_N);
  append(body.subspan(static_cast<std::size_t>(c.offset)));

  put_le32(dst, kCrcAt, get_crc(0, dst.first(base)));
  return write_checked(out, dst.first(base), 282);
}

bool copy_page(std::FILE* out, Header part_header, std::uint32_t crc32_file,
               std::span<const std::uint8_t> segment_table, std::span<const std::uint8_t> body) {
  put_le32(part_header, kCrcAt, crc32_file);
  return write_checked(out, part_header, 300) && write_checked(out, segment_table, 310) &&
         write_checked(out, body, 320);
}

}  // namespace

int oggnav(const char* fname, int mod) {
  File file = open_file(fname, "rb+");
  if (!file) {
    std::printf("!!! Error opening file: %s\n", fname);
    return -1;
  }
  const std::string fname_new = std::string(fname) + "~.tmp";
  File file_new;
  if (mod == 2) {
    file_new = open_file(fname_new.c_str(), "wb");
    if (!file_new) {
      std::printf("!!! Error opening new_file: %s\n", fname_new.c_str());
      return -1;
    }
  }

  std::int64_t page_start = 0;
  std::int64_t page_start_prev = 0;
  for (;;) {
    Header part_header{};
    const std::size_t got = std::fread(part_header.data(), 1, kHeaderSize, file.get());
    if (got == 0) break;
    const auto off = static_cast<long long>(page_start);
    if (got >= capture_pattern.size() &&
        !std::equal(capture_pattern.begin(), capture_pattern.end(), part_header.begin())) {
      std::printf("!!! --- sync lost at offset %lld (0x%llX), must be 'OggS', is '%c%c%c%c' ---\n", off,
                  static_cast<unsigned long long>(off), part_header[0], part_header[1], part_header[2], part_header[3]);
      return -1;
    }
    if (got < kHeaderSize) {
      std::printf("!!! --- incomplete page header at offset %lld (0x%llX): %zu of 27 bytes ---\n", off,
                  static_cast<unsigned long long>(off), got);
      return -1;
    }
    if (part_header[4] != 0) {
      std::printf("!!! --- unknown version of page header structure, must be 0, is %d ---\n", part_header[4]);
      return -1;
    }

    // The checksum covers the page with its own field zero.
    const std::uint32_t crc32_file = *le32_at(part_header, kCrcAt);
    put_le32(part_header, kCrcAt, 0);
    crc32_t crc32 = get_crc(0, part_header);

    const std::size_t seg_count = part_header[kSegCountAt];
    HeapBuf segment_table;
    HeapBuf databuf;
    if (seg_count > 0) {
      if (!segment_table.allocate(seg_count)) {
        print_alloc_failure(seg_count);
        return -1;
      }
      if (std::fread(segment_table.data(), 1, seg_count, file.get()) != seg_count) {
        const auto at = static_cast<long long>(platform::tell(file.get()));
        std::printf("!!! --- Error reading segment table of %zu bytes at offset %lld (0x%llX) ---\n", seg_count, at,
                    static_cast<unsigned long long>(at));
        return -1;
      }
      std::size_t page_data_size = 0;
      for (const std::uint8_t v : segment_table.span()) page_data_size += v;
      if (!databuf.allocate(page_data_size)) {
        print_alloc_failure(page_data_size);
        return -1;
      }
      if (page_data_size == 0 || std::fread(databuf.data(), 1, page_data_size, file.get()) != page_data_size) {
        std::printf("!!! --- Error reading page content\n");
        return -1;
      }
      crc32 = get_crc(crc32, segment_table.span());
      crc32 = get_crc(crc32, databuf.span());
    }

    if (mod == 2) {
      const auto body = std::as_const(databuf).span();
      const auto table = std::as_const(segment_table).span();
      const bool comment_flag = body.size() > 7 && (part_header[5] & 0x01) == 0 && body[0] == 3;
      bool ok = true;
      if (comment_flag) {
        const auto layout = measure_comment(table, body);
        bool refused = !layout;
        if (layout) ok = rebuild_page(file_new.get(), part_header, table, body, *layout, refused);
        if (refused) {
          std::printf("!!! --- Error set segment_table \n");
          return -1;
        }
      } else {
        ok = copy_page(file_new.get(), part_header, crc32_file, table, body);
      }
      if (!ok) return -1;
    }

    page_start_prev = page_start;
    page_start += static_cast<std::int64_t>(kHeaderSize + seg_count + databuf.size());
    if (mod == 1 && crc32 != crc32_file) {
      std::array<std::uint8_t, 4> crc_bytes{};
      put_le32(crc_bytes, 0, crc32);
      if (!platform::seek_to(file.get(), page_start_prev + static_cast<std::int64_t>(kCrcAt)) ||
          !write_all(file.get(), crc_bytes))
        std::printf(" Corrected - FAILED !\n");
      // The seek back also flushes the write; if it fails the walk has lost its place.
      if (!platform::seek_to(file.get(), page_start)) {
        std::printf(" Corrected - FAILED !\n");
        return -1;
      }
    }
  }

  if (mod == 1) {
    if (!close_checked(file)) {
      std::printf(" Corrected - FAILED !\n");
      return -1;
    }
    return 0;
  }
  if (mod == 2) {
    // The copy must be whole on disk before it may replace the input.
    const bool synced = platform::sync_file(file_new.get());
    if (!close_checked(file_new) || !synced) {
      std::printf(" Write - FAILED L:%d!\n", 330);
      return -1;
    }
    file.reset();
    if (!platform::replace_file(fname_new.c_str(), fname)) std::printf("!!! --- Error: unable to rename temp file.\n");
  }
  return 0;
}

}  // namespace tarnwick
