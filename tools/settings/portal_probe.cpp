/*
 * Makes one blocking HTTP GET and sorts the outcome in two: a response came back, whatever its
 * status, or none did. A local event loop turns Qt's asynchronous reply into a plain return value.
 */
#include "portal_probe.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace kelvo {

PortalAnswer ProbePortal(const QString& address, std::chrono::milliseconds time_limit) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(address, QUrl::StrictMode));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(time_limit.count()));
  QNetworkReply* reply = network.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished will not emit the signal again, and exec() would then never
  // return.
  if (!reply->isFinished()) loop.exec();

  PortalAnswer answer;
  // Without an HTTP response this attribute is invalid, and toInt() then gives 0.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  answer.answered = status.isValid();
  answer.status = status.toInt();
  if (answer.answered) {
    answer.error = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  } else {
    answer.error = reply->errorString();
  }
  reply->deleteLater();
  return answer;
}

}  // namespace kelvo
