/*
 * Frames journal entries in memory, appends them to the file in batches and parses such a file
 * back. Workers add entries under mu_; a writer swaps out the whole pending buffer and then works
 * on the disk holding only write_mu_, so a slow write or sync does not hold up add. Where both
 * locks are held, write_mu_ is taken first. Entries can be written only after open has succeeded.
 * A failed write or sync sticks, and later ones are refused.
 */
#include "walker/journal.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "checksum/crc32.h"
#include "platform/handles.h"

namespace tarnwick {

namespace {

constexpr std::string_view kMagic = "tarnwick journal 1\n";
// Each part after the magic: its length (4 bytes), its kind, its bytes and
// the checksum of its kind and bytes (4 bytes).
enum class PartKind : std::uint8_t { kHead = 1, kEntry = 2 };
constexpr std::size_t kFrame = 4 + 1 + 4;
// A part longer than this is no part: a frame cut short or written over.
constexpr std::uint32_t kMaxPart = 256u << 20;

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void frame(std::vector<std::uint8_t>& out, PartKind kind, std::span<const std::uint8_t> body) {
  put_le(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t from = out.size();
  out.push_back(static_cast<std::uint8_t>(kind));
  out.insert(out.end(), body.begin(), body.end());
  // The checksum is worked out before put_le grows `out`, so the span over `out` is still valid
  // when read. It covers the kind and body, not the length.
  put_le(out, crc_update(0, std::span(out).subspan(from)));
}

void add_text(std::vector<std::uint8_t>& out, const std::string& s) {
  put_le(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

std::optional<std::string> text_at(std::span<const std::uint8_t>& in) {
  const auto n = le32_at(in, 0);
  if (!n || *n > in.size() - 4) return std::nullopt;
  std::string s(in.begin() + 4, in.begin() + 4 + *n);
  in = in.subspan(4 + *n);
  return s;
}

std::optional<JournalHead> head_of(std::span<const std::uint8_t> body) {
  JournalHead head;
  auto stamp = text_at(body);
  auto from = stamp ? text_at(body) : std::nullopt;
  // Bytes left over after the two texts reject the head, so a change to the fields open writes has
  // to be matched here.
  if (!from || !body.empty()) return std::nullopt;
  head.stamp = std::move(*stamp);
  head.names_from = std::move(*from);
  return head;
}

// The next whole part of `in`: its kind and bytes; none at the end, or where
// a part is cut short or does not match its checksum.
std::optional<std::pair<PartKind, std::span<const std::uint8_t>>> next_part(std::span<const std::uint8_t>& in) {
  const auto n = le32_at(in, 0);
  // The limit is tested before *n enters the sums, which keeps them small even with a 32-bit
  // size_t. For *n = 5 the part takes 14 bytes and its checksum stands at offset 10.
  if (!n || *n > kMaxPart || in.size() < kFrame + *n) return std::nullopt;
  const auto framed = in.subspan(4, 1 + *n);
  const auto crc = le32_at(in, static_cast<std::int64_t>(4 + 1 + *n));
  if (!crc || crc_update(0, framed) != *crc) return std::nullopt;
  in = in.subspan(kFrame + *n);
  return std::pair{static_cast<PartKind>(framed[0]), framed.subspan(1)};
}

bool read_whole(const std::string& path, std::vector<std::uint8_t>& out) {
  const platform::Fd file = platform::open_regular(path.c_str(), platform::Access::kRead);
  if (!file) return false;
  std::array<std::uint8_t, 64 * 1024> block;
  for (;;) {
    const std::int64_t got = platform::read_some(file, block);
    if (got < 0) return false;
    if (got == 0) return true;
    out.insert(out.end(), block.begin(), block.begin() + got);
  }
}

}  // namespace

bool JournalWriter::open(platform::Folder dir, const std::string& name, const std::string& shown,
                         const JournalHead& head) {
  shown_ = shown;
  std::optional<TempFile> made = TempFile::fresh(std::move(dir), name, shown);
  if (!made) return false;
  file_.emplace(std::move(*made));
  platform::FileInfo info;
  if (!platform::stat_fd(file_->fd(), info)) return false;
  device_ = info.id.dev;
  std::vector<std::uint8_t> bytes(kMagic.begin(), kMagic.end());
  std::vector<std::uint8_t> body;
  add_text(body, head.stamp);
  add_text(body, head.names_from);
  frame(bytes, PartKind::kHead, body);
  // The head is not synced here; the sync that follows the first entries covers it, as both lie in
  // one file.
  return platform::write_all(file_->fd(), bytes);
}

void JournalWriter::add(const JournalEntry& entry) {
  const std::vector<std::uint8_t> body = encode_entry(entry);
  const std::lock_guard lock(mu_);
  frame(pending_, PartKind::kEntry, body);
  ++added_;
}

// Takes mu_, which is not recursive, so callers must have released it. It has to follow the
// failing platform call directly, before another call can replace the recorded failure.
bool JournalWriter::failed_now() {
  const std::lock_guard lock(mu_);
  failed_ = true;
  failure_ = platform::last_failure();
  return false;
}

bool JournalWriter::write_entries() {
  const std::lock_guard writing(write_mu_);
  std::vector<std::uint8_t> bytes;
  {
    const std::lock_guard lock(mu_);
    if (failed_) return false;
    bytes.swap(pending_);
    if (bytes.empty()) return true;
    // Once an entry is on its way, the journal stays, whatever comes next.
    file_->keep();
  }
  // A failed write may leave part of a frame at the end of the file. read_journal stops there and
  // would miss anything appended later, so the failure flag bars further writes.
  if (!platform::write_all(file_->fd(), bytes)) return failed_now();
  unsynced_ = true;
  return true;
}

bool JournalWriter::entries_on_disk(bool synced) {
  const std::lock_guard writing(write_mu_);
  if (failed()) return false;
  // `synced` must come from a sync begun after write_entries returned; when true, it clears the
  // flag without another sync.
  if (!unsynced_ || synced) {
    unsynced_ = false;
    return true;
  }
  if (!platform::sync(file_->fd())) return failed_now();
  unsynced_ = false;
  return true;
}

bool JournalWriter::make_durable() { return write_entries() && entries_on_disk(false); }

bool JournalWriter::finish() {
  const bool whole = make_durable();
  bool entries = false;
  {
    const std::lock_guard lock(mu_);
    entries = added_ != 0;
  }
  // A close failure is recorded only when make_durable succeeded; otherwise it would overwrite the
  // earlier cause.
  if (entries && !file_->close() && whole) {
    const std::lock_guard lock(mu_);
    failed_ = true;
    failure_ = platform::last_failure();
  }
  // A journal of no change goes, as the run's own file it is.
  file_.reset();
  return !failed();
}

bool JournalWriter::kept() const {
  const std::lock_guard lock(mu_);
  return added_ != 0;
}

bool JournalWriter::failed() const {
  const std::lock_guard lock(mu_);
  return failed_;
}

platform::Failure JournalWriter::failure() const {
  const std::lock_guard lock(mu_);
  return failure_;
}

JournalRead read_journal(const std::string& path) {
  JournalRead r;
  std::vector<std::uint8_t> bytes;
  if (!read_whole(path, bytes)) return r;
  // From here until the head has decoded, an early return means kNotJournal; before this the
  // default kCannotRead stands.
  r.end = JournalReadEnd::kNotJournal;
  std::span<const std::uint8_t> in(bytes);
  if (in.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), in.begin())) return r;
  in = in.subspan(kMagic.size());
  const auto first = next_part(in);
  const auto head = first && first->first == PartKind::kHead ? head_of(first->second) : std::nullopt;
  if (!head) return r;
  r.head = *head;
  r.end = JournalReadEnd::kRead;
  // Up to the last whole entry: a killed run's last bytes may be cut short.
  while (const auto part = next_part(in)) {
    if (part->first != PartKind::kEntry) break;
    auto entry = decode_entry(part->second);
    // A part with a matching checksum that does not decode also ends the reading; the entries
    // before it are kept and the result stays kRead.
    if (!entry) break;
    r.entries.push_back(std::move(*entry));
  }
  return r;
}

}  // namespace tarnwick
