// SPDX-License-Identifier: Apache-2.0
#pragma once
// Which addresses the updater fetches from and the update dialog links to: https:// only, so that nobody between
// the user and the update server can see or change what is fetched. Plain http:// is allowed to this computer alone
// (127.0.0.0/8, ::1, localhost), where no network lies in between and the tests run their servers. A file:// address
// would let a feed reach into the user's own files, so it is refused like every other scheme.

#include <QString>
#include <QUrl>

class UpdateAddressPolicy {
 public:
  // Empty when url may be fetched; otherwise why not, naming what the address is for ("update feed",
  // "firmware package", ...), the address and the rule, in words a user understands.
  static QString refusal(const QUrl& url, const QString& what);

  // The same for a redirect from one address to another; a redirect never leaves https:// either.
  static QString redirectRefusal(const QUrl& from, const QUrl& to);

  static bool allows(const QUrl& url) { return refusal(url, QString()).isEmpty(); }

  static bool isLoopbackHost(const QString& host);
};
