// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where firmware descriptors and images are found, in the order the catalogue reads them: the user's own folder
// (packages from the update server are unpacked there, so the desktop user must be able to write it) and the
// firmware the package ships. Never the working directory: whoever can put a folder where the program starts could
// hand a reader any image.

#include <QString>
#include <QStringList>

#include <functional>

namespace trevalon {
class FirmwareFlasher;
}

class FirmwareFolders {
 public:
  // $XDG_CACHE_HOME/kelvo-central/Firmware (~/.cache/kelvo-central/Firmware by default).
  static QString downloadFolder();
  static QStringList catalogueRoots();
  // Loads every catalogue root in order; each folder or file skipped as untrusted gives one line on `log`, and
  // `rootLoaded` hears each root once its images have been added (so a caller can tell where each came from).
  static void load(trevalon::FirmwareFlasher& catalogue, const std::function<void(const QString&)>& log,
                   const std::function<void(const QString& root)>& rootLoaded = {});
};
