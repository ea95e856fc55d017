// SPDX-License-Identifier: Apache-2.0
#include "firmware/UpdateAddressPolicy.h"

#include <QHostAddress>

namespace {

const QString kRule =
    QStringLiteral("only https:// addresses are fetched (http:// only from this computer: 127.0.0.1, ::1, localhost)");

}  // namespace

bool UpdateAddressPolicy::isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

QString UpdateAddressPolicy::refusal(const QUrl& url, const QString& what) {
  const QString scheme = url.scheme().toLower();
  const bool secure = scheme == QLatin1String("https") && !url.host().isEmpty();
  const bool local = scheme == QLatin1String("http") && isLoopbackHost(url.host());
  if (url.isValid() && (secure || local)) return QString();
  return QStringLiteral("The %1 address %2 is refused: %3").arg(what, url.toDisplayString(), kRule);
}

QString UpdateAddressPolicy::redirectRefusal(const QUrl& from, const QUrl& to) {
  QString refused = refusal(to, QStringLiteral("redirect"));
  if (!refused.isEmpty()) return refused;
  if (from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() != QLatin1String("https")) {
    return QStringLiteral("The redirect from %1 to %2 is refused: it would leave https://")
        .arg(from.toDisplayString(), to.toDisplayString());
  }
  return QString();
}
