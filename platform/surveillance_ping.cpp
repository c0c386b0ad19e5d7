/*
 * Tells an outside monitor over HTTP that a transfer has ended. Each end of transfer reads the
 * setting again, gives up if it is absent, empty or too soon after the last request, checks the
 * address and starts an asynchronous GET. The reply handler later logs a failure and emits the
 * signal, so nothing here waits for the network.
 */
#include "platform/surveillance_ping.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "platform/qt_text.h"

namespace kelvo {

SurveillancePing::SurveillancePing(const Settings& settings, LogTarget& log,
                                   const MonotonicClock& clock, std::function<bool()> problem_on,
                                   QObject* parent)
    : QObject(parent),
      settings_(settings),
      log_(log),
      clock_(clock),
      problem_on_(std::move(problem_on)),
      network_(new QNetworkAccessManager(this)) {
  // No cookie is kept from one request to the next.
  network_->setCookieJar(nullptr);
}

void SurveillancePing::TransferEnded(const TransferOutcome&) {
  const std::optional<std::string> setting = settings_.LookupSetting(kSettingSurveillance);
  if (!setting || setting->empty()) return;
  const auto now = clock_.Now();
  // A transfer ending 45 s after the last request is skipped, not postponed; one at exactly 60 s
  // goes out.
  if (last_request_ && now - *last_request_ < kMinimumInterval) return;

  QUrl url(FromCp1252(*setting), QUrl::StrictMode);
  // Shown without what the address may carry for the monitor's own use.
  const std::string shown =
      ToCp1252(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
      url.host().isEmpty()) {
    log_.LogActivity(
        "surveillance : adresse refus\xE9"
        "e (" +
        shown + "), rien n'est envoy\xE9");
    return;
  }
  // The path /ping/abc becomes /ping/abc/fail, /ping/ becomes /ping/fail and an empty path /fail;
  // a query stays in place.
  if (problem_on_ && problem_on_()) {
    QString path = url.path();
    if (!path.endsWith('/')) path += '/';
    url.setPath(path + "fail");
  }
  // Set only once the address has been accepted, so a refused one does not start the interval and
  // is logged at each transfer's end.
  last_request_ = now;

  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kTimeout).count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QNetworkReply* reply = network_->get(request);
  const QString requested = url.toString();
  // With this as context, the handler is dropped if the object goes first; the strings are copied
  // because the method has returned by then.
  connect(reply, &QNetworkReply::finished, this, [this, reply, requested, shown] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool ok = status.isValid() && status.toInt() < 400;
    if (!ok) {
      const std::string why = status.isValid() ? "HTTP " + std::to_string(status.toInt())
                                               : ToCp1252(reply->errorString());
      log_.LogActivity("surveillance : pas de r\xE9ponse de " + shown + " (" + why + ")");
    }
    emit Answered(requested, ok);
  });
}

}  // namespace kelvo
