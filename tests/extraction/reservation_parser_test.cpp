#include "extraction/reservation_parser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extraction/memory_tree_control.h"
#include "tests/extraction/generated_page.h"
#include "tests/extraction/record_printer.h"
#include "tests/extraction/tree_dump.h"

namespace kelvo {
namespace {

// Lines joined with CR LF, each one ending with it, as the clipboard gives a page.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) text.append(line).append("\r\n");
  return text;
}

const std::string kHeader = Lines({"N\xB0\tSpectacle\tSalle\tHeure R\xE9sa "});
// A first record: the byte before its number is never read.
const std::string kFirstRecord =
    Lines({"\t48212 Autre spectacle", "Orvane", "19/03/2010 21:00 MARTIN Paul 1 x 22\x80",
           "Date : 11/03/2010 09:05"});
const std::string kExample = Lines({"48213 Exemple de spectacle  ", "Orvane",
                                    "20/03/2010 20:30 DUPONT Claire 2 x 18\x80"
                                    "50 1 x 12\x80",
                                    "Paiement en ligne", "Date : 12/03/2010 14:25"});

ReservationRecord ExampleRecord() {
  return {"48213", "Orvane",  "Exemple de spectacle", "20/03/2010", "20:30", "DUPONT Claire",
          "2;1",   "18.5;12", "12/03/2010 ",          "14:25"};
}

struct Parsed {
  ReservationStore store;
  MemoryTreeControl control;
  ReservationTree tree{control};

  void Parse(std::string_view text) { ExtractReservations(text, store, tree); }
  std::vector<std::string> Numbers() const {
    std::vector<std::string> numbers;
    for (std::size_t row = 0; row < store.ReservationCount(); ++row) {
      numbers.emplace_back(store.At(ReservationColumn::kReservationNumber, row));
    }
    return numbers;
  }
};

TEST(TrimField, RemovesTrailingSpacesThenLeadingLineFeeds) {
  const struct {
    std::string_view field, trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\n\n", ""},
      {"\nOrvane", "Orvane"},
      {"Exemple  ", "Exemple"},
      {"\n  Titre  ", "  Titre"},     // leading spaces stay
      {"\n \n", " \n"},               // a trailing LF stops the first loop
      {"\n   ", ""},                  // spaces first, then the LF they hid
      {" \nTitre", " \nTitre"},       // only LFs at the very start go
      {"Titre\t ", "Titre\t"},        // a tab is no space
      {"Titre\r ", "Titre\r"},        //
      {"Titre\xA0", "Titre\xA0"},     // nor is a no-break space
      {"\n\nTitre \n ", "Titre \n"},  // the first loop does not run again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimField(c.field), c.trimmed) << '"' << c.field << '"';
  }
}

std::string ItemsText(const std::vector<PriceItem>& items) {
  return JoinQuantities(items) + " | " + JoinUnitPrices(items);
}

TEST(PriceItems, ReadsTheTableOfPriceTexts) {
  const struct {
    std::string_view text;
    std::vector<PriceItem> items;
  } cases[] = {
      // The euro sign is the byte 0x80.
      {"2 x 15\x80"
       "50",
       {{2, 15.5}}},
      {"3x8\x80"
       "5",
       {{3, 8.05}}},
      {"2 x 15,50 \x80", {{2, 15}}},  // a comma is no decimal point
      {"2 x 15 \x80"
       "50",
       {{2, 15}}},                     // the euro sign must follow the digits
      {"1 x 20\x80 50", {{1, 20.5}}},  // the cents reading skips spaces
      {"2 x 18\x80"
       "50 1 x 12\x80",
       {{2, 18.5}, {1, 12}}},
      {"1 x 15\x80"
       "150",
       {{1, 15.15}}},  // "%u.%2.2u" of 15 and 150
      {"1 x 20\x80 \t 7", {{1, 20.07}}},
      {"x 12\x80", {{0, 12}}},  // no digit before the 'x'
      {"2 x", {{2, 0}}},        // no digit after it
      {"2 x \x80"
       "50",
       {{2, 0.5}}},        // no euro digits: the sign follows at once
      {"12 X 5\x80", {}},  // upper case is no item
      {"0 \x80 offert", {}},
      {"2 x 10\x80 taxe 1 x 5\x80", {{2, 10}, {0, 0}, {1, 5}}},  // an 'x' inside a word
      {"2 xx 5\x80", {{2, 0}, {0, 5}}},
      {"2 x\t15\x80"
       "50",
       {{2, 15}}},  // the tab is skipped by the number reading only
      {"2 x +5\x80"
       "50",
       {{2, 5}}},
      {"2 x -5\x80", {{2, 4294967291.0}}},  // printed as an unsigned 32-bit value
      {"10   x 3\x80", {{10, 3}}},
      {"\xB2 x 3\x80", {{0, 3}}},        // '\xB2' (superscript two) is no digit
      {"4294967296 x 1\x80", {{0, 1}}},  // kept modulo 2^32
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadPriceItems(c.text), c.items) << c.text;
  }
}

TEST(PriceItems, JoinedListsUseSemicolonsAndTheGeneralFormat) {
  EXPECT_EQ(ItemsText({}), " | ");
  EXPECT_EQ(ItemsText({{2, 18.5}, {1, 12}}), "2;1 | 18.5;12");
  const struct {
    double price;
    std::string_view text;
  } cases[] = {{18.5, "18.5"},
               {12, "12"},
               {8.05, "8.05"},
               {15.15, "15.15"},
               {0, "0"},
               {0.5, "0.5"},
               {1e6, "1e+06"},
               {123456.7, "123457"},
               {99999.99, "100000"},
               {1234567, "1.23457e+06"},
               {4294967295.99, "4.29497e+09"}};
  for (const auto& c : cases) {
    EXPECT_EQ(JoinUnitPrices({{0, c.price}}), c.text) << c.price;
  }
  EXPECT_EQ(JoinQuantities({{4294967295u, 0}, {0, 0}}), "4294967295;0");
}

// The price reading as a C program does it: atoi over the NUL-terminated price text,
// sprintf "%u.%2.2u", atof and "%g", in the "C" locale that a test process starts in.
std::string ReferencePriceLists(const std::string& price_text) {
  const char* const begin = price_text.c_str();
  const char* const end = begin + price_text.size();
  std::string quantities, prices;
  const char* separator = "";
  for (const char* from = begin;;) {
    const auto* x =
        static_cast<const char*>(std::memchr(from, 'x', static_cast<std::size_t>(end - from)));
    if (x == nullptr) break;
    const char* q = x;
    while (q > begin && q[-1] == ' ') --q;
    unsigned quantity = 0;
    if (q > begin && q[-1] >= '0' && q[-1] <= '9') {
      while (q > begin && q[-1] >= '0' && q[-1] <= '9') --q;
      quantity = static_cast<unsigned>(std::atoi(q));
    }
    const char* v = x + 1;
    while (*v == ' ') ++v;
    const auto euros = static_cast<unsigned>(std::atoi(v));
    const char* after = v;
    while (*after >= '0' && *after <= '9') ++after;
    unsigned cents = 0;
    if (*after == '\x80') cents = static_cast<unsigned>(std::atoi(++after));
    char price[64];
    std::snprintf(price, sizeof price, "%u.%2.2u", euros, cents);
    char item[128];
    std::snprintf(item, sizeof item, "%s%u", separator, quantity);
    quantities += item;
    std::snprintf(item, sizeof item, "%s%g", separator, std::atof(price));
    prices += item;
    separator = ";";
    from = after;
  }
  return quantities + " | " + prices;
}

TEST(PriceItems, AgreeWithTheCLibraryReadingOnRandomTexts) {
  // Short texts, so that no number overflows the C library's int.
  static constexpr std::string_view kAlphabet = "0123456789  xxxX\x80\x80,+-\ta\xB9";
  std::mt19937 random(20100320);
  std::uniform_int_distribution<std::size_t> length(0, 9);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int k = 0; k < 20000; ++k) {
    std::string text(length(random), ' ');
    for (char& c : text) c = kAlphabet[pick(random)];
    const std::string expected = ReferencePriceLists(text);
    ASSERT_EQ(ItemsText(ReadPriceItems(text)), expected) << '"' << text << '"';
    std::string quantities = "stale", unit_prices = "stale";
    ReadPriceLists(text, quantities, unit_prices);
    ASSERT_EQ(quantities + " | " + unit_prices, expected) << '"' << text << '"';
  }
}

TEST(PriceItems, UnitPricesAgreeWithTheCLibraryOverAGrid) {
  // Euros on both sides of the six significant digits of "%g" and the largest ones;
  // every two-digit cents value and some longer ones.
  std::vector<std::uint32_t> euros_values = {99999, 100000, 123456, 999999, 4294967295u};
  for (std::uint32_t e = 0; e < 1100; ++e) euros_values.push_back(e);
  for (std::uint32_t e = 9900; e < 10100; ++e) euros_values.push_back(e);
  std::vector<std::uint32_t> cents_values = {100, 150, 999, 4294967295u};
  for (std::uint32_t c = 0; c < 100; ++c) cents_values.push_back(c);
  for (const std::uint32_t euros : euros_values) {
    for (const std::uint32_t cents : cents_values) {
      char text[64];
      std::snprintf(text, sizeof text, "%u.%2.2u", euros, cents);
      const double expected = std::atof(text);
      char general[64];
      std::snprintf(general, sizeof general, "%g", expected);
      std::string written;
      AppendUnitPriceText(written, euros, cents);
      ASSERT_EQ(UnitPrice(euros, cents), expected) << text;
      ASSERT_EQ(written, general) << text;
    }
  }
}

TEST(PriceItems, IgnoreTheLocale) {
  // A box office runs in French, where the decimal point of the C library is a comma.
  const char* french = std::setlocale(LC_ALL, "fr_FR.UTF-8");
  if (french == nullptr) GTEST_SKIP() << "locale fr_FR.UTF-8 not installed";
  const auto items = ReadPriceItems(
      "2 x 18\x80"
      "50");
  const std::string joined = JoinUnitPrices(items);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(items, (std::vector<PriceItem>{{2, 18.5}}));
  EXPECT_EQ(joined, "18.5");
}

TEST(ExtractReservations, WorkedExample) {
  Parsed p;
  p.Parse(kHeader + kFirstRecord + kExample);
  ASSERT_EQ(p.store.ReservationCount(), 2u);
  EXPECT_EQ(p.store.Row(1), ExampleRecord());
  EXPECT_EQ(DumpTree(p.control),
            "Orvane\n"
            "  19/03/2010\n"
            "    Autre spectacle\n"
            "      21:00\n"
            "        MARTIN Paul\n"
            "          1x22(11/03/2010  09:05)\n"
            "  20/03/2010\n"
            "    Exemple de spectacle\n"
            "      20:30\n"
            "        DUPONT Claire\n"
            "          2;1x18.5;12(12/03/2010  14:25)\n");
}

TEST(ExtractReservations, NumbersKnownFromAnEarlierPageAreSkipped) {
  Parsed p;
  p.Parse(kHeader + kFirstRecord);
  const std::string next_page =
      kHeader + "\t" + kExample +
      Lines({"48212 Autre spectacle", "Orvane", "19/03/2010 21:00 MARTIN Paul 1 x 99\x80",
             "Date : 11/03/2010 09:05"}) +
      Lines({"48214 Dernier", "Orvane", "20/03/2010 20:30 BLANC Rose 1 x 30\x80",
             "01/03/2010 08:00"});
  p.Parse(next_page);
  EXPECT_EQ(p.Numbers(), (std::vector<std::string>{"48212", "48213", "48214"}));
  EXPECT_EQ(p.store.At(ReservationColumn::kUnitPrices, 0), "22");  // the first one stays
  EXPECT_EQ(p.control.RepaintCount(), 3u);
}

TEST(ExtractReservations, ALongPageYieldsEveryRecordInOrder) {
  const GeneratedPage page = GeneratePage(5000);
  // The records a second time, right after the first ones: all of them duplicates.
  const std::string_view text = page.text;
  const std::string_view records = text.substr(text.find("Heure R\xE9sa \r") + 14);
  const std::string_view last_line = "Page 1\r\n";
  ASSERT_TRUE(text.ends_with(last_line));
  Parsed p;
  p.Parse(std::string(text.substr(0, text.size() - last_line.size())).append(records));
  ASSERT_EQ(p.store.ReservationCount(), page.records.size());
  for (std::size_t row = 0; row < page.records.size(); ++row) {
    ASSERT_EQ(p.store.Row(row), page.records[row]) << row;
  }
  EXPECT_EQ(p.control.RepaintCount(), page.records.size());
}

TEST(ExtractReservations, NoHeaderOrNothingAfterItAddsNothing) {
  for (const std::string& text :
       {std::string(), kFirstRecord + kExample, std::string("Heure R\xE9sa \r"),
        std::string("Heure R\xE9sa \r\n"), std::string("Heure R\xE9sa \r\n\t"),
        std::string("Heure R\xE9sa \r\n\t4"), std::string("Heure R\xE9sa \r\n\t48213 ")}) {
    Parsed p;
    p.Parse(text);
    EXPECT_EQ(p.store.ReservationCount(), 0u) << text;
    EXPECT_EQ(p.control.ItemCount(), 0u);
  }
}

TEST(ExtractReservations, ANulByteEndsTheText) {
  std::string cut = kHeader + kFirstRecord + kExample;
  cut[cut.find("Paiement")] = '\0';  // inside the second record, before its booking line
  Parsed p;
  p.Parse(cut);
  EXPECT_EQ(p.Numbers(), std::vector<std::string>{"48212"});
}

TEST(ExtractReservations, ABookingLineThatEndsTheTextCompletesItsRecord) {
  const std::string whole = kHeader + kFirstRecord + kExample;
  for (const std::string_view ending : {"", "\r", "   "}) {
    Parsed p;
    p.Parse(whole.substr(0, whole.size() - 2) + std::string(ending));
    ASSERT_EQ(p.store.ReservationCount(), 2u) << '"' << ending << '"';
    EXPECT_EQ(p.store.At(ReservationColumn::kBookingTime, 1),
              ending == "   " ? "14:25   " : "14:25");
  }
}

// A line is taken two bytes after the CR that ends the one before, whatever the byte
// after the CR holds; the scans back from the end of a candidate line are not held to
// where that line starts. With a bare CR before the booking line, its first digit is
// the byte the line skips, and it still belongs to the booking date.
TEST(ExtractReservations, BookingScansRunBackPastTheSkippedByte) {
  const std::string page = kHeader + Lines({"\t7 Titre", "Orvane", "20/03/2010 20:30 NOM 1 x 5\x80"}) +
                           "Paiement\r12/03/2010 14:25\r\n";
  Parsed p;
  p.Parse(page);
  ASSERT_EQ(p.store.ReservationCount(), 1u);
  EXPECT_EQ(p.store.At(ReservationColumn::kBookingDate, 0), "12/03/2010 ");
  EXPECT_EQ(p.store.At(ReservationColumn::kBookingTime, 0), "14:25");
}

// Every cut of a page keeps the records whose booking line lies before the cut, unchanged.
// The record being cut is dropped, unless the cut leaves a line ending in a digit after
// its price line: that line is then its booking line, which changes only the booking
// fields.
TEST(ExtractReservations, EveryPrefixOfAPageIsReadSafely) {
  const std::string whole = kHeader + kFirstRecord + kExample + Lines({"Fin"});
  const std::size_t price_line_ends[] = {whole.find("22\x80\r") + 3, whole.find("12\x80\r") + 3};
  const std::size_t booking_line_ends[] = {whole.find("09:05\r") + 5, whole.find("14:25\r") + 5};
  Parsed full;
  full.Parse(whole);
  ASSERT_EQ(full.store.ReservationCount(), 2u);
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    // A copy of its own, so that the address sanitizer sees any read past the cut.
    const std::unique_ptr<char[]> copy(new char[length]);
    std::memcpy(copy.get(), whole.data(), length);
    Parsed p;
    p.Parse(std::string_view(copy.get(), length));
    SCOPED_TRACE("length " + std::to_string(length));
    std::size_t complete = 0;
    for (const std::size_t end : booking_line_ends) complete += end <= length ? 1 : 0;
    const std::string_view kept = std::string_view(whole).substr(0, length);
    const std::size_t last = kept.find_last_not_of(' ');
    const bool cut_after_a_digit = complete < 2 && length > price_line_ends[complete] &&
                                   last != std::string_view::npos && kept[last] >= '0' &&
                                   kept[last] <= '9';
    const std::size_t count = p.store.ReservationCount();
    ASSERT_EQ(count, complete + (cut_after_a_digit ? 1 : 0));
    for (std::size_t row = 0; row < complete; ++row)
      EXPECT_EQ(p.store.Row(row), full.store.Row(row));
    if (count > complete) {
      ReservationRecord cut = p.store.Row(count - 1);
      cut.bookingDate = full.store.Row(count - 1).bookingDate;
      cut.bookingTime = full.store.Row(count - 1).bookingTime;
      EXPECT_EQ(cut, full.store.Row(count - 1));
    }
    EXPECT_EQ(p.control.RepaintCount(), count);
  }
}

}  // namespace
}  // namespace kelvo
