// The HTML pages of the demo portal (UTF-8).
//
// A list page holds its reservations in one <pre> block, so that the browser's
// select-all copy keeps every space and line of it: the column header line ends
// with "Heure Résa " (its trailing space kept), the next line starts with one space
// before the first reservation number, and each reservation is the number and the
// title, the venue, the show line "dd/mm/yyyy hh:mm customer prices", its note lines
// and the booking line "Réservée le dd/mm/yyyy hh:mm". A footer follows the block,
// so that the last booking line ends with a line break too.
#pragma once

#include <string>
#include <string_view>

#include "tools/demo/demo_data.h"

namespace kelvo::demo {

// The home page: three links, then the login field (the fourth element that TAB
// reaches from a freshly loaded page), the password field and the submit button;
// Enter in the password field submits the form.
std::string HomePageHtml(bool failed_login);
// The page shown after a successful login.
std::string WelcomePageHtml(std::string_view login);
// How the list looks, beyond the faults of single pages.
struct ListLook {
  // Every page number past the last page shows the last page again, as many web
  // applications clamp a page number, instead of "Aucune commande".
  bool repeat_last = false;
  // Each reservation in other words on one line (a new version of the portal): the
  // header and the end stay as they are, nothing can be read.
  bool reworded = false;
  // The page calls alert() and confirm() as it loads.
  bool dialogs = false;
};

// Page `page` of the list: its reservations, or "Aucune commande" past the last.
std::string ListPageHtml(const DemoData& data, int page, const ListLook& look = {});
// A page with neither the list header nor the end marker (maintenance notice).
std::string NoMarkerPageHtml();
std::string ServerErrorHtml();
std::string InfoPageHtml(std::string_view title);

std::string HtmlEscape(std::string_view text);

}  // namespace kelvo::demo
