#include "extraction/reservation_parser.h"

#include <charconv>
#include <cstring>
#include <new>
#include <optional>

namespace kelvo {
namespace {

// The end of the list's column header line, its CR included.
constexpr std::string_view kHeader("Heure R\xE9sa \r", 12);
// The first record's number is read one byte into the line after the header: past
// the 12 header bytes, their LF, and a first byte of that line which is never read.
constexpr std::size_t kFirstRecordOffset = 14;
// About the fewest bytes a record of the portal's list takes: its number, title, venue,
// show line with name and prices, and booking line.
constexpr std::size_t kRecordBytes = 96;

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEuroSign = '\x80';

// ASCII only: no byte from 0x80 to 0xFF is a digit, whatever the locale says.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDateChar(char c) { return IsDigit(c) || c == '/'; }
bool IsTimeChar(char c) { return IsDigit(c) || c == ':'; }
bool IsSpace(char c) { return c == ' '; }
// What a decimal reading skips before its number (a CR never lies inside a price text).
bool IsReadingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view field) {
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  while (!field.empty() && field.front() == kLf) field.remove_prefix(1);
  return field;
}

// The first position at or after `p` whose byte is not `keep`, or the end.
template <typename Predicate>
std::size_t SkipForward(std::string_view text, std::size_t p, Predicate keep) {
  while (p < text.size() && keep(text[p])) ++p;
  return p;
}

// Moving back from `p` (exclusive) over `keep` bytes, never below `floor`: the first
// position of the run.
template <typename Predicate>
std::size_t SkipBack(std::string_view text, std::size_t p, std::size_t floor, Predicate keep) {
  while (p > floor && keep(text[p - 1])) --p;
  return p;
}

// The first CR at or after `p`, or the end.
std::size_t LineEnd(std::string_view text, std::size_t p) {
  if (p >= text.size()) return text.size();
  const void* cr = std::memchr(text.data() + p, kCr, text.size() - p);
  return cr == nullptr ? text.size()
                       : static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
}

std::string_view Span(std::string_view text, std::size_t from, std::size_t to) {
  return text.substr(from, to - from);
}

// The value of a decimal number read at `p` as the C library reads one: white space
// skipped, an optional sign, then digits up to the first other byte; 0 without
// digits. It is kept modulo 2^32, the width at which it is printed.
std::uint32_t ReadDecimal(std::string_view text, std::size_t p) {
  p = SkipForward(text, p, IsReadingSpace);
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  std::uint32_t value = 0;
  for (; p < text.size() && IsDigit(text[p]); ++p) {
    value = value * 10u + static_cast<std::uint32_t>(text[p] - '0');
  }
  return negative ? 0u - value : value;
}

// The price as "%u.%2.2u" would print it, read back, for any cents: 15 and 150 make
// 15.150.
double UnitPriceFromText(std::uint32_t euros, std::uint32_t cents) {
  constexpr std::size_t kDigits = 10;  // of a 32-bit unsigned value, at most
  char text[2 * kDigits + 2];
  std::size_t length =
      static_cast<std::size_t>(std::to_chars(text, text + kDigits, euros).ptr - text);
  text[length++] = '.';
  if (cents < 10) text[length++] = '0';
  char* const cents_start = text + length;
  const char* const end = std::to_chars(cents_start, cents_start + kDigits, cents).ptr;
  double value = 0;
  std::from_chars(text, end, value);
  return value;
}

// "%g": six significant digits, no trailing zeros, no point for a whole value.
void AppendGeneral(std::string& out, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  out.append(text, result.ptr);
}

void AppendUnsigned(std::string& out, std::uint32_t value) {
  char text[10];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Calls on_item(quantity, euros, cents) for each 'x' of a price text, left to right.
template <typename OnItem>
void ForEachPriceItem(std::string_view text, OnItem on_item) {
  std::size_t from = 0;
  for (std::size_t x; (x = text.find('x', from)) != std::string_view::npos;) {
    // Quantity: the digit run just before the 'x' (spaces between them skipped).
    const std::size_t quantity_end = SkipBack(text, x, 0, IsSpace);
    std::uint32_t quantity = 0;
    if (quantity_end > 0 && IsDigit(text[quantity_end - 1])) {
      quantity = ReadDecimal(text, SkipBack(text, quantity_end, 0, IsDigit));
    }
    // Euros: read after the spaces that follow the 'x'.
    const std::size_t euros_start = SkipForward(text, x + 1, IsSpace);
    const std::uint32_t euros = ReadDecimal(text, euros_start);
    // Cents: only when the euro sign follows the euro digits directly.
    std::size_t resume = SkipForward(text, euros_start, IsDigit);
    std::uint32_t cents = 0;
    if (resume < text.size() && text[resume] == kEuroSign) cents = ReadDecimal(text, ++resume);
    on_item(quantity, euros, cents);
    from = resume;
  }
}

// Where one record lies in the page; the fields before trimming or copying.
struct RecordSpans {
  std::string_view number;
  std::string_view title;
  std::string_view venue;
  std::string_view show_date;
  std::string_view show_time;
  std::string_view customer_name;
  std::string_view price_text;
  std::string_view booking_date;
  std::string_view booking_time;
  std::size_t next = 0;  // where the next record starts; may lie past the end
};

// Reads the record whose number starts at `start`. nullopt when the text ends before
// the record's booking line has been found.
std::optional<RecordSpans> ScanRecord(std::string_view text, std::size_t start) {
  const std::size_t end = text.size();
  RecordSpans r;

  // Number line: the number, one separator byte, the title. For a number alone on its
  // line the separator is the CR, and the title is the next line (its LF trimmed).
  const std::size_t number_end = SkipForward(text, start, IsDigit);
  if (number_end >= end) return std::nullopt;
  r.number = Span(text, start, number_end);
  const std::size_t title_end = LineEnd(text, number_end + 1);
  if (title_end >= end) return std::nullopt;
  r.title = TrimView(Span(text, number_end + 1, title_end));

  // Venue line: from the CR on, so it starts with an LF that the trimming removes.
  const std::size_t venue_end = LineEnd(text, title_end + 1);
  if (venue_end >= end) return std::nullopt;
  r.venue = TrimView(Span(text, title_end + 1, venue_end));

  // Show line: date, one separator byte, time, one separator byte, name, one separator
  // byte, then the price text from the first digit.
  const std::size_t show_line = venue_end + 2;
  if (show_line >= end) return std::nullopt;
  const std::size_t date_end = SkipForward(text, show_line, IsDateChar);
  if (date_end >= end) return std::nullopt;
  r.show_date = TrimView(Span(text, show_line, date_end));
  const std::size_t time_start = date_end + 1;
  const std::size_t time_end = SkipForward(text, time_start, IsTimeChar);
  if (time_end >= end) return std::nullopt;
  r.show_time = TrimView(Span(text, time_start, time_end));
  // The first digit after the time's separator starts the price text, wherever it is:
  // a show line without a digit lets the name run on over the following lines.
  const std::size_t name_start = time_end + 1;
  const std::size_t price_start = SkipForward(text, name_start, [](char c) { return !IsDigit(c); });
  if (price_start >= end) return std::nullopt;
  // The byte before that digit is a separator. A digit right after the time's
  // separator leaves no room for a name, which is then empty.
  if (price_start > name_start) r.customer_name = Span(text, name_start, price_start - 1);
  const std::size_t price_end = LineEnd(text, price_start);
  if (price_end >= end) return std::nullopt;
  r.price_text = Span(text, price_start, price_end);

  // Booking line: the first following line whose last byte other than a space is a
  // digit. The first candidate starts at the price line's LF, each further one two
  // bytes past the CR that ended the one before.
  std::size_t line = price_end + 1;
  std::size_t line_end = 0;
  std::size_t last = 0;  // one past the digit that ends the booking time
  for (;;) {
    line_end = LineEnd(text, line);
    // The backward scans are bounded by the start of the text only: on a page whose
    // lines end in CR LF they stop at the LF before the line anyway.
    last = SkipBack(text, line_end, 0, IsSpace);
    if (last > 0 && IsDigit(text[last - 1])) break;
    if (line_end >= end) return std::nullopt;
    line = line_end + 2;
    if (line > end) return std::nullopt;
  }
  // The time runs back from that digit over digits and ':' and keeps the spaces after
  // it; the date runs back over the spaces before the time, then digits and '/', and
  // keeps those spaces.
  const std::size_t time_begin = SkipBack(text, last, 0, IsTimeChar);
  r.booking_time = Span(text, time_begin, line_end);
  const std::size_t date_begin =
      SkipBack(text, SkipBack(text, time_begin, 0, IsSpace), 0, IsDateChar);
  r.booking_date = Span(text, date_begin, time_begin);
  r.next = line_end + 2;
  return r;
}

// The record that starts at `start`: nullopt when no record starts there (anything but
// a digit: a letter, a space, a CR, a byte from 0x80 up, the end of the text) or the
// text ends before its booking line. Either ends the page.
std::optional<RecordSpans> ScanRecordAt(std::string_view text, std::size_t start) {
  if (start >= text.size() || !IsDigit(text[start])) return std::nullopt;
  return ScanRecord(text, start);
}

// Fills `record` from the spans, reusing the room its texts already have.
void FillRecord(const RecordSpans& spans, ReservationRecord& record) {
  record.reservationNumber.assign(spans.number);
  record.venue.assign(spans.venue);
  record.showTitle.assign(spans.title);
  record.showDate.assign(spans.show_date);
  record.showTime.assign(spans.show_time);
  record.customerName.assign(spans.customer_name);
  ReadPriceLists(spans.price_text, record.quantities, record.unitPrices);
  record.bookingDate.assign(spans.booking_date);
  record.bookingTime.assign(spans.booking_time);
}

}  // namespace

std::string TrimField(std::string_view field) { return std::string(TrimView(field)); }

double UnitPrice(std::uint32_t euros, std::uint32_t cents) {
  // Two-digit cents: the text is exactly (euros * 100 + cents) / 100, both whole numbers
  // held exactly in a double, and a division rounds as the reading of the text does.
  if (cents < 100) return static_cast<double>(std::uint64_t{euros} * 100 + cents) / 100.0;
  return UnitPriceFromText(euros, cents);
}

void AppendUnitPriceText(std::string& out, std::uint32_t euros, std::uint32_t cents) {
  // Below 10000 with two-digit cents the price has at most six significant digits, so
  // "%g" writes it as it is, trailing zeros and a bare point dropped.
  if (euros < 10000 && cents < 100) {
    AppendUnsigned(out, euros);
    if (cents != 0) {
      out.push_back('.');
      out.push_back(static_cast<char>('0' + cents / 10));
      if (cents % 10 != 0) out.push_back(static_cast<char>('0' + cents % 10));
    }
    return;
  }
  AppendGeneral(out, UnitPrice(euros, cents));
}

std::vector<PriceItem> ReadPriceItems(std::string_view text) {
  std::vector<PriceItem> items;
  ForEachPriceItem(text, [&](std::uint32_t quantity, std::uint32_t euros, std::uint32_t cents) {
    items.push_back({quantity, UnitPrice(euros, cents)});
  });
  return items;
}

void ReadPriceLists(std::string_view price_text, std::string& quantities,
                    std::string& unit_prices) {
  quantities.clear();
  unit_prices.clear();
  ForEachPriceItem(price_text,
                   [&](std::uint32_t quantity, std::uint32_t euros, std::uint32_t cents) {
                     if (!quantities.empty()) {
                       quantities.push_back(';');
                       unit_prices.push_back(';');
                     }
                     AppendUnsigned(quantities, quantity);
                     AppendUnitPriceText(unit_prices, euros, cents);
                   });
}

std::string JoinQuantities(const std::vector<PriceItem>& items) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(';');
    AppendUnsigned(out, items[k].quantity);
  }
  return out;
}

std::string JoinUnitPrices(const std::vector<PriceItem>& items) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(';');
    AppendGeneral(out, items[k].unitPrice);
  }
  return out;
}

void ExtractReservations(std::string_view text, ReservationStore& store, ReservationDisplay& tree,
                         std::vector<std::string>* numbers_read) {
  text = text.substr(0, text.find('\0'));
  const std::size_t header = text.find(kHeader);
  if (header == std::string_view::npos) return;
  std::size_t cursor = header + kFirstRecordOffset;
  // The store's buffers are sized once from the page: its texts are cut from what is
  // left of the page, and a record rarely takes less than kRecordBytes of it. Grown a
  // record at a time instead, they would be copied over and over, and each copy of a
  // large one may take fresh pages from the system.
  if (cursor < text.size()) {
    const std::size_t rest = text.size() - cursor;
    store.ReserveRoom(rest, rest / kRecordBytes + 1);
  }
  ReservationRecord record;  // one for the page, so that its texts keep their room
  // Each record is scanned one ahead of its storing, so that the look-up of its number
  // in the store's index is fetched from memory while the record before it is stored:
  // on a long page that look-up would otherwise wait on memory for every record.
  std::optional<RecordSpans> spans = ScanRecordAt(text, cursor);
  while (spans) {
    std::optional<RecordSpans> next = ScanRecordAt(text, spans->next);
    if (next) store.PrefetchNumber(next->number);
    const RecordSpans current = *spans;
    spans = std::move(next);
    if (numbers_read != nullptr) numbers_read->emplace_back(current.number);
    if (store.ContainsReservationNumber(current.number)) continue;
    try {
      FillRecord(current, record);
    } catch (const std::bad_alloc&) {
      continue;  // no memory for this record's texts: it is dropped and the page goes on
    }
    if (store.AppendReservation(record)) tree.AddReservationToTree(record);
  }
}

}  // namespace kelvo
