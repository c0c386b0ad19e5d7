// A tree control held in memory, for the places that have no window: the saved-page
// diagnosis tool, the fuzzing target and the tests of the tree's logic.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/reservation_tree.h"

namespace kelvo {

class MemoryTreeControl : public TreeControl {
 public:
  TreeItem FirstChild(TreeItem parent) override;
  TreeItem NextSibling(TreeItem item) override;
  std::string ItemText(TreeItem item) override;
  TreeItem InsertLast(TreeItem parent, std::string_view text) override;
  void DeleteAll() override;
  void Repaint() override { ++repaints_; }

  std::size_t ItemCount() const { return nodes_.size() - 1; }
  std::size_t RepaintCount() const { return repaints_; }

 private:
  static constexpr std::size_t kNoNode = 0;  // node 0 is the root: nothing links to it

  struct Node {
    std::string text;
    std::size_t first_child = kNoNode;
    std::size_t last_child = kNoNode;
    std::size_t next_sibling = kNoNode;
  };

  // Node k is TreeItem k + 1, so that the root (node 0) is TreeItem::kRoot.
  static TreeItem ItemOf(std::size_t node);
  std::size_t NodeOf(TreeItem item) const;  // kNoNode when the item is unknown

  std::vector<Node> nodes_ = std::vector<Node>(1);
  std::size_t repaints_ = 0;
};

}  // namespace kelvo
