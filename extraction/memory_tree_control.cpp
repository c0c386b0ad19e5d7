/*
 * Keeps the tree as a flat vector of nodes linked by index, with the root at node 0. Nodes are
 * only appended, so an item stays valid until DeleteAll(), after which its number can be given to
 * a new one. NodeOf() throws on an item outside the vector.
 */
#include "extraction/memory_tree_control.h"

#include <new>
#include <stdexcept>

namespace kelvo {

TreeItem MemoryTreeControl::ItemOf(std::size_t node) { return static_cast<TreeItem>(node + 1); }

std::size_t MemoryTreeControl::NodeOf(TreeItem item) const {
  const auto value = static_cast<std::uintptr_t>(item);
  if (value == 0 || value > nodes_.size()) {
    throw std::invalid_argument("MemoryTreeControl: unknown item");
  }
  return static_cast<std::size_t>(value - 1);
}

TreeItem MemoryTreeControl::FirstChild(TreeItem parent) {
  const std::size_t child = nodes_[NodeOf(parent)].first_child;
  return child == kNoNode ? TreeItem::kNone : ItemOf(child);
}

TreeItem MemoryTreeControl::NextSibling(TreeItem item) {
  const std::size_t next = nodes_[NodeOf(item)].next_sibling;
  return next == kNoNode ? TreeItem::kNone : ItemOf(next);
}

std::string MemoryTreeControl::ItemText(TreeItem item) { return nodes_[NodeOf(item)].text; }

TreeItem MemoryTreeControl::InsertLast(TreeItem parent, std::string_view text) {
  const std::size_t parent_node = NodeOf(parent);
  const std::size_t node = nodes_.size();
  try {
    nodes_.push_back(Node{std::string(text)});
  } catch (const std::bad_alloc&) {
    return TreeItem::kNone;  // out of memory: the control refuses the item
  }
  // Taken only after push_back, which may move the nodes; the parent is held by index until then.
  Node& p = nodes_[parent_node];
  if (p.last_child == kNoNode) {
    p.first_child = node;
  } else {
    nodes_[p.last_child].next_sibling = node;
  }
  p.last_child = node;
  return ItemOf(node);
}

// One fresh node remains as the root, without children, and the old storage is released.
void MemoryTreeControl::DeleteAll() { std::vector<Node>(1).swap(nodes_); }

}  // namespace kelvo
