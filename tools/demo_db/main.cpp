// kelvo2-demo-db: creates the demo box-office database, whose performances match the
// reservations of kelvo2-demo-portal started with the same --pages and --per-page on
// the same day: a SQLite file at PATH, or the tables of a database on a PostgreSQL
// server when PATH is a libpq URI (postgresql://...), the password on standard input.
//   kelvo2-demo-db PATH [--pages N] [--per-page M] [--venue K] [--force | --add]
//                  [--expect FILE] [--password-stdin]
#include <charconv>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/demo/demo_json.h"
#include "tools/demo_db/demo_database.h"
#include "tools/demo_db/demo_database_postgres.h"

namespace {

// Exit status for a bad command line, and for an --expect file that cannot be written; a database
// that cannot be created gives 1 instead.
constexpr int kUsageError = 2;

int Fail(const std::string& message) {
  std::cerr << "kelvo2-demo-db : " << message << "\n";
  return kUsageError;
}

void PrintUsage(std::ostream& out) {
  out << "Usage : kelvo2-demo-db CHEMIN [--pages N] [--per-page M] [--venue K]\n"
         "                      [--force | --add] [--expect F] [--password-stdin]\n"
         "  Crée la base de billetterie de démonstration : un fichier SQLite au CHEMIN donné,\n"
         "  ou, pour une adresse postgresql://..., les tables show et reserve de cette base.\n"
         "  --pages N --per-page M   les mêmes valeurs que pour kelvo2-demo-portal (3 x 8)\n"
         "  --venue K                la salle K (1 à 200) d'un groupe qui partage une base :\n"
         "                           « Orvane K », ses titres suivis de « (salle K) », ses\n"
         "                           numéros de réservation et de séance à elle\n"
         "  --force                  remplace un fichier ou des tables existants\n"
         "  --add                    (serveur) garde les tables existantes et y ajoute\n"
         "  --password-stdin         lit le mot de passe du serveur sur l'entrée standard\n"
         "  --expect F               écrit dans F (JSON) ce que l'import doit en faire\n";
}

// The whole text must be a number of at least 1: "12" passes, while "12x" is not used up, "" has
// no digit and "0" is too small. A refused text may already have changed `value` ("12x" leaves
// 12), so the caller must not go on with it.
bool ParsePositive(const std::string& text, int& value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= 1;
}

}  // namespace

// Nothing is created until the arguments and their combinations have been checked and the password
// has been read; the expectation file comes after the database.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kelvo::demo::DemoOptions options;
  std::string path;
  std::string expect_path;
  bool force = false;
  bool add = false;
  bool password_stdin = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(std::cout);
      return 0;
    }
    if (arg == "--force") {
      force = true;
    } else if (arg == "--add") {
      add = true;
    } else if (arg == "--password-stdin") {
      password_stdin = true;
    } else if (arg == "--pages" || arg == "--per-page" || arg == "--expect" || arg == "--venue") {
      if (i + 1 >= args.size()) return Fail("valeur manquante après " + arg);
      // The next argument is consumed as the value whatever it looks like, so it is not taken for
      // an option or for the path.
      const std::string& value = args[++i];
      if (arg == "--expect") {
        expect_path = value;
      } else if (arg == "--venue") {
        // Parsed straight into `options`: an option left out keeps the default of DemoOptions, and
        // one given twice keeps its last value.
        if (!ParsePositive(value, options.venue) || options.venue > 200) {
          return Fail("valeur invalide pour --venue : " + value);
        }
      } else if (!ParsePositive(value, arg == "--pages" ? options.pages : options.per_page)) {
        return Fail("valeur invalide pour " + arg + " : " + value);
      }
    } else if (arg.starts_with("-") || !path.empty()) {
      PrintUsage(std::cerr);
      return Fail("argument inattendu : " + arg);
    } else {
      // The first argument without a dash is the path; a second one finds `path` filled and falls
      // into the branch above as unexpected.
      path = arg;
    }
  }
  if (path.empty()) {
    PrintUsage(std::cerr);
    return Fail("chemin de la base manquant");
  }

  const bool on_server = kelvo::demo::IsServerAddress(path);
  if (password_stdin && !on_server) return Fail("--password-stdin ne sert qu'avec un serveur");
  if (add && !on_server) return Fail("--add ne sert qu'avec un serveur");
  if (add && force) return Fail("--add et --force s'excluent");
  std::optional<std::string> password;
  if (password_stdin) {
    // An empty password differs from no password at all: without --password-stdin the optional
    // holds nothing, and the server code can tell the two apart.
    password.emplace();
    std::getline(std::cin, *password);
  }

  // Read once and used for both the data and the JSON, so that a run across midnight cannot
  // describe another day than the one it stored.
  const auto today = kelvo::demo::LocalToday();
  const auto data = kelvo::demo::MakeDemoData(options, today);
  const std::string error =
      on_server ? kelvo::demo::CreateDemoDatabaseOnServer(path, password, data, force, add)
                : kelvo::demo::CreateDemoDatabase(path, data, force);
  if (!error.empty()) {
    std::cerr << "kelvo2-demo-db : " << error << "\n";
    return 1;
  }
  if (!expect_path.empty()) {
    std::ofstream out(expect_path, std::ios::binary | std::ios::trunc);
    out << kelvo::demo::DemoDataJson(data, today);
    // A file that could not be opened also ends here, since a failed stream ignores the write and
    // stays failed; flushing brings out errors still held back by the buffer. The database stays
    // in place in that case.
    if (!out.flush()) return Fail("écriture impossible : " + expect_path);
  }
  std::cout << path << " : " << data.performances.size() << " séances, "
            << data.existing_reserves.size() << " réservations déjà en billetterie\n";
  return 0;
}
