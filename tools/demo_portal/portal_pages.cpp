/*
 * Builds the portal's pages, each as one complete HTML string, from fixed French markup and the
 * few values passed in. Every page builder assembles a body and hands it to Page, which wraps it
 * in the common head and style. Page escapes the title but copies the body as it stands, so
 * escaping text placed in a body is up to the builder. The list page is the one with real choices:
 * it first settles which stored page to show, then writes it in the normal or the reworded layout.
 * Nothing here keeps state between calls.
 */
#include "tools/demo_portal/portal_pages.h"

namespace kelvo::demo {
namespace {

// Takes the title as plain text: one already escaped would be escaped twice, "A & B" ending up as
// "A &amp;amp; B" in the source. The body must be finished markup with its own tags closed.
std::string Page(std::string_view title, std::string_view body) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">\n<title>";
  html += HtmlEscape(title);
  html +=
      "</title>\n<style>\n"
      "body { font-family: 'DejaVu Sans', sans-serif; margin: 1em; color: #222; }\n"
      "nav a { margin-right: 1em; }\n"
      "pre { font-family: 'DejaVu Sans Mono', monospace; font-size: 13px; }\n"
      ".alert { color: #a00; }\n"
      "</style></head>\n<body>\n";
  html += body;
  html += "</body></html>\n";
  return html;
}

constexpr std::string_view kMemberMenu =
    "<nav><a href=\"/espace.htm\">Accueil</a><a href=\"/clientliste.htm\">Commandes</a>"
    "<a href=\"/logout\">Déconnexion</a></nav>\n";

}  // namespace

// Works byte by byte in a single pass, so the '&' of an entity it has just written is not escaped
// again. UTF-8 text passes through whole, since the bytes of a multibyte character are all above
// 0x7F and match no case. Both quote marks are covered, which makes the result usable inside an
// attribute value as well.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  // A lower bound only: the string still grows when something is escaped.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string HomePageHtml(bool failed_login) {
  std::string body =
      "<nav><a href=\"/\">Accueil</a><a href=\"/aide.htm\">Aide</a>"
      "<a href=\"/contact.htm\">Contact</a></nav>\n"
      "<h1>Espace professionnel</h1>\n";
  // The alert holds nothing that takes the focus, so the login field stays the fourth TAB stop
  // after a failed login too.
  if (failed_login) body += "<p class=\"alert\">Identifiant ou mot de passe incorrect.</p>\n";
  body +=
      "<form method=\"post\" action=\"/login\">\n"
      "<p><label>Identifiant <input type=\"text\" name=\"login\" autocomplete=\"off\">"
      "</label></p>\n"
      "<p><label>Mot de passe <input type=\"password\" name=\"password\" "
      "autocomplete=\"off\"></label></p>\n"
      "<p><button type=\"submit\">Connexion</button></p>\n"
      "</form>\n";
  return Page("Espace professionnel — connexion", body);
}

std::string WelcomePageHtml(std::string_view login) {
  std::string body(kMemberMenu);
  body += "<h1>Bienvenue, " + HtmlEscape(login) + "</h1>\n";
  body += "<p>Consultez vos <a href=\"/clientliste.htm\">commandes</a>.</p>\n";
  return Page("Espace professionnel", body);
}

// `page` counts from zero, while the footer shows it from one.
std::string ListPageHtml(const DemoData& data, int page, const ListLook& look) {
  std::string body(kMemberMenu);
  body += "<h1>Commandes</h1>\n";
  // The script stands before the <pre> block, so the browser stops at each dialog before it has
  // read the list. The answer to confirm() replaces the page title with "oui" or "non".
  if (look.dialogs) {
    body +=
        "<script>alert('Maintenance pr\u00e9vue ce soir de 22 h \u00e0 23 h.');"
        "document.title = confirm('Voulez-vous recevoir notre lettre ?') ? 'oui' : 'non';"
        "</script>\n";
  }
  // Signed on purpose: with no pages at all, `pages - 1` below gives -1 and falls into the "Aucune
  // commande" branch instead of wrapping round.
  const int pages = static_cast<int>(data.pages.size());
  // With 3 pages and repeat_last, page 7 lists index 2; without it, 7 stays out of range and gives
  // the empty page. Only the content is clamped: the footer still says "Page 8".
  const int listed = look.repeat_last && page >= pages ? pages - 1 : page;
  if (listed < 0 || listed >= pages) {
    body += "<p>Aucune commande</p>\n";
    return Page("Commandes", body);
  }
  body += "<pre>N° Commande / Spectacle / Salle / Séance / Client / Tarifs / Date Heure Résa \n ";
  if (look.reworded) {
    for (const Reservation& r : data.pages[static_cast<std::size_t>(listed)]) {
      body += "Commande n° " + r.number + " : " + HtmlEscape(r.title) + ", " + HtmlEscape(r.venue) +
              ", s\u00e9ance du " + DateText(r.show_day) + " \u00e0 " +
              TimeText(r.show_hour, r.show_minute) + ", " + HtmlEscape(r.customer) + ", " +
              HtmlEscape(PricesOnPage(r)) + "\n";
    }
    body += "</pre>\n<p>Page " + std::to_string(page + 1) + "</p>\n";
    return Page("Commandes", body);
  }
  for (const Reservation& r : data.pages[static_cast<std::size_t>(listed)]) {
    body += r.number + " " + HtmlEscape(r.title) + "\n";
    body += HtmlEscape(r.venue) + "\n";
    body += DateText(r.show_day) + " " + TimeText(r.show_hour, r.show_minute) + " " +
            HtmlEscape(r.customer) + " " + HtmlEscape(PricesOnPage(r)) + "\n";
    for (const auto& note : r.notes) body += HtmlEscape(note) + "\n";
    body += BookingLine(r) + "\n";
  }
  // Drops the line break that the loop put after the last booking line, so that </pre> follows the
  // text directly.
  body.pop_back();  // the block ends with the last booking line
  body += "</pre>\n";
  // One number serves twice: for page 0 it is the label "Page 1" and also the zero-based index 1
  // of the next page in the link.
  body += "<p>Page " + std::to_string(page + 1) +
          " — <a href=\"/clientliste.htm?CLpg=" + std::to_string(page + 1) +
          "\">page suivante</a></p>\n";
  return Page("Commandes", body);
}

// Keep "Aucune commande" out of this text: kelvo2-extract skips a page that contains it as the end
// of the list.
std::string NoMarkerPageHtml() {
  return Page("Maintenance",
              "<h1>Maintenance</h1>\n<p>Le service est momentanément indisponible. "
              "Merci de réessayer plus tard.</p>\n");
}

std::string ServerErrorHtml() {
  return Page("Erreur", "<h1>Erreur interne du serveur</h1>\n<p>Merci de réessayer.</p>\n");
}

// The title goes raw to Page, which escapes it, but has to be escaped here for the heading.
std::string InfoPageHtml(std::string_view title) {
  return Page(title, "<nav><a href=\"/\">Accueil</a></nav>\n<h1>" + HtmlEscape(title) +
                         "</h1>\n<p>Page de démonstration.</p>\n");
}

}  // namespace kelvo::demo
