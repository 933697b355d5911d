// The rebuilt comment header of one link, laid out over as many pages as it
// needs, in memory. Given the pages from the one on which the comment packet
// begins to the one on which the packet after it (the setup header) ends, it
// makes the pages that replace them: the comment packet replaced by one with
// the same vendor, exactly one comment (the record) and what followed the old
// list (the framing byte); it and the setup header re-laced on as few pages
// as they need. A page loop that holds those pages calls it, writes the new
// pages in their place, and gives every later page of the link
// renumber_page() with the change in the number of pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "record/record.h"

namespace tarnwick {

// What rebuild_header_pages made, or why it could make nothing.
enum class HeaderRebuilt {
  kBuilt,
  // The bytes are not whole pages one after the other, or the stream's pages
  // among them break the packet rules: its packets cannot be followed.
  kNotPages,
  // No packet begins at the offset given on the first page, or it is no
  // Vorbis comment header whose vendor and comments lie within it: without
  // the end of its list, what follows the list is not known.
  kNoCommentPacket,
  // The pages end before the setup header does.
  kNoSetupEnd,
  // A page follows the one on which the setup header ends.
  kPagesAfter,
  // The memory for the new pages could not be had.
  kNoMemory,
};

struct HeaderPages {
  HeaderRebuilt result = HeaderRebuilt::kNotPages;
  HeapBuf pages;  // the new pages, `size` bytes of it
  std::size_t size = 0;
  // The stream's pages made less those given: every later page of the link
  // gets its sequence number shifted by this.
  std::int64_t page_change = 0;
  // The names of the comments the new header no longer holds (24-byte
  // blocks are not named), in list order.
  std::vector<std::string> dropped;
  // Where the record lies in the new bytes: the page on which it begins, and
  // its first byte. It may run on into the next page.
  std::size_t record_page = 0;
  std::size_t record_at = 0;
  std::span<const std::uint8_t> bytes() const { return pages.span().first(size); }
};

// Builds the pages that replace `pages`: whole pages in file order, from the
// page on which the comment packet begins, at body offset `comment_at`, to
// the one on which the packet after it ends. Pages of other streams among
// them are kept as they are and follow the new pages.
//
// When the comment packet lies on its first page and the new one fits
// there, only that page changes, as rebuild_comment_page() makes it: every
// other page is kept byte for byte and the change is 0. Otherwise the pages
// are laid out afresh, 255 lacing values at most a page: the packets before
// the comment packet on its first page stay there, those after the setup
// header on its last page stay together on the last new page. Each new page
// continues a packet where its first lacing value does; the first page flag
// stays on the first page and the last page flag on the last; its granule
// position is that of the old page on which its last packet to end ended,
// or none where no packet ends; its serial number and version are the first
// page's, its sequence numbers counted on from the first page's, its
// checksum right.
HeaderPages rebuild_header_pages(std::span<const std::uint8_t> pages, std::size_t comment_at, const Record& target);

}  // namespace tarnwick
