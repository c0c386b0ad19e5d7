// kelvo2-demo-portal: the demo ticket portal on 127.0.0.1.
// The password is read from standard input (one line) or from --password-file,
// never from the command line. Stops on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/demo_portal/demo_portal.h"

namespace {

// Exit status for a bad command line or a missing password; a port that cannot be taken or a
// server that fails gives 1.
constexpr int kUsageError = 2;

void PrintUsage(std::ostream& out) {
  out << "Usage : kelvo2-demo-portal [OPTIONS] < fichier-du-mot-de-passe\n"
         "  --port N              port sur 127.0.0.1 (0 : un port libre, annoncé par\n"
         "                        la première ligne de la sortie : \"port N\")\n"
         "  --login NOM           identifiant attendu (défaut : demo)\n"
         "  --password-file F     lit le mot de passe dans F (sinon : une ligne de l'entrée)\n"
         "  --pages N --per-page M   réservations : N pages de M (défaut 3 x 8)\n"
         "  --venue K             la salle K (1 à 200) d'un groupe, comme kelvo2-demo-db\n"
         "  --access-log F        une ligne par requête : début (ms depuis l'époque),\n"
         "                        méthode, cible, statut, durée (ms)\n"
         "Pannes (page 0 : l'adresse de liste seule ; page N : ?CLpg=N) :\n"
         "  --logout-after N      la session qui demande plus de N pages est déconnectée\n"
         "  --fail-page N         la page N répond 500\n"
         "  --slow-page N --delay-ms D   la page N répond après D ms\n"
         "  --no-marker-page N    la page N n'a ni en-tête de liste ni \"Aucune commande\"\n"
         "  --no-marker-run R     ... ni les R - 1 pages suivantes (défaut 1)\n"
         "  --fault-times K       chaque panne frappe K fois, chaque page d'une série à\n"
         "                        part (défaut 1 ; 0 : toujours)\n"
         "  --listen-after-ms D   refuse les connexions pendant D ms au démarrage\n"
         "  --drop-every-walks K  une reprise de la liste sur K (demande de la première\n"
         "                        page par une session qui a déjà lu la liste) trouve\n"
         "                        sa session expirée (chaque fois : --fault-times 0)\n"
         "  --repeat-last         toute page au-delà de la dernière montre la dernière\n"
         "                        (jamais \"Aucune commande\")\n"
         "  --reword-after K      après K parcours (demandes de la première page), la\n"
         "                        liste est rédigée autrement et ne se lit plus\n"
         "  --dialogs-page N      la page N appelle alert() et confirm() à son chargement\n"
         "Liste qui grandit :\n"
         "  --grow-from N         la liste montre d'abord N réservations, puis une de\n"
         "                        plus, en tête, à chaque reprise, jusqu'à toutes\n"
         "  --new-every-ms D      ... ou une de plus toutes les D ms, quels que soient\n"
         "                        les parcours (plusieurs programmes sur un portail)\n";
}

int Fail(const std::string& message) {
  std::cerr << "kelvo2-demo-portal : " << message << "\n";
  return kUsageError;
}

// The whole text must be a number no smaller than `minimum`: with 0, "8" passes while "8x", "" and
// "-1" are refused. A refusal may come after `value` was changed, so the caller must then give up.
bool ParseInt(const std::string& text, int& value, int minimum) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= minimum;
}

// Takes one line and drops a carriage return at its end, so that a file with Windows line endings
// gives the same password. An empty line counts as no password.
bool ReadPassword(std::istream& in, std::string& password) {
  if (!std::getline(in, password)) return false;
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return !password.empty();
}

}  // namespace

// The order matters: the password is read before the portal exists, the signals are blocked before
// its threads start, and the watcher starts before Run(), because that call blocks until the end.
int main(int argc, char** argv) {
  kelvo::demo::PortalOptions options;
  std::string password_file;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      PrintUsage(std::cout);
      return 0;
    }
    // Stands before the value is fetched, so the refusal also comes when nothing follows. The test
    // needs the exact name or an '=', which lets --password-file through.
    if (name == "--password" || name.starts_with("--password=")) {
      return Fail(
          "le mot de passe ne se donne pas en argument : entrée standard ou "
          "--password-file");
    }
    if (name == "--repeat-last") {
      options.repeat_last = true;
      continue;
    }
    if (i + 1 >= args.size()) return Fail("valeur manquante après " + name);
    const std::string& value = args[++i];
    // Ties an option name to the field it fills and its smallest value. The faults that are off at
    // -1 have a minimum of 0, so leaving the option out is the way to keep them off.
    struct IntOption {
      const char* name;
      int* target;
      int minimum;
    };
    const IntOption int_options[] = {
        {"--port", &options.port, 0},
        {"--pages", &options.data.pages, 1},
        {"--per-page", &options.data.per_page, 1},
        {"--logout-after", &options.logout_after, 0},
        {"--fail-page", &options.fail_page, 0},
        {"--slow-page", &options.slow_page, 0},
        {"--delay-ms", &options.delay_ms, 0},
        {"--no-marker-page", &options.no_marker_page, 0},
        {"--no-marker-run", &options.no_marker_run, 1},
        {"--fault-times", &options.fault_times, 0},
        {"--listen-after-ms", &options.listen_after_ms, 0},
        {"--drop-every-walks", &options.drop_every_walks, 1},
        {"--grow-from", &options.grow_from, 0},
        {"--new-every-ms", &options.new_every_ms, 1},
        {"--reword-after", &options.reword_after, 0},
        {"--dialogs-page", &options.dialogs_page, 0},
        {"--venue", &options.data.venue, 1},
    };
    bool known = false;
    for (const auto& option : int_options) {
      if (name != option.name) continue;
      known = true;
      // The address of the target tells which option this is: the port may go up to 65535, the
      // largest TCP port, and the venue up to 200; the others have a lower limit alone.
      if (!ParseInt(value, *option.target, option.minimum) ||
          (option.target == &options.port && options.port > 65535) ||
          (option.target == &options.data.venue && options.data.venue > 200)) {
        return Fail("valeur invalide pour " + name + " : " + value);
      }
    }
    if (name == "--login") {
      options.login = value;
    } else if (name == "--password-file") {
      password_file = value;
    } else if (name == "--access-log") {
      options.access_log = value;
    } else if (!known) {
      PrintUsage(std::cerr);
      return Fail("option inconnue : " + name);
    }
  }
  // An empty login must not get through: a form without that field reads as empty text and would
  // match it. ReadPassword() refuses an empty password as well.
  if (options.login.empty()) return Fail("identifiant vide");
  if (!password_file.empty()) {
    std::ifstream in(password_file);
    if (!in) return Fail("fichier du mot de passe illisible : " + password_file);
    if (!ReadPassword(in, options.password)) return Fail("mot de passe vide dans " + password_file);
  } else if (!ReadPassword(std::cin, options.password)) {
    return Fail("aucun mot de passe lu sur l'entrée standard");
  }

  // Signals are taken by one thread, so that the server's threads never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // A new thread inherits this mask, so it is set before any is started; sigwait() also needs the
  // signals blocked. One that arrives before the watcher runs stays pending until it is taken.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kelvo::demo::DemoPortal portal(
      options, kelvo::demo::MakeDemoData(options.data, kelvo::demo::LocalToday()));
  const int port = portal.Bind();
  if (port < 0) {
    std::cerr << "kelvo2-demo-portal : " << portal.Error() << "\n";
    return 1;
  }
  // Flushed at once, for a program that starts the portal with --port 0 and waits on a pipe for
  // the number. The text for people goes to standard error, so this stays the one line on standard
  // output.
  std::cout << "port " << port << std::endl;
  std::cerr << "kelvo2-demo-portal : http://127.0.0.1:" << port << "/ (identifiant "
            << options.login << ", " << options.data.pages << " pages de " << options.data.per_page
            << " réservations)" << std::endl;

  // Stop() locks a mutex, which a signal handler may not do, so an ordinary thread waits for the
  // signal and makes the call.
  std::thread watcher([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    portal.Stop();
  });
  const bool served = portal.Run();
  // After a real signal the watcher is past sigwait(), and this SIGTERM stays blocked in it,
  // without effect. Its handle is valid until join(), which must come before `portal` and the
  // signal set go out of scope.
  pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher if no signal came
  watcher.join();
  // Run() can return false without an error text when the server's own listen call fails, hence
  // the general message.
  if (!served) {
    std::cerr << "kelvo2-demo-portal : "
              << (portal.Error().empty() ? "échec du serveur" : portal.Error()) << "\n";
    return 1;
  }
  return 0;
}
