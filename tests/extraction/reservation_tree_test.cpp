/*
 * Feeds records to a ReservationTree over an in-memory control and compares the control's items,
 * dumped as indented text, with the expected tree. A record goes down through venue, show date,
 * title, time and customer, at each level sharing the child with the same text or adding one at
 * the end, and then gets a leaf of its own. Some tests also insert into the control directly or
 * make it refuse an item, since the tree must agree with what the control really holds. A plain
 * walk of the siblings serves as the reference for a large tree.
 */
#include "extraction/reservation_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/memory_tree_control.h"
#include "tests/extraction/generated_page.h"
#include "tests/extraction/record_printer.h"
#include "tests/extraction/tree_dump.h"

namespace kelvo {
namespace {

// The values follow the field order of ReservationRecord, where the title comes before the date;
// the tree puts the date above the title. The booking date ends in a blank, which the leaf label
// keeps.
ReservationRecord Example() {
  return {"48213", "Orvane",  "Exemple de spectacle", "20/03/2010", "20:30", "DUPONT Claire",
          "2;1",   "18.5;12", "12/03/2010 ",          "14:25"};
}

TEST(ReservationTree, WorkedExampleBuildsOneChainAndALeaf) {
  MemoryTreeControl control;
  ReservationTree tree(control);
  tree.AddReservationToTree(Example());
  EXPECT_EQ(DumpTree(control),
            "Orvane\n"
            "  20/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n");
  // Six items were inserted for this record, but the control is repainted once.
  EXPECT_EQ(control.RepaintCount(), 1u);
}

TEST(ReservationTree, LeafLabels) {
  ReservationRecord r = Example();
  // The label is quantities, "x", prices, then the booking date and time in brackets with one
  // blank between them. The second blank seen here is the one that ends the booking date.
  EXPECT_EQ(ReservationTree::LeafLabel(r), "2;1x18.5;12(12/03/2010  14:25)");
  r.quantities = "2";
  r.unitPrices = "18.5";
  EXPECT_EQ(ReservationTree::LeafLabel(r), "2x18.5(12/03/2010  14:25)");
  r.quantities.clear();
  r.unitPrices.clear();
  // Without quantities and prices the "x" stays, so the label is never empty.
  EXPECT_EQ(ReservationTree::LeafLabel(r), "x(12/03/2010  14:25)");
}

TEST(ReservationTree, LevelsAreSharedByExactTextInTheOrderTheyCame) {
  MemoryTreeControl control;
  ReservationTree tree(control);
  // Returns a fresh example with one change applied, so each record below differs from the first
  // only in the fields its lambda touches.
  auto with = [](auto change) {
    ReservationRecord r = Example();
    change(r);
    return r;
  };
  tree.AddReservationToTree(Example());
  // Same customer, same performance: a second leaf, even with the same label.
  tree.AddReservationToTree(with([](ReservationRecord& r) { r.reservationNumber = "2"; }));
  // The new time goes after 20:30 although it is earlier: siblings keep the order of arrival and
  // are not sorted. The same holds for the date 01/03/2010 below.
  tree.AddReservationToTree(with([](ReservationRecord& r) { r.showTime = "15:00"; }));
  // The trailing blank makes this another customer, just as the capitals of "ORVANE" below make
  // another venue.
  tree.AddReservationToTree(with([](ReservationRecord& r) { r.customerName = "DUPONT Claire "; }));
  tree.AddReservationToTree(with([](ReservationRecord& r) { r.showDate = "01/03/2010"; }));
  tree.AddReservationToTree(with([](ReservationRecord& r) { r.venue = "ORVANE"; }));
  // An empty customer is still a level with an item of its own. The next record, whose customer is
  // empty too, shares that item and adds a second leaf under it.
  tree.AddReservationToTree(with([](ReservationRecord& r) {
    r.customerName.clear();
    r.quantities.clear();
    r.unitPrices.clear();
  }));
  tree.AddReservationToTree(with([](ReservationRecord& r) { r.customerName.clear(); }));
  EXPECT_EQ(DumpTree(control),
            "Orvane\n"
            "  20/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n"
            "        DUPONT Claire \n"
            "          2;1x18.5;12(12/03/2010  14:25)\n"
            "        \n"
            "          x(12/03/2010  14:25)\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n"
            "      15:00\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n"
            "  01/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n"
            "ORVANE\n"
            "  20/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n");
  EXPECT_EQ(control.RepaintCount(), 8u);
}

TEST(ReservationTree, FindOrAddLooksAtDirectChildrenOnly) {
  MemoryTreeControl control;
  ReservationTree tree(control);
  const TreeItem a = tree.FindOrAddTreeChild(TreeItem::kRoot, "A");
  const TreeItem b_under_a = tree.FindOrAddTreeChild(a, "B");
  EXPECT_EQ(tree.FindOrAddTreeChild(a, "B"), b_under_a);
  // A "B" already exists one level down, under "A"; a search that went deeper than the direct
  // children would return that one instead of adding a new item.
  const TreeItem b = tree.FindOrAddTreeChild(TreeItem::kRoot, "B");
  EXPECT_NE(b, b_under_a);
  // Of two children with the same text, the first is found.
  const TreeItem first_c = control.InsertLast(b, "C");
  // Inserted directly because FindOrAddTreeChild would return the first "C" and never make this
  // second one.
  control.InsertLast(b, "C");
  EXPECT_EQ(tree.FindOrAddTreeChild(b, "C"), first_c);
  EXPECT_EQ(DumpTree(control), "A\n  B\nB\n  C\n  C\n");
  EXPECT_EQ(control.RepaintCount(), 0u);  // only a leaf repaints
}

TEST(ReservationTree, ChildrenAddedToTheControlAfterASearchAreFoundByTheNext) {
  MemoryTreeControl control;
  ReservationTree tree(control);
  const TreeItem a = tree.FindOrAddTreeChild(TreeItem::kRoot, "A");
  // These two items bypass the tree, so whatever it remembers from the first search is out of
  // date. The next search must find "B" rather than add it again, and the later "A" must not
  // displace the first.
  const TreeItem b = control.InsertLast(TreeItem::kRoot, "B");
  control.InsertLast(TreeItem::kRoot, "A");
  EXPECT_EQ(tree.FindOrAddTreeChild(TreeItem::kRoot, "B"), b);
  EXPECT_EQ(tree.FindOrAddTreeChild(TreeItem::kRoot, "A"), a);
  const TreeItem c = tree.FindOrAddTreeChild(TreeItem::kRoot, "C");
  EXPECT_EQ(tree.FindOrAddTreeChild(TreeItem::kRoot, "C"), c);
  EXPECT_EQ(DumpTree(control), "A\nB\nA\nC\n");
}

// The tree as a walk of the siblings at every level builds it.
void AddByWalkingSiblings(TreeControl& control, const ReservationRecord& r) {
  TreeItem parent = TreeItem::kRoot;
  for (const std::string* text :
       {&r.venue, &r.showDate, &r.showTitle, &r.showTime, &r.customerName}) {
    TreeItem child = control.FirstChild(parent);
    // The test for kNone comes first, so ItemText is never asked about a missing item. The walk
    // stops at the first match, which settles which of two equal siblings is used.
    while (child != TreeItem::kNone && control.ItemText(child) != *text) {
      child = control.NextSibling(child);
    }
    parent = child != TreeItem::kNone ? child : control.InsertLast(parent, *text);
  }
  // The leaf is inserted without a search, so records with equal labels keep separate leaves.
  control.InsertLast(parent, ReservationTree::LeafLabel(r));
}

TEST(ReservationTree, AManyBranchedTreeIsTheOneASiblingWalkBuilds) {
  std::vector<ReservationRecord> records = GeneratePage(600).records;
  for (std::size_t k = 0; k < records.size(); k += 7) {
    records[k].customerName = "CLIENT commun";  // shared customers among unshared ones
  }
  // Steps of 7 and 11 overlap at every 77th record, which gets both the shared customer and the
  // shared venue.
  for (std::size_t k = 0; k < records.size(); k += 11) records[k].venue = "ORVANE";
  MemoryTreeControl indexed;
  MemoryTreeControl walked;
  ReservationTree tree(indexed);
  for (int pass = 0; pass < 2; ++pass) {  // the second after a clearing
    // Clearing goes through the tree and not straight to its control: anything the tree still
    // remembered of the first pass's items would make the second pass differ from the walk.
    tree.ClearReservationTree();
    walked.DeleteAll();
    for (const ReservationRecord& r : records) {
      tree.AddReservationToTree(r);
      AddByWalkingSiblings(walked, r);
    }
    // Repaints are left out of the comparison, since the reference walk makes none.
    EXPECT_EQ(DumpTree(indexed), DumpTree(walked));
    EXPECT_EQ(indexed.ItemCount(), walked.ItemCount());
  }
}

TEST(ReservationTree, ClearingEmptiesTheControlAndTheNextRecordBuildsAFullChain) {
  MemoryTreeControl control;
  ReservationTree tree(control);
  tree.AddReservationToTree(Example());
  tree.ClearReservationTree();
  EXPECT_EQ(control.ItemCount(), 0u);
  EXPECT_EQ(DumpTree(control), "");
  tree.AddReservationToTree(Example());
  // Five levels and one leaf; had the tree reused a level from before the clearing, fewer items
  // would be inserted.
  EXPECT_EQ(control.ItemCount(), 6u);
}

// A control that refuses the items of one text, as a control out of resources would.
class RefusingControl : public MemoryTreeControl {
 public:
  explicit RefusingControl(std::string refused) : refused_(std::move(refused)) {}
  TreeItem InsertLast(TreeItem parent, std::string_view text) override {
    // A refusal inserts nothing and answers kNone; any other text goes to the real control. The
    // match is on the exact text, at whatever level it appears.
    return text == refused_ ? TreeItem::kNone : MemoryTreeControl::InsertLast(parent, text);
  }

 private:
  std::string refused_;
};

TEST(ReservationTree, ARefusedItemSkipsTheLevelsBelowIt) {
  RefusingControl control("Exemple de spectacle");
  ReservationTree tree(control);
  // Venue and date are inserted before the title is refused, and they stay. Nothing may be added
  // for the time, the customer or the leaf, which would otherwise hang from a missing parent.
  tree.AddReservationToTree(Example());
  ReservationRecord other = Example();
  other.showTitle = "Autre";
  // Reuses the venue and date left by the first record, so the dump shows a single chain with
  // "Autre" as its only title.
  tree.AddReservationToTree(other);
  EXPECT_EQ(DumpTree(control),
            "Orvane\n"
            "  20/03/2010\n"
            "    Autre\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n");
  // Two records give two repaints, although the first one left no leaf.
  EXPECT_EQ(control.RepaintCount(), 2u);
}

}  // namespace
}  // namespace kelvo
