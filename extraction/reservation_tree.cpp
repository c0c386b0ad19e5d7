#include "extraction/reservation_tree.h"

#include <array>

namespace kelvo {

void ReservationTree::ClearReservationTree() {
  control_.DeleteAll();
  children_.clear();
}

ReservationTree::Children& ReservationTree::ReadNewChildren(TreeItem parent) {
  Children& children = children_[parent];
  TreeItem child = children.last_read == TreeItem::kNone ? control_.FirstChild(parent)
                                                         : control_.NextSibling(children.last_read);
  for (; child != TreeItem::kNone; child = control_.NextSibling(child)) {
    // An earlier sibling with the same text keeps its place: it is the one found.
    children.first_by_text.try_emplace(control_.ItemText(child), child);
    children.last_read = child;
  }
  return children;
}

TreeItem ReservationTree::FindOrAddTreeChild(TreeItem parent, std::string_view text) {
  Children& children = ReadNewChildren(parent);
  if (const auto found = children.first_by_text.find(text); found != children.first_by_text.end()) {
    return found->second;
  }
  const TreeItem added = control_.InsertLast(parent, text);
  if (added != TreeItem::kNone) {
    children.first_by_text.emplace(std::string(text), added);
    children.last_read = added;
  }
  return added;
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
  if (parent != TreeItem::kNone) control_.InsertLast(parent, LeafLabel(record));
  // Whatever was inserted shows now, although the page is parsed in one go.
  control_.Repaint();
}

std::string ReservationTree::LeafLabel(const ReservationRecord& record) {
  std::string label;
  label.reserve(record.quantities.size() + record.unitPrices.size() + record.bookingDate.size() +
                record.bookingTime.size() + 4);
  label.append(record.quantities).append("x").append(record.unitPrices);
  label.append("(").append(record.bookingDate).append(" ").append(record.bookingTime);
  label.append(")");
  return label;
}

}  // namespace kelvo
