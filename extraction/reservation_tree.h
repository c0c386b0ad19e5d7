// The reservation tree pane: every stored reservation under five shared levels
// (venue, show date, show title, show time, customer) and one leaf of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "extraction/reservation_record.h"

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

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  struct ItemHash {
    std::size_t operator()(TreeItem item) const {
      return std::hash<std::uintptr_t>{}(static_cast<std::uintptr_t>(item));
    }
  };
  // The children of one parent that the index has read, in the order they stand.
  struct Children {
    std::unordered_map<std::string, TreeItem, TextHash, std::equal_to<>> first_by_text;
    TreeItem last_read = TreeItem::kNone;
  };

  // Brings the index of `parent` up to the control's last child.
  Children& ReadNewChildren(TreeItem parent);

  TreeControl& control_;
  std::unordered_map<TreeItem, Children, ItemHash> children_;
};

}  // namespace kelvo
