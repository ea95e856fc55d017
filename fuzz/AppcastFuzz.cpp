// SPDX-License-Identifier: Apache-2.0
// Any update feed: the parser either refuses it with a reason or lists only complete releases, each with its
// package's address resolved against the feed's, and the newest release it picks is one of them and newer than
// the installed version.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>

#include "firmware/Appcast.h"
#include "trevalon/firmware/FirmwareVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QUrl feed(QStringLiteral("https://updates.example.org/kelvo/appcast.xml"));
  const QByteArray document(reinterpret_cast<const char*>(data), static_cast<int>(size));
  Appcast appcast;
  QString error;
  if (!appcast.parse(document, feed, &error)) {
    if (error.isEmpty()) __builtin_trap();
    return 0;
  }
  for (const Appcast::Release& release : appcast.releases()) {
    if (release.version.isEmpty() || release.edSignature.isEmpty() || !release.packageUrl.isValid()) __builtin_trap();
    if (release.packageUrl.isRelative()) __builtin_trap();
  }
  const QString installed = QStringLiteral("1.4.2");
  if (const Appcast::Release* newest = appcast.newestAbove(installed)) {
    const Appcast::Release* first = appcast.releases().constData();
    if (newest < first || newest >= first + appcast.releases().size()) __builtin_trap();
    if (!(trevalon::FirmwareVersion::parse(installed.toStdString()) <
          trevalon::FirmwareVersion::parse(newest->version.toStdString()))) {
      __builtin_trap();
    }
  }
  return 0;
}
