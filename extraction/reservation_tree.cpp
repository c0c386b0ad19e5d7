#include "extraction/reservation_tree.h"

#include <array>

namespace kelvo {

void ReservationTree::ClearReservationTree() { control_.DeleteAll(); }

TreeItem ReservationTree::FindOrAddTreeChild(TreeItem parent, std::string_view text) {
  for (TreeItem child = control_.FirstChild(parent); child != TreeItem::kNone;
       child = control_.NextSibling(child)) {
    if (control_.ItemText(child) == text) return child;
  }
  return control_.InsertLast(parent, text);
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
