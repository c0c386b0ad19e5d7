/*
 * Reads a server address through libpq's parser and writes it back as a URI without its `password`
 * parameter. Parse is the common path: ParsePostgresAddress wants its result alone, while
 * PostgresAddressRefusal also takes the explanation and builds its message around the URI form.
 * PostgresParameters runs that refusal check first and throws its text, so a caller gets
 * parameters only from an address that passed it. The functions share no state.
 */
#include "platform/postgres/postgres_address.h"

#include <libpq-fe.h>

#include <cctype>
#include <memory>

#include "base/cp1252.h"
#include "boxoffice/database.h"

namespace kelvo {
namespace {

constexpr std::string_view kUriForm = "postgresql://UTILISATEUR@HÔTE:PORT/BASE";

std::size_t SchemeLength(std::string_view address) {
  for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (address.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(address[i])) == scheme[i];
    }
    if (same) return scheme.size();
  }
  return 0;
}

// The address as libpq wants it: libpq knows the scheme in lower case only.
std::string ForLibpq(std::string_view address) {
  std::string text(address);
  const std::size_t scheme = SchemeLength(text);
  // The rest keeps its case, since user and database names are case-sensitive; in the key/value
  // form the length is 0 and nothing changes.
  for (std::size_t i = 0; i < scheme; ++i) {
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// libpq's reading of `address`, or its explanation of why it cannot read it, where
// every quoted part (libpq quotes the address or a piece of it) is left out: a
// password may be in it.
std::optional<PostgresParameterList> Parse(std::string_view address, std::string* why) {
  const std::string text = ForLibpq(address);
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
      PQconninfoParse(text.c_str(), &error), PQconninfoFree);
  if (!options) {
    std::string message = error != nullptr ? error : "";
    PQfreemem(error);
    if (why != nullptr) {
      why->clear();
      bool quoted = false;
      for (const char c : message) {
        if (c == '"') {
          if (!quoted) *why += "\"...\"";
          quoted = !quoted;
        } else if (!quoted && c != '\n') {
          *why += c;
        }
      }
      while (!why->empty() && why->back() == ' ') why->pop_back();
    }
    return std::nullopt;
  }
  PostgresParameterList parameters;
  // libpq lists every option it knows, up to one with a null keyword; those the address leaves out
  // have a null value and are skipped.
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr) parameters.emplace_back(option->keyword, option->val);
  }
  return parameters;
}

// libpq reports a password under this one key whether the address gave it as "user:word@" or as
// "?password=word".
bool HasPassword(const PostgresParameterList& parameters) {
  for (const auto& [key, value] : parameters) {
    if (key == "password") return true;
  }
  return false;
}

bool AsciiLetterOrDigit(char c) {
  // Fixed ASCII ranges rather than isalnum, whose answer for bytes above 127 depends on the
  // locale.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// %XX for every byte but those that `keep` lets through.
std::string Encoded(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The shift below needs the unsigned value: a negative char would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (AsciiLetterOrDigit(c) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // Works byte by byte: a space becomes %20, and a UTF-8 "é" (C3 A9) becomes %C3%A9.
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// A host that the authority part of a URI can carry as it is.
bool PlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!AsciiLetterOrDigit(c) && c != '.' && c != '-' && c != ':' && c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsPostgresAddress(std::string_view address) { return SchemeLength(address) != 0; }

// Tests the shape alone, so a name libpq does not know passes too: " host = srv" is accepted,
// while "C:\data" stops at the colon and is not.
bool IsKeyValuePostgresAddress(std::string_view address) {
  std::size_t i = 0;
  while (i < address.size() && std::isspace(static_cast<unsigned char>(address[i]))) ++i;
  const std::size_t name = i;
  while (i < address.size() && (AsciiLetterOrDigit(address[i]) || address[i] == '_')) ++i;
  if (i == name) return false;
  while (i < address.size() && std::isspace(static_cast<unsigned char>(address[i]))) ++i;
  return i < address.size() && address[i] == '=';
}

std::optional<PostgresParameterList> ParsePostgresAddress(std::string_view address) {
  return Parse(address, nullptr);
}

std::string PostgresUri(const PostgresParameterList& parameters) {
  std::string user, host, port, dbname;
  for (const auto& [key, value] : parameters) {
    if (key == "user") user = value;
    if (key == "host") host = value;
    if (key == "port") port = value;
    if (key == "dbname") dbname = value;
  }
  // A socket folder, several hosts or several ports go as parameters.
  const bool host_in_authority = PlainHost(host) && port.find(',') == std::string::npos;
  std::string uri = "postgresql://";
  if (!user.empty()) uri += Encoded(user, "-._~") + "@";
  if (host_in_authority) {
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port
    // 5432 gives "[::1]:5432".
    uri += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) uri += ":" + port;
  }
  uri += "/" + Encoded(dbname, "-._~");
  char separator = '?';
  for (const auto& [key, value] : parameters) {
    if (key == "password" || key == "user" || key == "dbname") continue;
    if (host_in_authority && (key == "host" || key == "port")) continue;
    uri += separator + key + "=" + Encoded(value, "-._~/:,");
    separator = '&';
  }
  return uri;
}

std::string ShownPostgresAddress(std::string_view address) {
  const std::optional<PostgresParameterList> parameters = ParsePostgresAddress(address);
  return parameters ? PostgresUri(*parameters) : std::string(kUnreadableAddress);
}

std::optional<std::string> PostgresAddressRefusal(std::string_view address) {
  const bool uri = IsPostgresAddress(address);
  if (!uri && !IsKeyValuePostgresAddress(address)) return std::nullopt;
  std::string why;
  const std::optional<PostgresParameterList> parameters = Parse(address, &why);
  if (!parameters) {
    return "bdd : adresse PostgreSQL illisible (" + why +
           ") ; forme attendue : " + std::string(kUriForm);
  }
  const std::string shown = PostgresUri(*parameters);
  std::string refusal;
  if (!uri) {
    refusal =
        "bdd : la forme clé=valeur n'est pas acceptée, écrire l'adresse sous la forme " + shown;
  }
  // Both reasons can hold at once, as for "host=srv password=x": the second is then joined to the
  // first instead of opening with its own "bdd : ".
  if (HasPassword(*parameters)) {
    refusal += std::string(refusal.empty() ? "bdd : " : " ; ") +
               "l'adresse porte un mot de passe, qui serait écrit en clair dans le fichier des "
               "réglages : écrire l'adresse sans lui (" +
               shown + ") et le placer dans le trousseau (kelvo2-settings set-secret bddmdp)";
  }
  if (refusal.empty()) return std::nullopt;
  return refusal;
}

PostgresParameterList PostgresParameters(std::string_view address) {
  if (const std::optional<std::string> refusal = PostgresAddressRefusal(address)) {
    throw DatabaseError(Utf8ToCp1252(*refusal));
  }
  std::optional<PostgresParameterList> parameters = ParsePostgresAddress(address);
  // The refusal check lets through text that is in neither form, such as a plain file name, so
  // libpq can still fail to read it here.
  if (!parameters) throw DatabaseError(Utf8ToCp1252("bdd : adresse PostgreSQL illisible"));
  return std::move(*parameters);
}

}  // namespace kelvo
