#include "record/rebuild.h"

#include <algorithm>
#include <array>

#include "ogg/page.h"
#include "record/comment.h"
#include "record/record.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMaxNameLength = 64;

bool printable_ascii(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

std::array<std::uint8_t, kListSize> new_list(const Record& target) {
  std::array<std::uint8_t, kListSize> list = {1, 0, 0, 0, static_cast<std::uint8_t>(kRecordSize), 0, 0, 0};
  std::copy(target.begin(), target.end(), list.begin() + kFirstCommentInList);
  return list;
}

std::string comment_name(std::span<const std::uint8_t> comment) { return comment_name(comment, comment.size()); }

std::string comment_name(std::span<const std::uint8_t> first, std::uint64_t size) {
  const auto head = first.first(std::min<std::size_t>(first.size(), kNameBytes));
  const auto eq = std::find(head.begin(), head.end(), static_cast<std::uint8_t>('='));
  const auto length = static_cast<std::size_t>(eq - head.begin());
  if (eq != head.end() && length >= 1 && length <= kMaxNameLength && std::all_of(head.begin(), eq, printable_ascii))
    return std::string(head.begin(), eq);
  std::string shown = "<";
  shown += std::to_string(size);
  shown += " bytes>";
  return shown;
}

void CommentMeasure::begin(Field field, std::int64_t at, std::size_t size) {
  field_ = field;
  field_at_ = at;
  field_size_ = size;
  have_ = 0;
}

void CommentMeasure::feed(std::span<const std::uint8_t> bytes) {
  while (field_ != Field::kDone && field_ != Field::kBroken) {
    const auto at = static_cast<std::int64_t>(fed_);
    if (at < field_at_) {
      // Bytes no field is read from: passed over.
      const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(field_at_ - at, std::ssize(bytes)));
      if (skip == 0) break;
      bytes = bytes.subspan(skip);
      fed_ += skip;
      continue;
    }
    const std::size_t n = std::min(field_size_ - have_, bytes.size());
    std::copy_n(bytes.begin(), n, got_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += n;
    fed_ += n;
    bytes = bytes.subspan(n);
    if (have_ < field_size_) break;
    take_field();
  }
  fed_ += bytes.size();
}

void CommentMeasure::take_field() {
  const auto got = std::span<const std::uint8_t>(got_).first(have_);
  switch (field_) {
    case Field::kType:
      vorbis_ = is_comment_packet(got);
      return begin(Field::kVendorLength, kVendorLengthAt, kLengthBytes);
    case Field::kVendorLength: {
      const std::int32_t vendor_len = *sle32_at(got, 0);
      if (vendor_len < 0) return begin(Field::kBroken, 0, 0);
      layout_.count_at = kVendorAt + vendor_len;
      return begin(Field::kCount, layout_.count_at, kLengthBytes);
    }
    case Field::kCount:
      count_ = *sle32_at(got, 0);
      layout_.offset = layout_.count_at + static_cast<std::int64_t>(kLengthBytes);
      return next_comment();
    case Field::kLength: {
      length_ = *le32_at(got, 0);
      const std::int64_t text_at = layout_.offset + static_cast<std::int64_t>(kLengthBytes);
      layout_.offset = text_at + static_cast<std::int64_t>(length_);
      if (count_ == 1 && length_ == kRecordSize) record_at_ = text_at;
      return begin(Field::kText, text_at, std::min<std::size_t>(length_, kNameBytes));
    }
    case Field::kText:
      if (length_ != kRecordSize) layout_.dropped.push_back(comment_name(got, length_));
      if (record_at_) std::copy_n(got.begin(), kRecordSize, record_.emplace().begin());
      ++index_;
      return next_comment();
    case Field::kDone:
    case Field::kBroken:
      break;
  }
}

// The next comment's length, or the end of the list.
void CommentMeasure::next_comment() {
  if (index_ >= count_) return begin(Field::kDone, 0, 0);
  begin(Field::kLength, layout_.offset, kLengthBytes);
}

std::optional<CommentLayout> CommentMeasure::finish() const {
  if (field_ != Field::kDone || layout_.offset > static_cast<std::int64_t>(fed_)) return std::nullopt;
  return layout_;
}

namespace {

// The new comment packet's length, and how many lacing values the page then has.
struct NewLacing {
  std::int64_t packet_len = 0;
  std::size_t full_segments = 0;
  std::size_t count = 0;
};
NewLacing new_lacing(std::span<const std::uint8_t> lacing, const CommentLayout& layout) {
  const std::int64_t growth = layout.count_at + static_cast<std::int64_t>(kListSize) - layout.offset;
  std::int64_t packet_len = 0;
  for (std::size_t i = 0; i < layout.lacing_values; ++i) packet_len += lacing[layout.first_value + i];
  NewLacing n;
  n.packet_len = packet_len + growth;
  n.full_segments = static_cast<std::size_t>(n.packet_len / 255);
  n.count = lacing.size() - layout.lacing_values + n.full_segments + 1;
  return n;
}

}  // namespace

bool rebuilt_page_fits(std::span<const std::uint8_t> lacing, const CommentLayout& layout) {
  return new_lacing(lacing, layout).count <= 255;
}

Rebuilt rebuild_comment_page(std::span<const std::uint8_t> page, const CommentLayout& layout, const Record& target,
                             HeapBuf& out, std::size_t& size) {
  const PageHeader header = *PageHeader::over(page);
  const auto lacing = header.lacing();
  const auto body = page.subspan(header.header_size());
  const auto packet = body.subspan(layout.packet_at);
  const auto list = new_list(target);

  const std::int64_t growth = layout.count_at + static_cast<std::int64_t>(kListSize) - layout.offset;
  const NewLacing n = new_lacing(lacing, layout);
  const std::int64_t new_len = n.packet_len;
  const std::size_t full_segments = n.full_segments;
  const std::size_t new_count = n.count;
  if (new_count > 255) return Rebuilt::kRefused;

  size = kPageHeader + new_count + static_cast<std::size_t>(static_cast<std::int64_t>(body.size()) + growth);
  if (!out.allocate(size)) return Rebuilt::kNoMemory;
  auto dst = out.span();
  std::size_t at = 0;
  auto append = [&](std::span<const std::uint8_t> src) {
    std::copy(src.begin(), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(at));
    at += src.size();
  };
  append(page.first(kPageHeader));
  dst[kPageSegCountAt] = static_cast<std::uint8_t>(new_count);
  append(lacing.first(layout.first_value));
  for (std::size_t i = 0; i < full_segments; ++i) dst[at++] = 255;
  dst[at++] = static_cast<std::uint8_t>(new_len % 255);
  append(lacing.subspan(layout.first_value + layout.lacing_values));
  append(body.first(layout.packet_at));
  append(packet.first(static_cast<std::size_t>(layout.count_at)));
  append(list);
  append(packet.subspan(static_cast<std::size_t>(layout.offset)));

  put_le32(dst, kPageCrcAt, page_crc(dst.first(at)));
  return Rebuilt::kBuilt;
}

}  // namespace tarnwick
