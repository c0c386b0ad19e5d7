#include "boxoffice/transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/portal_text.h"
#include "boxoffice/date_value.h"
#include "boxoffice/leading_number.h"

namespace kelvo {
namespace {

// The messages, in Windows-1252 (0xE0 a grave, 0xE8 e grave, 0xE9 e acute).
constexpr std::string_view kNoDatabaseName =
    "erreur : pas de nom de base de donn\xE9"
    "es";
constexpr std::string_view kNoVenueName = "erreur : pas de nom de salle";
constexpr std::string_view kOpenFailed =
    "erreur : impossible d'ouvrir la base de donn\xE9"
    "es locale (%s) : %s";
constexpr std::string_view kReadFailed =
    "erreur : impossible de lire la base de donn\xE9"
    "es (%s) : %s";
constexpr std::string_view kCloseFailed =
    "erreur : impossible de fermer la base de donn\xE9"
    "es locale (%s) : %s";
constexpr std::string_view kNoShow =
    "le spectacle (%s) n'existe pas dans le logiciel de billeterie";
constexpr std::string_view kNoPerformance =
    "le spectacle (%s) n'existe pas le %s \xE0 %s dans le logiciel de billeterie";
constexpr std::string_view kNoPrice =
    "le spectacle (%s) du %s \xE0 %s ne poss\xE8"
    "de pas le tarif (%s) dans le logiciel de billeterie";
constexpr std::string_view kNoTariff =
    "le spectacle (%s) du %s \xE0 %s : la r\xE9"
    "servation %s n'indique aucun tarif, elle n'est pas transf\xE9"
    "r\xE9"
    "e";
constexpr std::string_view kDone = "fait";
constexpr std::string_view kOtherCopyImporting =
    "transfert remis au cycle suivant : une autre copie du programme importe d\xE9j\xE0 "
    "les r\xE9servations de cette salle dans cette base";
constexpr std::string_view kInterrupted =
    "transfert interrompu par l'arr\xEAt du programme, la suite au prochain d\xE9marrage";
// Why an insert is undone when the new row would escape the duplicate test (a trigger,
// a view that hides it).
constexpr std::string_view kRowNotFoundAgain =
    "la r\xE9"
    "servation ajout\xE9"
    "e ne serait pas retrouv\xE9"
    "e au prochain transfert "
    "(reserve.deleted ne vaut pas 0 pour la nouvelle ligne)";
constexpr std::string_view kDirtyNotANumber = "show.dirty n'est pas un nombre";

// The portal writes its dates day/month/year, whatever the locale of the machine that
// reads them (a service often runs in C.UTF-8, whose order is month/day/year).
constexpr DateOrder kPortalDateOrder = DateOrder::kDayMonthYear;

constexpr std::size_t kErrorTextCapacity = 1023;
constexpr int kPriceSlots = 14;

// Replaces each "%s" of `pattern`, in order, by the next argument.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The failure's text as the error line carries it. The engine's text may quote what
// it refused, a text of the portal among others: its control bytes are written as a
// portal text's are, so that nothing in it ends the line or drives a terminal. Then at
// most 1023 characters, an escape never cut.
std::string ErrorText(const std::exception& error) {
  std::string text;
  for (const char c : std::string_view(error.what())) {
    const std::string piece = PortalText(std::string_view(&c, 1));
    if (text.size() + piece.size() > kErrorTextCapacity) break;
    text += piece;
  }
  return text;
}

// Day, month, year of "dd/mm/yyyy" or hour, minute, second of "hh:mm[:ss]": each
// the leading integer after the previous separator; 0 when that separator is
// missing or is the first character of what is left.
std::array<int, 3> SplitFields(std::string_view text, char separator) {
  std::array<int, 3> fields{};
  fields[0] = LeadingInteger(text);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos || at == 0) break;
    text.remove_prefix(at + 1);
    fields[i] = LeadingInteger(text);
  }
  return fields;
}

std::vector<std::string_view> SplitItems(std::string_view text) {
  std::vector<std::string_view> items;
  for (std::size_t at; (at = text.find(';')) != std::string_view::npos;) {
    items.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  items.push_back(text);
  return items;
}

// One price item of a reservation that books seats.
struct SeatItem {
  double unit_price;
  std::int32_t seats;
};

// The price items that book seats, in text order. An item of no seat (a stray "x" in
// the price text reads as 0 x 0) takes no part in the matching: it never refuses a
// reservation, nor needs a slot at 0.
std::vector<SeatItem> SeatItems(std::string_view unit_prices, std::string_view quantities) {
  const auto prices = SplitItems(unit_prices);
  const auto counts = SplitItems(quantities);
  std::vector<SeatItem> items;
  for (std::size_t item = 0; item < prices.size() && item < counts.size(); ++item) {
    const std::int32_t seats = LeadingInteger(counts[item]);
    if (seats > 0) items.push_back({LeadingNumber(prices[item]), seats});
  }
  return items;
}

std::string PriceColumn(int slot) { return "price" + std::to_string(slot); }
std::string SeatColumn(int slot) { return "numberprice" + std::to_string(slot); }

// A price column in currency units: its low 32 bits as a signed count of
// ten-thousandths. nullopt for a value that is no amount (null or text).
std::optional<double> SlotAmount(const FieldValue& price) {
  if (price.kind != FieldValue::Kind::kCurrency && !price.IsWholeNumber()) return std::nullopt;
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(price.integer));
  return static_cast<double>(low) / 10000.0;
}

// `dirty` plus one, wrapping within 16 bits, of the kind it was read with. A null
// counter counts as 0, so the box-office program still sees a change.
FieldValue NextDirty(FieldValue dirty) {
  if (dirty.IsNull()) return FieldValue::Int16(1);
  if (!dirty.IsWholeNumber()) throw DatabaseError(std::string(kDirtyNotANumber));
  const auto next = static_cast<std::uint16_t>(static_cast<std::uint16_t>(dirty.integer) + 1);
  dirty.integer = static_cast<std::int16_t>(next);
  return dirty;
}

Criteria LiveRowsWith(std::string column, std::string value) {
  return {{std::move(column), FieldValue::Text(std::move(value))},
          {"deleted", FieldValue::Int32(0)}};
}

const std::vector<std::string>& ShowColumns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> c = {"showid", "title", "date", "dirty", "deleted"};
    for (int slot = 1; slot <= kPriceSlots; ++slot) c.push_back(PriceColumn(slot));
    return c;
  }();
  return columns;
}
const std::vector<std::string>& ReserveColumns() {
  static const std::vector<std::string> columns = {"firstname"};
  return columns;
}

constexpr std::string_view kMarkerStart = "KV (";

// The portal marker of a reservation, which its `reserve` row holds in `firstname`.
std::string MarkerOf(const ReservationStore& store, std::size_t row) {
  return std::string(kMarkerStart) +
         std::string(store.At(ReservationColumn::kReservationNumber, row)) + ")";
}

// Every look-up of `reserve` asks for a live row holding the marker of a reservation
// of the store: the record set keeps only such rows (the box office's own never hold
// a marker), so that a table of years of reservations is read and held in the
// measure of the store, not of the table.
SearchScope ReserveScope(const ReservationStore& store) {
  SearchScope scope{{{"deleted", FieldValue::Int32(0)}}, "firstname", std::string(kMarkerStart)};
  scope.one_of_column = "firstname";
  const std::size_t count = store.ReservationCount();
  scope.one_of.reserve(count);
  for (std::size_t row = 0; row < count; ++row) scope.one_of.push_back(MarkerOf(store, row));
  std::sort(scope.one_of.begin(), scope.one_of.end());
  scope.one_of.erase(std::unique(scope.one_of.begin(), scope.one_of.end()), scope.one_of.end());
  return scope;
}

void RollbackQuietly(Database& database) {
  try {
    database.Rollback();
  } catch (const std::exception&) {
    // Closing the file undoes the transaction all the same.
  }
}

// The work on the two open record sets, one reservation at a time.
class TransferRun {
 public:
  TransferRun(LogTarget& log, const ReservationStore& store, Database& database, Recordset& shows,
              Recordset& reserves, std::string venue, DateValue now, TransferCounts& counts,
              const std::function<void(const TransferCounts&)>& on_row_written)
      : log_(log),
        store_(store),
        database_(database),
        shows_(shows),
        reserves_(reserves),
        venue_(std::move(venue)),
        now_(now),
        counts_(counts),
        on_row_written_(on_row_written) {}

  void Transfer(std::size_t row) {
    const std::string_view venue = store_.At(ReservationColumn::kVenue, row);
    const std::string_view title = store_.At(ReservationColumn::kShowTitle, row);
    const std::string_view show_date = store_.At(ReservationColumn::kShowDate, row);
    const std::string_view show_time = store_.At(ReservationColumn::kShowTime, row);

    const auto [day, month, year] = SplitFields(show_date, '/');
    auto [hour, minute, second] = SplitFields(show_time, ':');
    // The portal sells the 21:00 performances as 19:45, the time the doors open.
    if (hour == 19 && minute == 45) hour = 21, minute = 0;
    const DateValue performance = DateValue::FromFields(year, month, day, hour, minute, second);
    if (IsBefore(performance, now_)) return;
    if (venue != venue_) return;

    if (!FindPerformance(title, show_date, show_time, performance)) return;
    const std::string_view number = store_.At(ReservationColumn::kReservationNumber, row);
    const std::string_view unit_prices = store_.At(ReservationColumn::kUnitPrices, row);
    const std::string_view quantities = store_.At(ReservationColumn::kQuantities, row);
    const auto items = SeatItems(unit_prices, quantities);
    // A page that gives no seat count (no "x", or only "0 x") would otherwise make a row
    // of zero seats whose marker then blocks the real reservation for good.
    if (items.empty()) {
      Mismatch(Format(kNoTariff, {PortalText(title), PortalText(show_date), PortalText(show_time),
                                  PortalText(number)}));
      return;
    }
    const auto seats = SeatsBySlot(items);
    if (!seats) {
      Mismatch(Format(kNoPrice, {PortalText(title), PortalText(show_date), PortalText(show_time),
                                 PortalText(unit_prices)}));
      return;
    }

    const std::string marker = MarkerOf(store_, row);
    reserves_.FindFirst(LiveRowsWith("firstname", marker));
    if (!reserves_.NoMatch()) return;  // stored by an earlier run

    const std::string customer(store_.At(ReservationColumn::kCustomerName, row));
    const std::string booked_at = std::string(store_.At(ReservationColumn::kBookingDate, row)) +
                                  " " +
                                  std::string(store_.At(ReservationColumn::kBookingTime, row));
    Insert(marker, customer, *seats, DateValue::ParseLocal(booked_at, kPortalDateOrder));
  }

 private:
  using Seats = std::array<std::int32_t, kPriceSlots>;

  // Makes the performance the current row of `shows_`: the first live row, in
  // record-set order, with that title and exactly that date and time.
  bool FindPerformance(std::string_view title, std::string_view show_date,
                       std::string_view show_time, const DateValue& performance) {
    const Criteria criteria = LiveRowsWith("title", std::string(title));
    shows_.FindFirst(criteria);
    if (shows_.NoMatch()) {
      Mismatch(Format(kNoShow, {PortalText(title)}));
      return false;
    }
    while (!Equals(DateValue::FromVariant(shows_.GetField("date")), performance)) {
      shows_.FindNext(criteria);
      if (shows_.NoMatch()) {
        Mismatch(Format(kNoPerformance,
                        {PortalText(title), PortalText(show_date), PortalText(show_time)}));
        return false;
      }
    }
    return true;
  }

  void Mismatch(const std::string& line) {
    log_.LogError(line);
    ++counts_.mismatches;
  }

  // The seats of every item in the first slot of the performance whose amount equals
  // the item's unit price; items sharing a slot add up. nullopt when some item's price
  // has no slot.
  std::optional<Seats> SeatsBySlot(const std::vector<SeatItem>& items) {
    std::array<std::optional<double>, kPriceSlots> amounts;
    for (int slot = 1; slot <= kPriceSlots; ++slot) {
      amounts[slot - 1] = SlotAmount(shows_.GetField(PriceColumn(slot)));
    }
    std::array<std::int64_t, kPriceSlots> sums{};
    for (const SeatItem& item : items) {
      int slot = 0;
      while (slot < kPriceSlots && amounts[slot] != item.unit_price) ++slot;
      if (slot == kPriceSlots) return std::nullopt;
      sums[slot] += item.seats;
    }
    Seats seats{};
    for (int slot = 0; slot < kPriceSlots; ++slot) {
      seats[slot] = static_cast<std::int32_t>(
          std::min<std::int64_t>(sums[slot], std::numeric_limits<std::int32_t>::max()));
    }
    return seats;
  }

  // The new row and the performance's `dirty` increment land together or not at
  // all: a reservation the box-office program would not see as a change is worse
  // than one imported at the next run.
  void Insert(const std::string& marker, const std::string& customer, const Seats& seats,
              const DateValue& booked_at) {
    const FieldValue show_id = shows_.GetField("showid");
    database_.BeginTrans();
    try {
      reserves_.AddNew();
      reserves_.SetField("firstname", FieldValue::Text(marker));
      reserves_.SetField("lastname", FieldValue::Text(customer));
      reserves_.SetField("showid", show_id);
      for (int slot = 1; slot <= kPriceSlots; ++slot) {
        reserves_.SetField(SeatColumn(slot), FieldValue::Int32(seats[slot - 1]));
      }
      reserves_.SetField("date", ToVariant(booked_at));
      // A live row, whatever the column's default: a row the duplicate test cannot
      // see would be inserted again at every run.
      reserves_.SetField("deleted", FieldValue::Int32(0));
      reserves_.Update();
      // Something of the database's own (a trigger, a view) may still hide it.
      reserves_.FindFirst(LiveRowsWith("firstname", marker));
      if (reserves_.NoMatch()) throw DatabaseError(std::string(kRowNotFoundAgain));

      shows_.Edit();  // reads the row afresh, under the write lock
      shows_.SetField("dirty", NextDirty(shows_.GetField("dirty")));
      shows_.Update();
      database_.CommitTrans();
      ++counts_.rows_written;
    } catch (...) {
      RollbackQuietly(database_);
      throw;
    }
    if (on_row_written_) on_row_written_(counts_);
  }

  LogTarget& log_;
  const ReservationStore& store_;
  Database& database_;
  Recordset& shows_;
  Recordset& reserves_;
  const std::string venue_;
  const DateValue now_;
  TransferCounts& counts_;
  const std::function<void(const TransferCounts&)>& on_row_written_;
};

}  // namespace

TransferSettings ReadTransferSettings(const Settings& settings) {
  TransferSettings read;
  read.path = settings.ReadSetting(kSettingDatabasePath, kDefaultDatabasePath);
  read.venue = settings.ReadSetting(kSettingVenue, kDefaultVenue);
  read.password = settings.LookupSetting(kSettingDatabasePassword);
  return read;
}

TransferResult TransferReservations(LogTarget& log, TransferSettings settings,
                                    const ReservationStore& store, DatabaseOpener& opener,
                                    const LocalClock& clock, const TransferControl& control) {
  TransferCounts unused;
  TransferCounts& counts = control.counts != nullptr ? *control.counts : unused;
  counts = {};
  counts.reservations = store.ReservationCount();
  const std::string& path = settings.path;
  const std::string& venue = settings.venue;
  if (path.empty()) {
    WipeSecret(settings.password);
    log.LogError(kNoDatabaseName);
    return TransferResult::kNoSetting;
  }
  if (venue.empty()) {
    WipeSecret(settings.password);
    log.LogError(kNoVenueName);
    return TransferResult::kNoSetting;
  }

  const auto interrupted = [&control] {
    return control.interruption != nullptr && control.interruption->Requested();
  };
  // The messages show the path as the engine allows: never a password.
  const std::string shown = opener.ShownPath(path);
  std::unique_ptr<Database> database;
  try {
    database = opener.OpenDatabase(path, settings.password, control.interruption);
  } catch (const std::exception& error) {
    WipeSecret(settings.password);
    // An open whose wait the program's end broke (a lock of the file, a server that
    // has not answered yet) has not failed: the next start opens again.
    if (interrupted()) {
      log.LogActivity(kInterrupted);
      return TransferResult::kInterrupted;
    }
    log.LogError(Format(kOpenFailed, {shown, ErrorText(error)}));
    return TransferResult::kOpenFailed;
  }
  WipeSecret(settings.password);
  bool stopped = false;
  try {
    // The venue's writers take turns: what this run reads of `reserve` below holds
    // until it is done, whatever another copy of the program imports meanwhile.
    if (!database->LockWriters(venue)) {
      database->Close();
      log.LogActivity(kOtherCopyImporting);
      return TransferResult::kOtherCopyImporting;
    }
    const std::unique_ptr<Recordset> shows = database->OpenRecordset(kShowStatement, ShowColumns());
    const std::unique_ptr<Recordset> reserves =
        database->OpenRecordset(kReserveStatement, ReserveColumns(), ReserveScope(store));
    TransferRun run(log, store, *database, *shows, *reserves, venue, DateValue::CurrentLocal(clock),
                    counts, control.on_row_written);
    const std::size_t count = store.ReservationCount();
    for (std::size_t row = 0; row < count && !(stopped = interrupted()); ++row) run.Transfer(row);
    shows->Close();
    reserves->Close();
  } catch (const std::exception& error) {
    // The record sets and the database are closed as they are given up.
    if (!interrupted()) {
      log.LogError(Format(kReadFailed, {shown, ErrorText(error)}));
      return TransferResult::kReadFailed;
    }
    // A wait broken by the program's end: that reservation was undone.
    database->Close();
    stopped = true;
  }
  if (stopped) {
    log.LogActivity(kInterrupted);
    return TransferResult::kInterrupted;
  }

  try {
    database->Close();
  } catch (const std::exception& error) {
    log.LogError(Format(kCloseFailed, {shown, ErrorText(error)}));
    return TransferResult::kCloseFailed;
  }
  log.LogActivity(kDone);
  return TransferResult::kDone;
}

TransferResult TransferReservations(LogTarget& log, const Settings& settings,
                                    const ReservationStore& store, DatabaseOpener& opener,
                                    const LocalClock& clock, TransferCounts* counts) {
  TransferControl control;
  control.counts = counts;
  return TransferReservations(log, ReadTransferSettings(settings), store, opener, clock, control);
}

}  // namespace kelvo
