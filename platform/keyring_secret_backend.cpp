/*
 * Looks up and saves passwords through libsecret, converting between the program's Windows-1252
 * and the keyring's UTF-8. Find and Store pass the same schema and the same two attributes, so
 * that one finds what the other wrote; changing any of them leaves the entries already saved out
 * of reach. When libsecret reports an error, both keep its text for LastError().
 */
#include "keyring_secret_backend.h"

#include <libsecret/secret.h>
#include <sys/prctl.h>

#include "base/cp1252.h"
#include "settings/secret_text.h"

namespace kelvo {
namespace {

const SecretSchema* Schema() {
  // With SECRET_SCHEMA_NONE the schema's name takes part in the match, as the attributes do. The
  // null name ends the attribute list.
  static const SecretSchema schema = {"org.kelvo2.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of `error`: its message is copied before the free. A null error, or one without
// a message, gives the fixed text.
std::string TakeError(GError* error) {
  std::string text = error && error->message ? error->message : "trousseau injoignable";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

bool KeepSecretsOutOfCoreDumps() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

SecretBackend::Lookup KeyringSecretBackend::Find(std::string_view name) {
  const std::string setting(name);
  GError* error = nullptr;
  gchar* password =
      secret_password_lookup_sync(Schema(), nullptr, &error, "application", application_.c_str(),
                                  "setting", setting.c_str(), nullptr);
  // A null password can mean a failed lookup as well as no such entry, so the error is tested
  // first: an unreachable keyring must not pass for a password that was never set.
  if (error != nullptr) {
    last_error_ = TakeError(error);
    if (password) secret_password_free(password);
    return {Status::kUnavailable, {}};
  }
  if (password == nullptr) return {Status::kAbsent, {}};
  std::string converted = Utf8ToCp1252(password);
  secret_password_free(password);  // wipes the memory it held
  // Held on the heap, so that the moves to the caller leave nothing behind.
  return {Status::kFound, TakeSecret(converted)};
}

bool KeyringSecretBackend::Store(std::string_view name, std::string_view value) {
  const std::string setting(name);
  std::string utf8 = Cp1252ToUtf8(value);
  const std::string label = "Kelvo 2 (" + application_ + ") : " + setting;
  GError* error = nullptr;
  // An entry with the same attributes is replaced, not doubled. The label is for display and plays
  // no part in Find.
  const gboolean stored = secret_password_store_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), utf8.c_str(), nullptr, &error,
      "application", application_.c_str(), "setting", setting.c_str(), nullptr);
  // Do not leave the clear text lying in freed memory.
  WipeSecret(utf8);
  if (error != nullptr) {
    last_error_ = TakeError(error);
    return false;
  }
  return stored != FALSE;
}

}  // namespace kelvo
