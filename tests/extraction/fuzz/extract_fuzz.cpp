// ExtractReservations on arbitrary bytes. Beyond the sanitizers' checks, every run
// checks what must hold of any page: the store's columns stay aligned, one leaf per
// stored record, numbers distinct, each field shaped as its rule cuts it, and a second
// parse of the same page adds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "extraction/memory_tree_control.h"
#include "extraction/reservation_parser.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"

namespace {

using kelvo::ReservationColumn;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "extract_fuzz: %s\n", what);
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool AllOf(std::string_view text, bool (*keep)(char)) {
  for (const char c : text) {
    if (!keep(c)) return false;
  }
  return true;
}
bool DateChar(char c) { return IsDigit(c) || c == '/'; }
bool TimeChar(char c) { return IsDigit(c) || c == ':'; }
bool Space(char c) { return c == ' '; }

// A run of `keep` bytes, then spaces only. With `digit_last` the run ends in a digit.
bool RunThenSpaces(std::string_view text, bool (*keep)(char), bool digit_last) {
  std::size_t run = 0;
  while (run < text.size() && keep(text[run])) ++run;
  if (digit_last && (run == 0 || !IsDigit(text[run - 1]))) return false;
  return AllOf(text.substr(run), Space);
}

std::size_t Count(std::string_view text, char c) {
  std::size_t n = 0;
  for (const char b : text) n += b == c ? 1 : 0;
  return n;
}

void CheckRecords(const kelvo::ReservationStore& store, std::string_view page) {
  const std::size_t rows = store.ReservationCount();
  std::set<std::string> numbers;
  for (std::size_t c = 0; c < kelvo::kReservationColumnCount; ++c) {
    bool refused = false;
    try {
      store.At(static_cast<ReservationColumn>(c), rows);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    Check(refused, "a column is longer than the store");
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const kelvo::ReservationRecord r = store.Row(row);  // every column reaches this row
    Check(!r.reservationNumber.empty() && AllOf(r.reservationNumber, IsDigit),
          "a number that is not a digit run");
    Check(numbers.insert(r.reservationNumber).second, "a number stored twice");
    Check(AllOf(r.showDate, DateChar), "a show date beyond digits and '/'");
    Check(AllOf(r.showTime, TimeChar), "a show time beyond digits and ':'");
    for (const std::string* trimmed : {&r.showTitle, &r.venue}) {
      Check(trimmed->empty() || (trimmed->back() != ' ' && trimmed->front() != '\n'),
            "a title or venue left untrimmed");
    }
    Check(RunThenSpaces(r.bookingTime, TimeChar, true), "a booking time of another shape");
    Check(RunThenSpaces(r.bookingDate, DateChar, false), "a booking date of another shape");
    Check(r.quantities.empty() == r.unitPrices.empty() &&
              Count(r.quantities, ';') == Count(r.unitPrices, ';'),
          "quantities and unit prices of different lengths");
    for (const std::string* copied :
         {&r.reservationNumber, &r.showTitle, &r.venue, &r.showDate, &r.showTime, &r.customerName,
          &r.bookingDate, &r.bookingTime}) {
      Check(page.find(*copied) != std::string_view::npos, "a field that the page does not hold");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of the exact size, so that the address sanitizer sees a read past the end.
  const std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const std::string_view page(bytes.get(), size);

  kelvo::ReservationStore store;
  kelvo::MemoryTreeControl control;
  kelvo::ReservationTree tree(control);
  kelvo::ExtractReservations(page, store, tree);
  const std::size_t rows = store.ReservationCount();
  Check(control.RepaintCount() == rows, "not one leaf per stored record");
  CheckRecords(store, page.substr(0, page.find('\0')));

  kelvo::ExtractReservations(page, store, tree);
  Check(store.ReservationCount() == rows, "a second parse of the page added records");
  return 0;
}
