#include "walker/journal_entry.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// ---- what the span held, described --------------------------------------------

// The shortest run of the bytes now there that a piece names rather than
// keeps: a piece costs a few bytes, a shorter match would not pay for them.
constexpr std::size_t kMatch = 16;
// Places of a window tried for the longest match: enough for the few spans
// of a header, whose repeats are rare.
constexpr int kTries = 32;

std::uint32_t window_hash(const std::uint8_t* p) {
  std::uint32_t h = 0x811C9DC5u;
  for (std::size_t i = 0; i < kMatch; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

// Every window of kMatch bytes of `now`, by hash: the latest place of each
// hash first, then the places before it.
class Windows {
 public:
  explicit Windows(std::span<const std::uint8_t> now) : now_(now) {
    while (bits_ < 20 && (std::size_t{1} << bits_) < now.size()) ++bits_;
    head_.assign(std::size_t{1} << bits_, -1);
    if (now.size() < kMatch) return;
    next_.assign(now.size() - kMatch + 1, -1);
    for (std::size_t at = 0; at + kMatch <= now.size(); ++at) {
      const std::size_t h = slot(now.data() + at);
      next_[at] = head_[h];
      head_[h] = static_cast<std::int32_t>(at);
    }
  }
  // The longest run of `now` that `was` begins with: its place and length.
  std::pair<std::size_t, std::size_t> longest(std::span<const std::uint8_t> was) const {
    std::pair<std::size_t, std::size_t> best{0, 0};
    if (was.size() < kMatch) return best;
    int tries = 0;
    for (std::int32_t at = head_[slot(was.data())]; at >= 0 && tries < kTries; at = next_[at], ++tries) {
      const auto from = static_cast<std::size_t>(at);
      const std::size_t most = std::min(was.size(), now_.size() - from);
      const auto diff = std::mismatch(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(most),
                                      now_.begin() + static_cast<std::ptrdiff_t>(from));
      const auto length = static_cast<std::size_t>(diff.first - was.begin());
      if (length > best.second) best = {from, length};
    }
    return best;
  }

 private:
  std::size_t slot(const std::uint8_t* p) const { return window_hash(p) & ((std::size_t{1} << bits_) - 1); }

  std::span<const std::uint8_t> now_;
  int bits_ = 4;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> next_;
};

// Describes `was` as pieces: runs of `now`, which begins at `now_at` in the
// span, where they match at some length, and kept bytes elsewhere.
void describe_middle(JournalEntry& entry, ReplacedSpan& span, std::span<const std::uint8_t> was,
                     std::span<const std::uint8_t> now, std::size_t now_at) {
  const Windows windows(now);
  for (std::size_t i = 0; i < was.size();) {
    const auto [from, length] = windows.longest(was.subspan(i));
    if (length >= kMatch) {
      span.before.push_back({false, static_cast<std::int64_t>(now_at + from), static_cast<std::int64_t>(length)});
      i += length;
      continue;
    }
    if (span.before.empty() || !span.before.back().kept)
      span.before.push_back({true, static_cast<std::int64_t>(entry.kept.size()), 0});
    entry.kept.push_back(was[i++]);
    ++span.before.back().length;
  }
}

// ---- the stored form ----------------------------------------------------------

class Writer {
 public:
  void byte(std::uint8_t b) { out.push_back(b); }
  void number(std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) byte(static_cast<std::uint8_t>(v | 0x80));
    byte(static_cast<std::uint8_t>(v));
  }
  void signed_number(std::int64_t v) {
    number((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v < 0 ? -1 : 0));
  }
  void bytes(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
  void state(const FileState& s) {
    number(static_cast<std::uint64_t>(s.size));
    bytes(s.sha);
  }
  std::vector<std::uint8_t> out;
};

// Reads fields off the stored bytes; a field that does not fit, or a number
// past what a file offset can be, spoils the reader, and every later read
// then gives nothing.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && in_.empty(); }
  std::uint64_t number() {
    std::uint64_t v = 0;
    for (int shift = 0; ok_ && shift < 64; shift += 7) {
      if (in_.empty()) break;
      const std::uint8_t b = in_.front();
      in_ = in_.subspan(1);
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
    ok_ = false;
    return 0;
  }
  // A size or offset: at most 2^62, so that sums of two never overflow.
  std::int64_t offset() {
    const std::uint64_t v = number();
    if (v > (std::uint64_t{1} << 62)) ok_ = false;
    return ok_ ? static_cast<std::int64_t>(v) : 0;
  }
  std::int64_t signed_number() {
    const std::uint64_t v = number();
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
  }
  std::span<const std::uint8_t> bytes(std::uint64_t n) {
    if (!ok_ || n > in_.size()) {
      ok_ = false;
      return {};
    }
    const auto b = in_.first(static_cast<std::size_t>(n));
    in_ = in_.subspan(static_cast<std::size_t>(n));
    return b;
  }
  template <std::size_t N>
  void into(std::array<std::uint8_t, N>& a) {
    const auto b = bytes(N);
    if (ok_) std::copy(b.begin(), b.end(), a.begin());
  }
  FileState state() {
    FileState s;
    s.size = offset();
    into(s.sha);
    return s;
  }
  // A count of items, each at least one byte long: never more than remain.
  std::size_t count() {
    const std::uint64_t n = number();
    if (n > in_.size()) ok_ = false;
    return ok_ ? static_cast<std::size_t>(n) : 0;
  }

 private:
  std::span<const std::uint8_t> in_;
  bool ok_ = true;
};

void write_copied(Writer& w, const JournalEntry& e) {
  w.number(e.replaced.size());
  for (const ReplacedSpan& span : e.replaced) {
    w.number(static_cast<std::uint64_t>(span.at));
    w.number(static_cast<std::uint64_t>(span.length));
    w.number(span.before.size());
    for (const Piece& p : span.before) {
      w.number(static_cast<std::uint64_t>(p.length) << 1 | (p.kept ? 1u : 0u));
      // A kept piece's bytes come next in the store: where, follows.
      if (!p.kept) w.number(static_cast<std::uint64_t>(p.from));
    }
  }
  w.number(e.renumbered.size());
  for (const RenumberedSpan& r : e.renumbered) {
    w.number(static_cast<std::uint64_t>(r.at));
    w.number(static_cast<std::uint64_t>(r.length));
    w.number(r.serial);
    w.signed_number(r.change);
  }
  w.number(e.kept.size());
  w.bytes(e.kept);
}

bool read_spans(Reader& r, JournalEntry& e, std::int64_t& kept_total) {
  e.replaced.resize(r.count());
  for (ReplacedSpan& span : e.replaced) {
    span.at = r.offset();
    span.length = r.offset();
    span.before.resize(r.count());
    for (Piece& p : span.before) {
      const std::uint64_t v = r.number();
      p.kept = (v & 1) != 0;
      p.length = static_cast<std::int64_t>(std::min<std::uint64_t>(v >> 1, std::uint64_t{1} << 62));
      p.from = p.kept ? kept_total : r.offset();
      if (p.kept) kept_total += p.length;
      if (kept_total > (std::int64_t{1} << 62)) return false;
    }
  }
  return r.ok();
}

bool read_copied(Reader& r, JournalEntry& e) {
  std::int64_t kept_total = 0;
  if (!read_spans(r, e, kept_total)) return false;
  e.renumbered.resize(r.count());
  for (RenumberedSpan& span : e.renumbered) {
    span.at = r.offset();
    span.length = r.offset();
    span.serial = static_cast<std::uint32_t>(r.number());
    span.change = r.signed_number();
  }
  const std::int64_t n = r.offset();
  const auto kept = r.bytes(static_cast<std::uint64_t>(n));
  e.kept.assign(kept.begin(), kept.end());
  return r.ok() && n == kept_total;
}

}  // namespace

void note_replaced(JournalEntry& entry, std::int64_t at, std::span<const std::uint8_t> was,
                   std::span<const std::uint8_t> now) {
  ReplacedSpan span;
  span.at = at;
  span.length = static_cast<std::int64_t>(now.size());
  // What the two share at their start and end (a page's fixed header; the
  // setup header that follows the comment packet on its page) is named at
  // once; only what lies between is looked through for runs.
  const std::size_t most = std::min(was.size(), now.size());
  const auto head = static_cast<std::size_t>(
      std::mismatch(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(most), now.begin()).first - was.begin());
  const auto tail = static_cast<std::size_t>(
      std::mismatch(was.rbegin(), was.rbegin() + static_cast<std::ptrdiff_t>(most - head), now.rbegin()).first -
      was.rbegin());
  const std::size_t named_head = head >= kMatch ? head : 0;
  const std::size_t named_tail = tail >= kMatch ? tail : 0;
  if (named_head != 0) span.before.push_back({false, 0, static_cast<std::int64_t>(named_head)});
  describe_middle(entry, span, was.subspan(named_head, was.size() - named_head - named_tail),
                  now.subspan(named_head, now.size() - named_head - named_tail), named_head);
  if (named_tail != 0)
    span.before.push_back(
        {false, static_cast<std::int64_t>(now.size() - named_tail), static_cast<std::int64_t>(named_tail)});
  entry.replaced.push_back(std::move(span));
}

std::optional<std::vector<std::uint8_t>> bytes_before(const JournalEntry& entry, const ReplacedSpan& span,
                                                      std::span<const std::uint8_t> now) {
  std::vector<std::uint8_t> out;
  for (const Piece& p : span.before) {
    const std::span<const std::uint8_t> source = p.kept ? std::span<const std::uint8_t>(entry.kept) : now;
    if (p.from > static_cast<std::int64_t>(source.size()) ||
        p.length > static_cast<std::int64_t>(source.size()) - p.from)
      return std::nullopt;
    const auto part = source.subspan(static_cast<std::size_t>(p.from), static_cast<std::size_t>(p.length));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<std::uint8_t> encode_entry(const JournalEntry& e) {
  Writer w;
  w.byte(static_cast<std::uint8_t>(e.kind));
  w.number(e.name.size());
  w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(e.name.data()), e.name.size()));
  w.state(e.before);
  w.state(e.after);
  if (e.kind == ChangeKind::kCopied) {
    write_copied(w, e);
    return std::move(w.out);
  }
  w.number(e.links.size());
  for (const PatchedLink& link : e.links) {
    w.number(static_cast<std::uint64_t>(link.page_start));
    w.number(static_cast<std::uint64_t>(link.record_at));
    w.bytes(link.crc);
    w.bytes(link.record);
  }
  return std::move(w.out);
}

std::optional<JournalEntry> decode_entry(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  JournalEntry e;
  const auto kind = r.bytes(1);
  if (!r.ok() || (kind[0] != static_cast<std::uint8_t>(ChangeKind::kCopied) &&
                  kind[0] != static_cast<std::uint8_t>(ChangeKind::kInPlace)))
    return std::nullopt;
  e.kind = static_cast<ChangeKind>(kind[0]);
  const auto name = r.bytes(r.count());
  e.name.assign(name.begin(), name.end());
  e.before = r.state();
  e.after = r.state();
  if (e.kind == ChangeKind::kCopied) {
    if (!read_copied(r, e)) return std::nullopt;
  } else {
    e.links.resize(r.count());
    for (PatchedLink& link : e.links) {
      link.page_start = r.offset();
      link.record_at = r.offset();
      r.into(link.crc);
      r.into(link.record);
    }
  }
  if (!r.at_end()) return std::nullopt;
  return e;
}

}  // namespace tarnwick
