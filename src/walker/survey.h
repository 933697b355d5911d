// What the walks of a correction note of a file, page by page: the survey's
// findings (every wrong checksum, every link's comment header and record,
// where the walk stopped), and the notes themselves, which follow each
// logical stream's packets over its pages so that a link's comment header is
// found and judged wherever it lies and whatever its size. The rebuild's walk
// takes the same notes, and holds a header's pages where they say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ogg/packets.h"
#include "ogg/page.h"
#include "record/rebuild.h"
#include "record/record.h"
#include "record/report.h"

namespace tarnwick {

// How a walk ended. Every error is reported in `rep` where it happened.
enum class WalkEnd {
  kWhole,         // the end of the file was reached
  kContentError,  // the walk stopped at an error in the file's content
  kIoError,       // the file could not be opened or read
};

// The survey: every page read, nothing written, and what a correction must
// know noted as the walk goes: every page whose stored checksum is wrong,
// every link's comment header (the second packet of each logical stream, of
// each link of a chained file, in file order, wherever it lies and over as
// many pages as it takes) with the record it holds and whether that is the
// target already, and where the walk stopped and why. The walk stops where
// the rebuild's walk would stop, at the same page with the same line, so that
// a run that only tells what it would do says what the run would say.
//
// Where a record lies: the page on which it begins, and its first byte.
struct RecordSpot {
  std::int64_t page_start = -1;
  std::int64_t at = -1;
};
struct CommentLink {
  std::int64_t page_start = 0;  // the page on which its comment packet begins
  // Its one 24-byte comment, inside the comment packet as the lacing gives
  // it: at -1 when the link holds no such record.
  RecordSpot record;
  // The record runs from its page into the next: no one page's checksum goes
  // out with it, so only a rebuild can write it.
  bool record_straddles = false;
  bool holds_target = false;   // that record is the target already
  bool checksum_right = true;  // the stored checksums of the pages that hold it
  // The pages of the link a rebuild writes anew, with right checksums: every
  // page of its comment header, or only the comment packet's page when the
  // new packet fits there.
  std::vector<std::int64_t> rebuilt_pages;
  // The comments a rebuild of this link drops, 24-byte blocks aside.
  std::vector<std::string> dropped;
  bool has_record() const { return record.at >= 0; }
  // What the in-place patch can write: a record whole in one page.
  bool patchable() const { return has_record() && !record_straddles; }
};
struct Survey {
  WalkEnd end = WalkEnd::kWhole;
  // The page structure broke, or the file ends inside a page.
  bool broken = false;
  // A comment header the rebuild could not lay out: the walk stopped there.
  bool header_refused = false;
  std::vector<std::int64_t> wrong_checksums;  // page offsets, in file order
  std::vector<CommentLink> links;
  // What the walk itself said: where it stopped and why, or a write of the
  // rebuild's copy that failed. It belongs after the lines of the pages
  // before it.
  Report told;
  bool damaged() const { return broken || !wrong_checksums.empty(); }
  bool chained() const { return links.size() > 1; }
  // Every link holds a record the in-place patch can write: false without any.
  bool every_link_patchable() const;
  bool every_link_holds_target() const;
  // Whether the in-place patch writes the page at `offset` (a record's page),
  // and whether a rebuild lays it out anew.
  bool patch_writes(std::int64_t offset) const;
  bool rebuild_writes(std::int64_t offset) const;
};
// The most bytes of pages a rebuild holds for one comment header, from the
// page on which its comment packet begins to the one on which its setup
// header ends: room for a picture of 24 MB in base64 and more. A larger
// header is refused, as the rebuild needs it in memory about twice over.
inline constexpr std::size_t kMaxHeaderPages = 32 * 1024 * 1024;

// A page's part in a comment header, as the rebuild holds the pages.
enum class HeaderPart {
  kNone,     // outside every header
  kFirst,    // the comment packet begins on it, and the header goes on
  kWithin,   // a page between: of the header's stream, or of another
  kLast,     // the setup header ends on it
  kWhole,    // the header begins and ends on it
  kDropped,  // the packet begun on an earlier page is no Vorbis comment header:
             // the pages held since then, and this one, are no header
};

// The notes of one walk, page by page, into `found`. Each logical stream is
// followed from its first page (a page flagged first of its stream begins a
// link anew); its second packet, when it begins with the type 3 and
// "vorbis", is a link's comment header, measured as it comes and never held.
// A header the rebuild could not lay out stops the walk, with the line the
// rebuild would say.
class PageNotes {
 public:
  PageNotes(const Record& target, Survey& found) : target_(target), found_(found) {}
  // False, with the line in `found.told`, when the walk stops here.
  bool take(std::span<const std::uint8_t> page, std::int64_t page_start);
  // At the end of the input: false, with the line, when a header is still
  // open there (its setup header never ends).
  bool finish();
  // What the page just taken is to a comment header.
  HeaderPart part() const { return part_; }
  // Body offset of the comment packet on the header's first page.
  std::size_t comment_at() const { return comment_at_; }
  // The link whose stream the page just taken belongs to, once that link's
  // comment header lies behind it: such pages follow the header's new pages.
  std::optional<std::size_t> link() const { return link_; }

 private:
  // One logical stream, followed from its first page.
  struct Stream {
    std::uint32_t serial = 0;
    PacketStream packets;
    enum class Header { kAwaited, kComment, kSetup, kPast };
    Header header = Header::kAwaited;
    std::optional<std::size_t> link;  // its link, once its comment header is known to be one
    bool ended = false;               // its last page has gone by
  };
  // The comment header being followed: at most one at a time.
  struct OpenHeader {
    std::optional<std::size_t> stream;  // in streams_; none: no header open
    std::int64_t first_page = 0;
    std::size_t first_value = 0;  // the comment packet's first lacing value there
    std::size_t held = 0;         // bytes of pages from the first page on
    CommentMeasure comment;
    bool fits_first_page = false;     // the new comment packet fits on the page the old one lay on whole
    std::int64_t record_end = -1;     // packet offset past the record, while it runs on into later pieces
    std::vector<std::int64_t> pages;  // the stream's pages of the header
  };
  enum class Refusal { kNone, kLayout, kTooLarge };

  // What the pieces of a page were to the open header.
  struct Followed {
    bool began = false;  // the header's comment packet began on it
    bool ended = false;  // its setup header ended on it
  };
  static Stream fresh_stream(std::uint32_t serial);
  Followed follow(std::size_t index, std::span<const std::uint8_t> page, std::int64_t page_start,
                  const PageHeader& header, bool right);
  std::size_t stream_of(const PageHeader& header);
  void open_header(std::size_t stream, const PacketPiece& piece);
  void take_comment(const PacketPiece& piece, const PageHeader& page, bool page_right);
  void comment_ended(const PacketPiece& piece, const PageHeader& page);
  void close_header(bool header_ended);
  CommentLink* open_link();
  bool refuse(Refusal why);

  const Record& target_;
  Survey& found_;
  std::vector<Stream> streams_;
  OpenHeader open_;
  std::size_t comment_at_ = 0;  // of the header opened last
  HeaderPart part_ = HeaderPart::kNone;
  std::optional<std::size_t> link_;
  Refusal refusal_ = Refusal::kNone;
};

}  // namespace tarnwick
