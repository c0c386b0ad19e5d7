#include "platform/postgres/postgres_address.h"

#include <libpq-fe.h>

#include <memory>

#include "boxoffice/database.h"

namespace kelvo {
namespace {

constexpr std::string_view kMask = "***";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded, as libpq decodes the names and values of a URI.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view SchemeOf(std::string_view address) {
  for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (address.starts_with(scheme)) return scheme;
  }
  return {};
}

// Every place of `text` that holds `secret` shows kMask instead.
std::string Masked(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
    text.replace(at, secret.size(), kMask);
    at += kMask.size();
  }
  return text;
}

// The password parts of the address as written (still percent-encoded).
std::vector<std::string> PasswordTexts(std::string_view address) {
  std::vector<std::string> found;
  const std::string_view scheme = SchemeOf(address);
  std::string_view rest = address.substr(scheme.size());
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (const std::size_t colon = user.find(':'); colon != std::string_view::npos) {
      found.emplace_back(user.substr(colon + 1));
    }
  }
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    std::string_view params = rest.substr(query + 1);
    while (!params.empty()) {
      const std::size_t amp = params.find('&');
      const std::string_view param = params.substr(0, amp);
      const std::size_t equal = param.find('=');
      if (equal != std::string_view::npos && PercentDecoded(param.substr(0, equal)) == "password") {
        found.emplace_back(param.substr(equal + 1));
      }
      if (amp == std::string_view::npos) break;
      params.remove_prefix(amp + 1);
    }
  }
  return found;
}

}  // namespace

bool IsPostgresAddress(std::string_view address) { return !SchemeOf(address).empty(); }

std::string AddressWithoutPassword(std::string_view address) {
  if (!IsPostgresAddress(address)) return std::string(address);
  std::string shown(address);
  for (const std::string& password : PasswordTexts(address)) {
    shown = Masked(std::move(shown), password);
  }
  return shown;
}

std::vector<std::pair<std::string, std::string>> PostgresParameters(std::string_view address) {
  const std::string text(address);
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
      PQconninfoParse(text.c_str(), &error), PQconninfoFree);
  if (!options) {
    std::string message = error != nullptr ? error : "the address cannot be read";
    PQfreemem(error);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    // libpq may quote the address, or a part of it, in its text.
    for (const std::string& password : PasswordTexts(address)) {
      message = Masked(std::move(message), password);
      message = Masked(std::move(message), PercentDecoded(password));
    }
    throw DatabaseError(message);
  }
  std::vector<std::pair<std::string, std::string>> parameters;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    if (std::string_view(option->keyword) == "password") {
      throw DatabaseError(
          "the address carries a password, which is refused: the database password belongs "
          "in the keyring (bddmdp), never in the settings file");
    }
    parameters.emplace_back(option->keyword, option->val);
  }
  return parameters;
}

}  // namespace kelvo
