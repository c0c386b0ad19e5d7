#include "extraction/reservation_tree.h"

#include <array>
#include <new>

namespace kelvo {

void ReservationTree::ClearReservationTree() {
  control_.DeleteAll();
  index_.Clear();
  std::unordered_map<TreeItem, TreeItem, ItemHash>().swap(last_read_);
}

void ReservationTree::ReadNewChildren(TreeItem parent) {
  TreeItem& last = last_read_[parent];
  TreeItem child =
      last == TreeItem::kNone ? control_.FirstChild(parent) : control_.NextSibling(last);
  for (; child != TreeItem::kNone; child = control_.NextSibling(child)) {
    index_.Add(parent, control_.ItemText(child), child);
    last = child;
  }
}

TreeItem ReservationTree::FindOrAddIndexed(TreeItem parent, std::string_view text) {
  ReadNewChildren(parent);
  if (const TreeItem found = index_.Find(parent, text); found != TreeItem::kNone) return found;
  const TreeItem added = control_.InsertLast(parent, text);
  if (added != TreeItem::kNone) {
    index_.Add(parent, text, added);
    last_read_[parent] = added;
  }
  return added;
}

TreeItem ReservationTree::FindOrAddTreeChild(TreeItem parent, std::string_view text) {
  try {
    return FindOrAddIndexed(parent, text);
  } catch (const std::bad_alloc&) {
    // No memory for the index: it is dropped, to be read again from the control by
    // later searches, and this one walks the children as the control holds them.
    index_.Clear();
    last_read_.clear();
    for (TreeItem child = control_.FirstChild(parent); child != TreeItem::kNone;
         child = control_.NextSibling(child)) {
      if (control_.ItemText(child) == text) return child;
    }
    return control_.InsertLast(parent, text);
  }
}

void ReservationTree::AddReservationToTree(const ReservationRecord& record) {
  const std::array<const std::string*, 5> levels = {
      &record.venue, &record.showDate, &record.showTitle, &record.showTime, &record.customerName};
  TreeItem parent = TreeItem::kRoot;
  for (const std::string* text : levels) {
    parent = FindOrAddTreeChild(parent, *text);
    if (parent == TreeItem::kNone) break;
  }
  // Leaves are never shared: two equal labels under one customer are two bookings.
  if (parent != TreeItem::kNone) {
    leaf_.clear();  // its room is kept from one leaf to the next
    AppendLeafLabel(record, leaf_);
    control_.InsertLast(parent, leaf_);
  }
  // Whatever was inserted shows now, although the page is parsed in one go.
  control_.Repaint();
}

std::string ReservationTree::LeafLabel(const ReservationRecord& record) {
  std::string label;
  AppendLeafLabel(record, label);
  return label;
}

void ReservationTree::AppendLeafLabel(const ReservationRecord& record, std::string& out) {
  out.append(record.quantities).append("x").append(record.unitPrices);
  out.append("(").append(record.bookingDate).append(" ").append(record.bookingTime);
  out.append(")");
}

}  // namespace kelvo
