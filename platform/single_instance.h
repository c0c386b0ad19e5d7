// One running copy of the program per executable name and user session. The first
// copy holds a lock file in the user's runtime folder ($XDG_RUNTIME_DIR) for as long
// as it lives (the system releases it whatever way the process ends, SIGKILL
// included) and listens on a local socket beside it; a second copy started under the
// same name finds the lock taken, asks the first one through the socket to bring its
// window forward, and ends. A copy under another name, or in another session (another
// runtime folder), takes a lock of its own.
//
// The runtime folder must be the user's own, of mode 0700: in a folder that another
// user owns or can write in, that user could take the lock first, or answer in the
// running copy's place. Then the claim is refused (kUnsafeFolder) and the program
// does not run.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace kelvo {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    kFirst,           // this copy holds the lock and listens
    kAlreadyRunning,  // another copy of the same name holds it
    kUnavailable,     // no lock could be taken (see Error()); the copy runs all the same
    kUnsafeFolder,    // the runtime folder is not the user's own, mode 0700 (see Error())
  };

  // Claims the lock of `name` in `runtime_folder` (empty: the user's runtime folder,
  // $XDG_RUNTIME_DIR or the toolkit's own when it is not set).
  explicit SingleInstance(const QString& name, const QString& runtime_folder = {},
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim Result() const { return claim_; }
  // What went wrong, in French, when the result is kUnavailable or kUnsafeFolder.
  const QString& Error() const { return error_; }
  const QString& LockPath() const { return lock_path_; }

  // From a second copy: asks the running one to bring its window forward. True once
  // it has answered, within `timeout_ms`.
  bool AskRunningCopyToShow(int timeout_ms = 3000) const;

 signals:
  // A second copy asked for the window.
  void ShowRequested();

 private:
  void Listen();
  void Answer();

  Claim claim_ = Claim::kUnavailable;
  QString error_;
  QString lock_path_;
  QString socket_path_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace kelvo
