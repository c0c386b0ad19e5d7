// The reservation tree pane: every stored reservation under five shared levels
// (venue, show date, show title, show time, customer) and one leaf of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "extraction/reservation_record.h"
#include "extraction/tree_child_index.h"
#include "extraction/tree_control.h"

namespace kelvo {

// Where the parser shows each reservation it has appended to the store.
class ReservationDisplay {
 public:
  virtual ~ReservationDisplay() = default;
  virtual void AddReservationToTree(const ReservationRecord& record) = 0;
};

class ReservationTree : public ReservationDisplay {
 public:
  explicit ReservationTree(TreeControl& control) : control_(control) {}

  // Removes every item.
  void ClearReservationTree();

  // Finds or adds the five level items of the record, then adds its leaf as the last
  // child of the customer item and repaints. When the control refuses an item, the
  // levels below it and the leaf are skipped: they would have no parent.
  void AddReservationToTree(const ReservationRecord& record) override;

  // The first direct child of `parent` whose text equals `text` byte for byte,
  // inserted as the last child when there is none. kNone when the insertion fails.
  //
  // The children of each parent searched are indexed by text, so that a search costs
  // about the same however many siblings there are. The index reads each child once,
  // when a search under its parent first comes after it was added, so it also knows
  // the items added to the control by other means; the control's items must only ever
  // be added last or all removed through ClearReservationTree.
  TreeItem FindOrAddTreeChild(TreeItem parent, std::string_view text);

  // quantities "x" unitPrices "(" bookingDate " " bookingTime ")".
  static std::string LeafLabel(const ReservationRecord& record);
  static void AppendLeafLabel(const ReservationRecord& record, std::string& out);

 private:
  struct ItemHash {
    std::size_t operator()(TreeItem item) const {
      return std::hash<std::uintptr_t>{}(static_cast<std::uintptr_t>(item));
    }
  };

  TreeItem FindOrAddIndexed(TreeItem parent, std::string_view text);
  // Records in the index the children of `parent` added since its last search.
  void ReadNewChildren(TreeItem parent);

  TreeControl& control_;
  TreeChildIndex index_;
  // For each parent searched, the last of its children the index has read.
  std::unordered_map<TreeItem, TreeItem, ItemHash> last_read_;
  std::string leaf_;
};

}  // namespace kelvo
