// kelvo2-extract: runs the reservation parser over saved page texts, to see what the
// program reads from a page of the portal.
//   kelvo2-extract [--] FILE...
// Each FILE holds a page as the clipboard gives it (Windows-1252, CR LF lines). The
// files are parsed in order into one store, so a number already read from an earlier
// file is a duplicate. Every new record is printed as one line of JSON.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/memory_tree_control.h"
#include "extraction/reservation_parser.h"
#include "extraction/reservation_store.h"
#include "kelvo_version.h"
#include "tools/extract/record_json.h"

namespace {

constexpr int kDone = 0;
// A command line that is not understood, or a file that cannot be read.
constexpr int kFailure = 2;
// A page that says so lists no reservation; the import cycle never parses it.
constexpr std::string_view kEndOfListMarker = "Aucune commande";

void PrintUsage(std::ostream& out) {
  out << "Usage : kelvo2-extract [--] FICHIER...\n"
         "       kelvo2-extract --help | --version\n"
         "\n"
         "Lit chaque FICHIER comme le texte copié d'une page de la liste des réservations\n"
         "(Windows-1252, lignes terminées par CR LF), dans l'ordre, avec une seule mémoire\n"
         "des réservations : un numéro déjà lu dans un fichier précédent est un doublon.\n"
         "Écrit chaque nouvelle réservation sur une ligne JSON (UTF-8). Un fichier qui\n"
         "contient \"Aucune commande\" est passé, comme le fait le cycle d'import.\n"
         "\n"
         "Codes de sortie :\n"
         "  0  fait\n"
         "  2  ligne de commande incorrecte, ou un fichier ne peut pas être lu (rien\n"
         "     n'est alors écrit)\n";
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  // A folder opens, then fails on the first read.
  const bool failed = std::ferror(file) != 0;
  if (failed) error = std::strerror(errno);
  std::fclose(file);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'v'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the messages below say it in French
  for (int choice; (choice = getopt_long(argc, argv, "+hv", kOptions, nullptr)) != -1;) {
    switch (choice) {
      case 'h':
        PrintUsage(std::cout);
        return kDone;
      case 'v':
        std::cout << "kelvo2-extract " << KELVO_VERSION << "\n";
        return kDone;
      default:
        // optopt names an unknown short option; a long one is the word just read.
        std::cerr << "kelvo2-extract : option inconnue : "
                  << (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                  : std::string(argv[optind - 1]))
                  << "\n"
                  << "Essayez « kelvo2-extract --help ».\n";
        return kFailure;
    }
  }
  const std::vector<std::string> paths(argv + optind, argv + argc);
  if (paths.empty()) {
    PrintUsage(std::cerr);
    return kFailure;
  }
  // Every file is read before anything is printed: one unreadable file gives an error
  // and no partial listing.
  std::vector<std::string> pages(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    std::string error;
    if (!ReadWholeFile(paths[k], pages[k], error)) {
      std::cerr << "kelvo2-extract : lecture impossible de " << paths[k] << " : " << error << "\n";
      return kFailure;
    }
  }

  kelvo::ReservationStore store;
  kelvo::MemoryTreeControl tree_control;
  kelvo::ReservationTree tree(tree_control);
  for (const std::string& page : pages) {
    if (page.find(kEndOfListMarker) != std::string::npos) continue;
    const std::size_t before = store.ReservationCount();
    kelvo::ExtractReservations(page, store, tree);
    for (std::size_t row = before; row < store.ReservationCount(); ++row) {
      std::cout << kelvo::ReservationToJson(store.Row(row)) << '\n';
    }
  }
  std::cout.flush();
  return std::cout ? kDone : kFailure;
}
