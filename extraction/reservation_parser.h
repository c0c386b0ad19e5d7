// Cuts the copied text of one page of the portal's reservation list into
// reservation records. A byte scanner for one fixed page layout: fields are cut at
// fixed separators and a record is recognised only by a digit where one belongs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/reservation_record.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"

namespace kelvo {

// One "quantity x price" of a record's price text.
struct PriceItem {
  std::uint32_t quantity = 0;
  double unitPrice = 0;

  bool operator==(const PriceItem&) const = default;
};

// Removes the trailing spaces (0x20), then the leading LFs; nothing else.
std::string TrimField(std::string_view field);

// The items of a price text: the show line from its first digit up to its CR, or to
// the end of the page. One item per lower-case 'x'.
std::vector<PriceItem> ReadPriceItems(std::string_view price_text);

// The quantities printed with "%u" and the unit prices with "%g", each list joined
// by ";". An empty list gives an empty text.
std::string JoinQuantities(const std::vector<PriceItem>& items);
std::string JoinUnitPrices(const std::vector<PriceItem>& items);

// What a record stores of its price text, read in one pass: the same texts as
// JoinQuantities and JoinUnitPrices of ReadPriceItems. Replaces what the two held.
void ReadPriceLists(std::string_view price_text, std::string& quantities, std::string& unit_prices);

// The unit price of euros and cents: their "%u.%2.2u" read back as a decimal number
// (so 15 and 150 make 15.15), whatever the locale.
double UnitPrice(std::uint32_t euros, std::uint32_t cents);
// Appends "%g" of UnitPrice(euros, cents), whatever the locale.
void AppendUnitPriceText(std::string& out, std::uint32_t euros, std::uint32_t cents);

// Parses one page text (Windows-1252, CR LF lines; a NUL byte ends it, as it ends
// the clipboard's text). Each record whose number the store does not hold yet is
// appended to the store and then shown on `tree`, in text order. Reports nothing.
//
// A record that the text cuts short before its booking line is found is dropped; a
// booking line that ends the text without CR LF completes its record. Either way the
// page ends there.
//
// With `numbers_read`, the number of every record read from the page is appended to
// it in text order, those the store held already included: what the page listed.
void ExtractReservations(std::string_view text, ReservationStore& store, ReservationDisplay& tree,
                         std::vector<std::string>* numbers_read = nullptr);

}  // namespace kelvo
