// The items of a tree control as text, one per line, two spaces of indent per level:
// what a tree test compares, whatever control holds the items.
#pragma once

#include <string>

#include "extraction/reservation_tree.h"

namespace kelvo {

inline void DumpTreeInto(TreeControl& control, TreeItem parent, int depth, std::string& out) {
  for (TreeItem child = control.FirstChild(parent); child != TreeItem::kNone;
       child = control.NextSibling(child)) {
    out.append(2 * depth, ' ').append(control.ItemText(child)).append("\n");
    DumpTreeInto(control, child, depth + 1, out);
  }
}

inline std::string DumpTree(TreeControl& control) {
  std::string out;
  DumpTreeInto(control, TreeItem::kRoot, 0, out);
  return out;
}

}  // namespace kelvo
