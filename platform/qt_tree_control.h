// The reservation tree pane as a QTreeWidget: one column of text, no header, items
// collapsed, lines between items, no expand button at the root.
#pragma once

#include <string>
#include <string_view>

#include "extraction/reservation_tree.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace kelvo {

// Gives a tree widget the look of the reservation pane.
void ConfigureReservationTreeWidget(QTreeWidget* widget);

// TreeControl over a widget it does not own. Texts cross as Windows-1252 bytes.
class QtTreeControl : public TreeControl {
 public:
  explicit QtTreeControl(QTreeWidget* widget) : widget_(widget) {}

  TreeItem FirstChild(TreeItem parent) override;
  TreeItem NextSibling(TreeItem item) override;
  std::string ItemText(TreeItem item) override;
  TreeItem InsertLast(TreeItem parent, std::string_view text) override;
  void DeleteAll() override;
  // Paints the widget before returning, as the tree shows each reservation while the
  // page is still being parsed inside one timer tick.
  void Repaint() override;

 private:
  QTreeWidgetItem* ItemOf(TreeItem item) const;
  static TreeItem HandleOf(QTreeWidgetItem* item);
  TreeItem Remember(QTreeWidgetItem* item, int index);

  QTreeWidget* widget_;
  // An item knows its parent but not its next sibling, and finding its place among
  // the siblings costs a scan of them. The walks of the tree go from a first child
  // through its siblings, so the place of the last item handed out is kept; the last
  // child is recognised without a scan.
  QTreeWidgetItem* last_item_ = nullptr;
  int last_index_ = -1;
};

}  // namespace kelvo
