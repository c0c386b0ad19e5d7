// The two passwords, in the user's keyring (Secret Service), keyed by application
// name and setting name. Synchronous calls only: a cycle step never runs a nested
// event loop.
#pragma once

#include <string>

#include "settings/settings.h"

namespace kelvo {

// Makes the process non-dumpable (prctl PR_SET_DUMPABLE 0): no core file, and no other
// process of the same user can read its memory (ptrace, /proc/PID/mem): the
// passwords read from the keyring stay in it. Called first thing by the programs that
// read them. False when the system refused.
bool KeepSecretsOutOfCoreDumps();

class KeyringSecretBackend final : public SecretBackend {
 public:
  explicit KeyringSecretBackend(std::string application) : application_(std::move(application)) {}

  // A keyring that cannot be reached or is locked gives kUnavailable; nothing of
  // the secret is ever logged.
  Lookup Find(std::string_view name) override;
  bool Store(std::string_view name, std::string_view value) override;

  // The keyring's own description of the last failure (never holds a secret).
  const std::string& LastError() const { return last_error_; }

 private:
  std::string application_;
  std::string last_error_;
};

}  // namespace kelvo
