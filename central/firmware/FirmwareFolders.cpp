// SPDX-License-Identifier: Apache-2.0
#include "firmware/FirmwareFolders.h"

#include <QFile>
#include <QStandardPaths>

#include <string>

#include "trevalon/firmware/FirmwareFlasher.h"

QString FirmwareFolders::downloadFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/kelvo-central/Firmware");
}

QStringList FirmwareFolders::catalogueRoots() { return {downloadFolder(), QStringLiteral(KELVO_SHIPPED_FIRMWARE_DIR)}; }

void FirmwareFolders::load(trevalon::FirmwareFlasher& catalogue, const std::function<void(const QString&)>& log,
                           const std::function<void(const QString& root)>& rootLoaded) {
  const trevalon::FirmwareFlasher::Log skipped = [log](const std::string& line) {
    if (log) log(QFile::decodeName(QByteArray::fromStdString(line)));
  };
  for (const QString& root : catalogueRoots()) {
    catalogue.load(QFile::encodeName(root).toStdString(), skipped);
    if (rootLoaded) rootLoaded(root);
  }
}
