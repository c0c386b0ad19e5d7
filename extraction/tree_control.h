// An item of a tree control and the operations of the control that the reservation tree
// uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

// An item of a tree control, as the control identifies it. kRoot stands for the
// invisible root whose children are the top-level items; kNone for no item.
enum class TreeItem : std::uintptr_t { kNone = 0, kRoot = 1 };

// The few operations of a tree control that the reservation tree uses. Items carry
// a Windows-1252 text and nothing else.
class TreeControl {
 public:
  virtual ~TreeControl() = default;
  // The first child of `parent`, kNone when it has none.
  virtual TreeItem FirstChild(TreeItem parent) = 0;
  // The sibling after `item`, kNone for the last one.
  virtual TreeItem NextSibling(TreeItem item) = 0;
  // The item's whole text.
  virtual std::string ItemText(TreeItem item) = 0;
  // Adds an item as the last child of `parent`; kNone when the control refuses it.
  virtual TreeItem InsertLast(TreeItem parent, std::string_view text) = 0;
  // Removes every item.
  virtual void DeleteAll() = 0;
  // Redraws the control at once, before control returns to the event loop.
  virtual void Repaint() = 0;
};

}  // namespace kelvo
