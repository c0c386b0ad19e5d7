// Each case folder is one page and the records it must yield, transcribed by hand.
// The folder name says which rule the page exercises.
#include <gtest/gtest.h>

#include <string>

#include "extraction/memory_tree_control.h"
#include "extraction/reservation_parser.h"
#include "extraction/reservation_store.h"
#include "tests/extraction/case_pages.h"
#include "tests/extraction/tree_dump.h"
#include "tools/extract/record_json.h"

namespace kelvo {
namespace {

class ExtractionCase : public testing::TestWithParam<std::string> {};

TEST_P(ExtractionCase, YieldsTheExpectedRecords) {
  const auto folder = CasesFolder() / GetParam();
  const std::string page = ReadBytes(folder / "page.txt");
  ASSERT_FALSE(page.empty()) << folder;
  ReservationStore store;
  MemoryTreeControl control;
  ReservationTree tree(control);
  ExtractReservations(page, store, tree);

  std::string got;
  for (std::size_t row = 0; row < store.ReservationCount(); ++row) {
    got += ReservationToJson(store.Row(row)) + "\n";
  }
  EXPECT_EQ(got, ReadBytes(folder / "expected.jsonl"));
  // One leaf and one repaint per stored record.
  EXPECT_EQ(control.RepaintCount(), store.ReservationCount());

  // Parsing the same page again adds nothing: every number is known.
  ExtractReservations(page, store, tree);
  std::string again;
  for (std::size_t row = 0; row < store.ReservationCount(); ++row) {
    again += ReservationToJson(store.Row(row)) + "\n";
  }
  EXPECT_EQ(again, got);
  EXPECT_EQ(control.RepaintCount(), store.ReservationCount());
}

INSTANTIATE_TEST_SUITE_P(Pages, ExtractionCase, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kelvo
