// One request to the portal's home address, as the browser's first navigation
// would make it: redirects followed, the certificate checked, a time limit.
#pragma once

#include <QString>
#include <chrono>

namespace kelvo {

struct PortalAnswer {
  bool answered = false;  // an HTTP response came back
  int status = 0;         // its status code, after redirects
  QString error;          // why it did not answer, or the status's reason
};

PortalAnswer ProbePortal(const QString& address,
                         std::chrono::milliseconds time_limit = std::chrono::seconds(20));

}  // namespace kelvo
