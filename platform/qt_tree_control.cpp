#include "platform/qt_tree_control.h"

#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "platform/qt_text.h"

namespace kelvo {

void ConfigureReservationTreeWidget(QTreeWidget* widget) {
  widget->setColumnCount(1);
  widget->setHeaderHidden(true);
  widget->setRootIsDecorated(false);  // venues at the root have no expand button
  widget->setItemsExpandable(true);
  widget->setUniformRowHeights(true);  // text-only rows; keeps long trees cheap to lay out
  // The dotted lines between items come from the "Windows" style's branch indicator;
  // other styles draw none.
  if (QStyle* lines = QStyleFactory::create(QStringLiteral("Windows"))) {
    lines->setParent(widget);
    widget->setStyle(lines);
  }
}

QTreeWidgetItem* QtTreeControl::ItemOf(TreeItem item) const {
  if (item == TreeItem::kRoot) return widget_->invisibleRootItem();
  return reinterpret_cast<QTreeWidgetItem*>(static_cast<std::uintptr_t>(item));
}

TreeItem QtTreeControl::HandleOf(QTreeWidgetItem* item) {
  return item == nullptr ? TreeItem::kNone
                         : static_cast<TreeItem>(reinterpret_cast<std::uintptr_t>(item));
}

TreeItem QtTreeControl::Remember(QTreeWidgetItem* item, int index) {
  last_item_ = item;
  last_index_ = index;
  return HandleOf(item);
}

TreeItem QtTreeControl::FirstChild(TreeItem parent) {
  return Remember(ItemOf(parent)->child(0), 0);
}

TreeItem QtTreeControl::NextSibling(TreeItem item) {
  QTreeWidgetItem* const current = ItemOf(item);
  QTreeWidgetItem* parent = current->parent();
  if (parent == nullptr) parent = widget_->invisibleRootItem();  // a top-level item
  // The last child is asked for whenever a search checks for children added since it
  // last looked, so it is recognised at once.
  const int last = parent->childCount() - 1;
  int index = last;
  if (parent->child(last) != current) {
    index = current == last_item_ && parent->child(last_index_) == current
                ? last_index_
                : parent->indexOfChild(current);
  }
  return Remember(parent->child(index + 1), index + 1);
}

std::string QtTreeControl::ItemText(TreeItem item) { return ToCp1252(ItemOf(item)->text(0)); }

TreeItem QtTreeControl::InsertLast(TreeItem parent, std::string_view text) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, FromCp1252(text));
  ItemOf(parent)->addChild(item);  // the parent owns it from here
  return HandleOf(item);
}

void QtTreeControl::DeleteAll() {
  last_item_ = nullptr;
  last_index_ = -1;
  widget_->clear();
}

void QtTreeControl::Repaint() { widget_->viewport()->repaint(); }

}  // namespace kelvo
