#include "kelvo2_app.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/clocks.h"
#include "cycle/health.h"
#include "cycle/import_cycle.h"
#include "cycle/logs.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"
#include "platform/box_office_opener.h"
#include "platform/engine_page_text.h"
#include "platform/explorer1.h"
#include "platform/journal_stream.h"
#include "platform/postgres/postgres_address.h"
#include "platform/qt_cycle_timer.h"
#include "platform/qt_french.h"
#include "platform/qt_settings_backend.h"
#include "platform/qt_text.h"
#include "platform/qt_tree_control.h"
#include "platform/service_credentials.h"
#include "platform/service_notifier.h"
#include "platform/single_instance.h"
#include "platform/state_folder.h"
#include "platform/stderr_log_view.h"
#include "platform/surveillance_ping.h"
#include "settings/settings.h"
#include "shell/box_office_transfer.h"
#include "shell/cycle_adapters.h"
#include "shell/desktop_alerts.h"
#include "shell/exit_reason.h"
#include "shell/kelvo2_dlg.h"
#include "shell/lateness_probe.h"
#include "shell/run_environment.h"
#include "shell/single_run.h"

namespace kelvo {
namespace {

// The write end of the pipe that turns a termination signal into an event of the
// main loop.
int g_signal_write_fd = -1;

void OnTerminationSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t n = write(g_signal_write_fd, &byte, 1);
  errno = saved;
}

// The cycle as the main window drives it.
class CycleOfWindow final : public CycleHandlers {
 public:
  explicit CycleOfWindow(ImportCycle& cycle) : cycle_(cycle) {}
  void BeginCycle() override { cycle_.BeginCycle(); }
  void StartTicking() override { cycle_.StartTicking(); }
  void OnCycleTick() override { cycle_.OnCycleTick(); }
  void OnNavigateComplete() override { cycle_.OnNavigateComplete(); }

 private:
  ImportCycle& cycle_;
};

}  // namespace

void Ckelvo2App::PrepareToolkit(const RunOptions& options) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (options.headless) {
    // Whatever the environment names: a service has no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a screen there is no OpenGL, and the engine would list its whole set-up
    // in the journal at every start.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // Nor can the toolkit make its shared OpenGL context: the engine, finding none,
    // warns at every start, then turns its GPU off by itself (--use-gl=disabled
    // --disable-gpu). Turned off here, it runs with those very switches, silently.
    qputenv(kEngineFlagsVariable,
            QByteArray::fromStdString(
                WithHeadlessEngineSwitches(std::getenv(kEngineFlagsVariable)) + " --disable-gpu"));
  }
}

bool Ckelvo2App::LinesCarryJournalPriorities(const RunOptions& options) {
  // A service's standard error is the journal.
  return options.headless || StandardErrorIsJournal();
}

Ckelvo2App::Ckelvo2App(int& argc, char** argv, RunOptions options)
    : QApplication(argc, argv), options_(std::move(options)) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
  g_signal_write_fd = fds[1];
  signal_notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
  connect(signal_notifier_, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
    char drain[16];
    ssize_t n = 0;
    while ((n = read(fd, drain, sizeof drain)) > 0) termination_signal_ = drain[n - 1];
    CloseWindows();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

Ckelvo2App::~Ckelvo2App() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  if (signal_notifier_ != nullptr) {
    const int read_fd = static_cast<int>(signal_notifier_->socket());
    delete signal_notifier_;
    close(read_fd);
    close(g_signal_write_fd);
    g_signal_write_fd = -1;
  }
}

int Ckelvo2App::InitInstance() {
  // Before any password is read: none reaches a core file or another process.
  KeepSecretsOutOfCoreDumps();
  // The settings store, selected before anything reads a setting: keyed by the
  // program's name, so a copy under another name has settings of its own. The state
  // files follow the application's name too.
  const QString application = options_.name;
  QCoreApplication::setApplicationName(application);
  InstallQtFrenchTranslations();
  Logs logs;
  StderrLogView stderr_view(LinesCarryJournalPriorities(options_));
  const Subscription stderr_link = logs.AddView(stderr_view);

  // One running copy per name and session; a second one hands over and ends.
  SingleInstance instance(application);
  if (instance.Result() == SingleInstance::Claim::kAlreadyRunning) {
    return HandOverToRunningCopy(instance, application, logs);
  }
  if (instance.Result() == SingleInstance::Claim::kUnsafeFolder) {
    return RefuseUnsafeRuntimeFolder(instance, logs);
  }
  if (!instance.Error().isEmpty()) {
    logs.LogError("erreur : une seule copie par session n'est pas garantie : " +
                  ToCp1252(instance.Error()));
  }

  QtSettingsBackend plain_settings(application);
  // The service's credentials when it has some, the user's keyring otherwise.
  ProgramSecrets secrets(application.toStdString());
  Settings settings(plain_settings, secrets);
  const RunTimings run_timings = TimingsFromPauseVariable(std::getenv(kPauseSecondsVariable));

  Ckelvo2Dlg window(logs, settings);
  main_window_ = &window;
  // Notifications and the tray icon, following the logs; headless there is no desktop
  // to show them, and nothing is said of it.
  std::unique_ptr<DesktopAlerts> alerts;
  Subscription alerts_link;
  if (!options_.headless) {
    alerts = std::make_unique<DesktopAlerts>(window, window.Timer());
    alerts_link = logs.AddView(*alerts);
  }

  ReservationStore store;
  QtTreeControl tree_control(&window.Tree());
  ReservationTree tree(tree_control);
  ExtractionSink extraction(store, tree);

  const std::unique_ptr<DatabaseOpener> database_opener = MakeBoxOfficeOpener();
  BoxOfficeTransfer transfer(logs, settings, store, *database_opener);

  EnginePageText page_text(window.Browser().page());
  SteadyMonotonicClock clock;
  ImportCycle cycle(window.Browser(), page_text, window.Timer(), clock, extraction, transfer, logs,
                    settings, run_timings.timings);
  Subscription login_waits_link;
  if (alerts) {
    login_waits_link = alerts->FollowLoginWaits([&cycle] { return cycle.WaitingToLogIn(); });
    cycle.AddObserver(alerts->Watch());
  }
  // What is watched from outside the window: the page texts the parser could not
  // read, the health file, the service manager, a monitor's address.
  window.Browser().SetDialogLog(&logs);
  StatePageKeeper page_keeper(application);
  cycle.SetPageKeeper(&page_keeper);
  HealthFile health_file(application, logs);
  HealthMonitor health(health_file, application.toStdString(), QCoreApplication::applicationPid(),
                       run_timings.timings.pause, [] { return std::chrono::system_clock::now(); });
  cycle.AddObserver(health);
  SurveillancePing surveillance(settings, logs, clock, [&health] { return health.ProblemIsOn(); });
  cycle.AddObserver(surveillance);
  ServiceNotifier service([&cycle] { return cycle.Progressing(); });
  const Subscription service_link = logs.AddView(service);
  cycle.AddObserver(service);
  // For measurements only: how late the window's thread answers during a transfer.
  std::optional<LatenessProbe> probe;
  Subscription probe_link;
  if (const auto period = ProbePeriodFromVariable(std::getenv(kProbeTimerVariable))) {
    probe.emplace(*period);
    probe_link = logs.AddView(*probe);
  }
  CycleOfWindow handlers(cycle);
  // Nothing reaches the cycle once this goes, before the cycle itself.
  const Subscription cycle_link = window.DriveCycle(handlers);
  BringForwardOnRequest(instance, window, logs);
  // Once the panes follow the logs.
  if (run_timings.error) {
    QTimer::singleShot(0, &window, [&logs, &run_timings] { logs.LogError(*run_timings.error); });
  }
  const std::optional<std::string> missing_credentials = MissingCredentialsLine(
      secrets, IsPostgresAddress(settings.ReadSetting(kSettingDatabasePath, kDefaultDatabasePath)));
  if (missing_credentials) {
    QTimer::singleShot(0, &window,
                       [&logs, &missing_credentials] { logs.LogError(*missing_credentials); });
  }

  ExitReason reason = ExitReason::kClosedByUser;
  std::string detail;
  try {
    window.DoModal();
    if (termination_signal_ != 0) {
      reason = ExitReason::kTerminationSignal;
      detail = SignalName(termination_signal_);
    }
  } catch (const std::exception& error) {
    reason = ExitReason::kFatalError;
    detail = error.what();
  } catch (...) {
    reason = ExitReason::kFatalError;
    detail = "exception inconnue";
  }

  main_window_ = nullptr;
  // A transfer still running stops after the reservation it is writing, and its last
  // lines come before the program's own.
  transfer.Stop();
  // Every way out of the run leaves its line and its status.
  const std::string exit_line = ExitMessage(reason, detail);
  if (reason == ExitReason::kFatalError) {
    logs.LogError(exit_line);
  } else {
    logs.LogActivity(exit_line);
  }
  service.Stopping();
  health.Stopped(exit_line);
  return ExitStatus(reason);
}

void Ckelvo2App::CloseWindows() {
  if (main_window_ != nullptr) main_window_->CloseForShutdown();
}

}  // namespace kelvo
