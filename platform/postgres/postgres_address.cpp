/*
 * Decides whether an address may be used for PostgreSQL, takes it apart with libpq and writes it
 * again without its secrets. PostgresParameters is the strict way in: it asks
 * PostgresAddressRefusal first, throws DatabaseError on a refusal, and otherwise returns what
 * ParsePostgresAddress read. The addresses shown are rebuilt by PostgresUri from the parsed
 * parameters, never copied from the text received. The messages are built in UTF-8 and become
 * Windows-1252 only in the exceptions.
 */
#include "platform/postgres/postgres_address.h"

#include <libpq-fe.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>

#include "base/cp1252.h"
#include "boxoffice/database.h"

namespace kelvo {
namespace {

constexpr std::string_view kUriForm = "postgresql://UTILISATEUR@HÔTE:PORT/BASE";

// The cast matters: std::isspace is undefined for a negative char, which a byte of an accented
// letter can be.
bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// `address` without the blanks (spaces, tabulations, line ends) around it.
std::string_view Unwrapped(std::string_view address) {
  while (!address.empty() && Blank(address.front())) address.remove_prefix(1);
  while (!address.empty() && Blank(address.back())) address.remove_suffix(1);
  return address;
}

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
  for (std::size_t i = 0; i < scheme; ++i) {
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// The text libpq reads: a URI without the blanks around it (they are refused, but the
// address is shown as it would be read without them), a key/value address as it is.
std::string_view ReadText(std::string_view address) {
  const std::string_view unwrapped = Unwrapped(address);
  return SchemeLength(unwrapped) != 0 ? unwrapped : address;
}

// libpq's own parameter names, and those it marks as secret (shown as "*": the
// password, the client key's passphrase...).
struct LibpqKeywords {
  // std::less<> lets contains() take a string_view without building a string.
  std::set<std::string, std::less<>> all;
  std::set<std::string, std::less<>> secret;
};

const LibpqKeywords& Keywords() {
  static const LibpqKeywords keywords = [] {
    LibpqKeywords found;
    char* error = nullptr;
    // Parsing an empty string gives libpq's whole option table with no values set, so the names
    // follow the libpq in use and no list is kept here. The table is read once, at the first call.
    PQconninfoOption* options = PQconninfoParse("", &error);
    PQfreemem(error);
    for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
      found.all.insert(option->keyword);
      if (option->dispchar != nullptr && option->dispchar[0] == '*') {
        found.secret.insert(option->keyword);
      }
    }
    PQconninfoFree(options);
    return found;
  }();
  return keywords;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// `c` must be a hexadecimal digit. In ASCII the digits come before the letters, so '9' gives 9 and
// 'F' gives 'f' - 'a' + 10 = 15.
int HexValue(char c) {
  return c <= '9' ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Why libpq cannot read the URI `address`, in words of the program's own: libpq's
// explanation quotes the address, password included, so it is never shown. The
// checks follow libpq's reading; what they do not recognise gets a general reason.
std::string UnreadableReason(std::string_view address) {
  // Called once the parse has failed, so it looks for a cause and does not validate. The order
  // counts: the escapes are checked over the whole address first, and the decoding of parameter
  // names below relies on it.
  const std::size_t scheme = SchemeLength(address);
  if (scheme == 0) return "libpq ne la lit pas";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != '%') continue;
    // The length test comes first, so that an escape cut short by the end ("%4") is reported
    // without reading past it.
    if (i + 2 >= address.size() || !IsHexDigit(address[i + 1]) || !IsHexDigit(address[i + 2])) {
      return "un « % » n'y est pas suivi de deux chiffres hexadécimaux";
    }
    if (address[i + 1] == '0' && address[i + 2] == '0') return "« %00 » n'y est pas admis";
  }
  // libpq reads the user part up to an '@' met before any '/'.
  std::string_view rest = address.substr(scheme);
  // Dropping the user part keeps a '[' or '?' inside a password from being taken for a host's
  // bracket or the start of the parameters: "u:p?x@h/b" leaves "h/b".
  const std::size_t user_end = rest.find_first_of("@/");
  if (user_end != std::string_view::npos && rest[user_end] == '@') {
    rest.remove_prefix(user_end + 1);
  }
  const std::size_t bracket = rest.find('[');
  // A '[' counts only in the host part, before the first '/' or '?'. With "[::1/b" the bracket is
  // at 0, the '/' at 4 and no ']' follows, so this reason is given. Without a '[' the position is
  // npos, which is never the smaller one.
  if (bracket < rest.find_first_of("/?") && rest.find(']', bracket) == std::string_view::npos) {
    return "un « [ » d'adresse IPv6 n'y est pas refermé";
  }
  const std::size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    std::string_view parameters = rest.substr(query + 1);
    while (!parameters.empty()) {
      const std::size_t end = parameters.find('&');
      const std::string_view parameter = parameters.substr(0, end);
      // The last parameter has no '&' after it: all that remains is removed, which ends the loop.
      parameters.remove_prefix(end == std::string_view::npos ? parameters.size() : end + 1);
      const std::size_t equal = parameter.find('=');
      if (equal == std::string_view::npos) return "un paramètre n'y a pas de « = »";
      std::string name;
      for (std::size_t i = 0; i < equal; ++i) {
        if (parameter[i] == '%') {  // two hexadecimal digits follow: checked above
          // Names may be escaped too: "%68ost" gives 6 * 16 + 8 = 104, an 'h', hence "host".
          name.push_back(
              static_cast<char>(HexValue(parameter[i + 1]) * 16 + HexValue(parameter[i + 2])));
          i += 2;
        } else {
          name.push_back(parameter[i]);
        }
      }
      // libpq accepts "ssl" in a URI though its option table does not list it. The reason returned
      // does not quote the name, which could be a piece of a badly written password.
      if (name != "ssl" && !Keywords().all.contains(name)) {
        return "un paramètre n'est pas de ceux que libpq connaît";
      }
    }
  }
  return "libpq ne la lit pas";
}

// Does not depend on the locale, unlike std::isalnum: a byte of an accented letter is never taken
// for a letter, so Encoded always escapes it.
bool AsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// %XX for every byte but those that `keep` lets through.
std::string Encoded(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (AsciiLetterOrDigit(c) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // An "é" in UTF-8 is the bytes C3 A9 and gives "%C3%A9". The unsigned byte keeps the shift
      // from giving a negative index.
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
    // Neither '/' nor ',' is let through, which rules out a socket folder and a list of hosts. The
    // ':' admits a bare IPv6 address, which PostgresUri puts in brackets.
    if (!AsciiLetterOrDigit(c) && c != '.' && c != '-' && c != ':' && c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsPostgresAddress(std::string_view address) { return SchemeLength(Unwrapped(address)) != 0; }

bool IsSecretPostgresParameter(std::string_view keyword) {
  return Keywords().secret.contains(keyword);
}

// Looks only at the start of the text: a name, then '=', with blanks allowed around the name.
// "host = db" passes, "kelvo.db" does not, as the '.' ends the name. Whether libpq knows the name
// is left to the parse.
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
  const std::string text = ForLibpq(ReadText(address));
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
      PQconninfoParse(text.c_str(), &error), PQconninfoFree);
  // The explanation quotes the address: never kept.
  PQfreemem(error);
  if (!options) return std::nullopt;
  PostgresParameterList parameters;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    // An option absent from the address has a null value and is left out; PQconninfoParse fills in
    // no defaults. The list follows the order of libpq's table, not that of the address.
    if (option->val != nullptr) parameters.emplace_back(option->keyword, option->val);
  }
  return parameters;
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
    uri += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) uri += ":" + port;
  }
  uri += "/" + Encoded(dbname, "-._~");
  char separator = '?';
  for (const auto& [key, value] : parameters) {
    if (IsSecretPostgresParameter(key) || key == "user" || key == "dbname") continue;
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

// nullopt has two meanings: the address is acceptable, or it is not a PostgreSQL address at all. A
// caller that needs one must still parse it, as PostgresParameters does.
std::optional<std::string> PostgresAddressRefusal(std::string_view address) {
  const bool uri = IsPostgresAddress(address);
  if (!uri && !IsKeyValuePostgresAddress(address)) return std::nullopt;
  // Blanks around a URI would make libpq read it as some other text.
  const bool wrapped = uri && Unwrapped(address).size() != address.size();
  const std::string blanks =
      "l'adresse commence ou finit par un blanc (espace, tabulation, fin de ligne)";
  const std::optional<PostgresParameterList> parameters = ParsePostgresAddress(address);
  // Without parameters there is no address that could be shown without its secrets, so the message
  // gives the expected form instead.
  if (!parameters) {
    return "bdd : adresse PostgreSQL illisible (" + UnreadableReason(ReadText(address)) +
           ") ; forme attendue : " + std::string(kUriForm) + (wrapped ? " ; " + blanks : "");
  }
  const std::string shown = PostgresUri(*parameters);
  std::string refusal;
  // Reasons add up, so that one message tells them all: "host=db password=x" is refused both for
  // its form and for its password. The first gets "bdd : " before it, the later ones " ; ".
  const auto add = [&refusal](const std::string& reason) {
    refusal += (refusal.empty() ? "bdd : " : " ; ") + reason;
  };
  if (!uri) {
    add("la forme clé=valeur n'est pas acceptée, écrire l'adresse sous la forme " + shown);
  }
  if (wrapped) add(blanks + " : l'écrire sans (" + shown + ")");
  for (const auto& [key, value] : *parameters) {
    // Messages name the parameter, never its value. Which ones are secret is libpq's word, hence
    // the general case after the two known names.
    if (!IsSecretPostgresParameter(key)) continue;
    if (key == "password") {
      add("l'adresse porte un mot de passe, qui serait écrit en clair dans le fichier des "
          "réglages : écrire l'adresse sans lui (" +
          shown + ") et le placer dans le trousseau (kelvo2-settings set-secret bddmdp)");
    } else if (key == "sslpassword") {
      add("l'adresse porte la phrase secrète de la clé du client (sslpassword), qui serait "
          "écrite en clair dans le fichier des réglages : écrire l'adresse sans elle (" +
          shown +
          ") et garder la clé sans phrase secrète, lisible du seul utilisateur (mode 0600)");
    } else {
      add("l'adresse porte un secret (" + key +
          "), qui serait écrit en clair dans le fichier des réglages : écrire l'adresse sans "
          "lui (" +
          shown + ")");
    }
  }
  if (refusal.empty()) return std::nullopt;
  return refusal;
}

PostgresParameterList PostgresParameters(std::string_view address) {
  if (const std::optional<std::string> refusal = PostgresAddressRefusal(address)) {
    throw DatabaseError(Utf8ToCp1252(*refusal));
  }
  std::optional<PostgresParameterList> parameters = ParsePostgresAddress(address);
  // Reached by a text of neither form, such as "kelvo.db", which the refusal lets pass and libpq
  // cannot read.
  if (!parameters) throw DatabaseError(Utf8ToCp1252("bdd : adresse PostgreSQL illisible"));
  return std::move(*parameters);
}

}  // namespace kelvo
