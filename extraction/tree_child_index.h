// The children of the reservation tree's items by parent and text, so that finding a
// level item costs about the same however many siblings it has. Open addressing with
// linear probing, at most half full, the texts end to end in one buffer: a few large
// allocations rather than one for every item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/tree_control.h"

namespace kelvo {

class TreeChildIndex {
 public:
  // The child recorded under `parent` with `text` (byte for byte); kNone when none is.
  TreeItem Find(TreeItem parent, std::string_view text) const;

  // Records `child` under `parent`, unless a child with the same text is recorded
  // there already: that first one stays. May throw std::bad_alloc, which leaves the
  // index as it was.
  void Add(TreeItem parent, std::string_view text, TreeItem child);

  // Forgets every child and releases the storage.
  void Clear();

 private:
  struct Entry {
    std::uint64_t hash = 0;
    TreeItem parent = TreeItem::kNone;
    TreeItem child = TreeItem::kNone;  // kNone: a free slot
    std::size_t text_start = 0;
    std::size_t text_size = 0;
  };

  static std::uint64_t Hash(TreeItem parent, std::string_view text);
  // The slot that holds `parent` and `text`, or the free slot where they would go.
  std::size_t Slot(std::uint64_t hash, TreeItem parent, std::string_view text) const;
  std::string_view TextOf(const Entry& entry) const {
    return std::string_view(texts_).substr(entry.text_start, entry.text_size);
  }

  std::vector<Entry> entries_;  // empty, or a power of two in size
  std::size_t used_ = 0;
  std::string texts_;
};

}  // namespace kelvo
