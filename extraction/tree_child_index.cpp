/*
 * Keeps an open-addressed table from a parent and a text to a child. Find and Add both go through
 * Slot, which probes from the hash that Hash gives until it meets the entry or a free slot.
 * Entries hold offsets into the shared text buffer, so its reallocation leaves them valid.
 */
#include "extraction/tree_child_index.h"

#include <functional>

namespace kelvo {

std::uint64_t TreeChildIndex::Hash(TreeItem parent, std::string_view text) {
  const auto parent_bits = static_cast<std::uint64_t>(parent) * 0x9E3779B97F4A7C15u;
  return std::hash<std::string_view>{}(text) ^ (parent_bits ^ (parent_bits >> 29));
}

std::size_t TreeChildIndex::Slot(std::uint64_t hash, TreeItem parent, std::string_view text) const {
  const std::size_t mask = entries_.size() - 1;
  // Ends because Add keeps at least half the slots free; the table must not be empty, since the
  // mask would then be all ones.
  for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
    const Entry& entry = entries_[k];
    if (entry.child == TreeItem::kNone) return k;
    if (entry.hash == hash && entry.parent == parent && TextOf(entry) == text) return k;
  }
}

TreeItem TreeChildIndex::Find(TreeItem parent, std::string_view text) const {
  if (entries_.empty()) return TreeItem::kNone;
  return entries_[Slot(Hash(parent, text), parent, text)].child;
}

void TreeChildIndex::Add(TreeItem parent, std::string_view text, TreeItem child) {
  const std::uint64_t hash = Hash(parent, text);
  // Grows before probing: with 32 children in 64 slots, the next call gives 2 * 33 = 66 > 64 and
  // doubles to 128.
  if (2 * (used_ + 1) > entries_.size()) {
    std::vector<Entry> grown(entries_.empty() ? 64 : 2 * entries_.size());
    const std::size_t mask = grown.size() - 1;
    for (const Entry& entry : entries_) {
      if (entry.child == TreeItem::kNone) continue;
      std::size_t k = entry.hash & mask;
      while (grown[k].child != TreeItem::kNone) k = (k + 1) & mask;
      grown[k] = entry;
    }
    entries_.swap(grown);
  }
  const std::size_t k = Slot(hash, parent, text);
  if (entries_[k].child != TreeItem::kNone) return;  // the first child keeps its place
  const std::size_t start = texts_.size();
  texts_.append(text);  // the only other step that may throw, before any change
  entries_[k] = Entry{hash, parent, child, start, text.size()};
  ++used_;
}

void TreeChildIndex::Clear() {
  std::vector<Entry>().swap(entries_);
  std::string().swap(texts_);
  used_ = 0;
}

}  // namespace kelvo
