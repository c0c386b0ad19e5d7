// The reservation tree on a real QTreeWidget, offscreen.
#include "platform/qt_tree_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTreeWidget>

#include "extraction/memory_tree_control.h"
#include "extraction/reservation_tree.h"
#include "tests/extraction/record_printer.h"
#include "tests/extraction/tree_dump.h"

namespace kelvo {
namespace {

// Drives QtTreeControl through ReservationTree and directly, and checks the result both in the
// QTreeWidget and through the control's own calls. A record goes in as Windows-1252 bytes, becomes
// a chain of items from the venue down to the leaf, and is read back by DumpTree in the same
// bytes. The tests also cover walking among siblings, clearing, and the painting that must take
// place during an insertion. This record is the common sample; its order date ends with a blank,
// which accounts for the two blanks in the leaf's text.
ReservationRecord Example() {
  return {"48213", "Orvane",  "Exemple de spectacle", "20/03/2010", "20:30", "DUPONT Claire",
          "2;1",   "18.5;12", "12/03/2010 ",          "14:25"};
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  // Returning false lets the event go on to the widget, so counting does not stop the painting.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The order of the members matters: the control keeps a pointer to the widget and the tree works
// on the control, so each is made after what it uses and destroyed before it.
class QtTreeControlTest : public testing::Test {
 protected:
  QtTreeControlTest() { ConfigureReservationTreeWidget(&widget_); }
  QTreeWidget widget_;
  QtTreeControl control_{&widget_};
  ReservationTree tree_{control_};
};

TEST_F(QtTreeControlTest, TheWidgetLooksLikeTheReservationPane) {
  EXPECT_EQ(widget_.columnCount(), 1);
  EXPECT_TRUE(widget_.isHeaderHidden());
  EXPECT_FALSE(widget_.rootIsDecorated());
  EXPECT_EQ(widget_.style()->name().toLower(), "windows");  // its branch lines
}

TEST_F(QtTreeControlTest, BuildsTheChainCollapsedWithTextsFromWindows1252) {
  ReservationRecord r = Example();
  r.venue = "Th\xE9\xE2tre";
  r.unitPrices = "18\x80";  // not a real price; shows the euro sign's conversion
  tree_.AddReservationToTree(r);
  // This record has another venue, so it starts a second chain at the top level although the
  // levels below the venue read the same.
  tree_.AddReservationToTree(Example());
  EXPECT_EQ(DumpTree(control_),
            "Th\xE9\xE2tre\n"
            "  20/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18\x80(12/03/2010  14:25)\n"
            "Orvane\n"
            "  20/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n");
  ASSERT_EQ(widget_.topLevelItemCount(), 2);
  EXPECT_EQ(widget_.topLevelItem(0)->text(0), QString::fromUtf8("Théâtre"));
  const QTreeWidgetItem* leaf =
      widget_.topLevelItem(0)->child(0)->child(0)->child(0)->child(0)->child(0);
  EXPECT_EQ(leaf->text(0), QString::fromUtf8("2;1x18€(12/03/2010  14:25)"));
  // Walks the items at all depths, since adding a record must not open any level of its chain.
  for (QTreeWidgetItemIterator it(&widget_); *it != nullptr; ++it) {
    EXPECT_FALSE((*it)->isExpanded()) << (*it)->text(0).toStdString();
  }
}

TEST_F(QtTreeControlTest, EveryByteSurvivesTheWayThroughTheWidget) {
  std::string all_bytes;
  // Includes NUL and the bytes that Windows-1252 leaves undefined, which a conversion could easily
  // drop or turn into '?'.
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  const TreeItem item = control_.InsertLast(TreeItem::kRoot, all_bytes);
  EXPECT_EQ(control_.ItemText(item), all_bytes);
}

// The control keeps a place for the last item it handed out. The walk therefore goes forward, then
// asks again from an earlier item and from one under another parent, where that place is of no
// use.
TEST_F(QtTreeControlTest, SiblingWalksAgreeWithTheWidgetInAnyOrder) {
  const TreeItem a = control_.InsertLast(TreeItem::kRoot, "a");
  const TreeItem b = control_.InsertLast(TreeItem::kRoot, "b");
  const TreeItem c = control_.InsertLast(TreeItem::kRoot, "c");
  const TreeItem a1 = control_.InsertLast(a, "a1");
  EXPECT_EQ(control_.FirstChild(TreeItem::kRoot), a);
  EXPECT_EQ(control_.NextSibling(a), b);
  EXPECT_EQ(control_.NextSibling(a1), TreeItem::kNone);  // another parent in between
  EXPECT_EQ(control_.NextSibling(b), c);
  EXPECT_EQ(control_.NextSibling(a), b);  // not the last item handed out
  EXPECT_EQ(control_.NextSibling(c), TreeItem::kNone);
  EXPECT_EQ(control_.FirstChild(c), TreeItem::kNone);
}

TEST_F(QtTreeControlTest, ClearingEmptiesTheWidget) {
  tree_.AddReservationToTree(Example());
  // Called for its effect, not its result: it makes the control hand out an item just before the
  // tree is cleared, so that a place kept by mistake would show in the second build.
  control_.FirstChild(TreeItem::kRoot);
  tree_.ClearReservationTree();
  EXPECT_EQ(widget_.topLevelItemCount(), 0);
  // The place kept for the last item handed out went with it.
  tree_.AddReservationToTree(Example());
  // The same record put in the in-memory control gives the expected tree, without spelling it out
  // again.
  MemoryTreeControl expected;
  ReservationTree(expected).AddReservationToTree(Example());
  EXPECT_EQ(DumpTree(control_), DumpTree(expected));
}

TEST_F(QtTreeControlTest, EachLeafIsPaintedBeforeControlReturns) {
  widget_.show();
  // Lets the paints caused by showing the widget happen before the counter is installed; they
  // would otherwise be counted with those of the insertions.
  QApplication::processEvents();
  PaintCounter counter;
  widget_.viewport()->installEventFilter(&counter);
  tree_.AddReservationToTree(Example());  // no event loop runs in between
  // The whole chain of six items costs one paint, already done when the call returns. A repaint
  // merely scheduled would leave the count at 0, as nothing here runs the event loop.
  EXPECT_EQ(counter.paints, 1);
  tree_.AddReservationToTree(Example());
  EXPECT_EQ(counter.paints, 2);
  widget_.viewport()->removeEventFilter(&counter);
}

}  // namespace
}  // namespace kelvo
