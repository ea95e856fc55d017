// SPDX-License-Identifier: Apache-2.0
// Any entry name a firmware package may carry, read as the unpacker reads it: a name it accepts stays inside the
// folder it is unpacked to, the way the unpacker then makes its path.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "firmware/PackageUnpacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (!PackageUnpacker::isSafeEntryName(name)) return 0;
  static const QString root = QStringLiteral("/unpacked/package");
  static const QDir folder(root);
  const QString path = QDir::cleanPath(folder.filePath(name));
  if (!path.startsWith(root + QLatin1Char('/'))) __builtin_trap();
  // The folders made for a file: its own folder, within the package's.
  const QString parent = QDir::cleanPath(folder.filePath(QFileInfo(name).path()));
  if (parent != root && !parent.startsWith(root + QLatin1Char('/'))) __builtin_trap();
  // And the bytes the file system gets for it name the same place.
  const QByteArray encoded = QFile::encodeName(path);
  if (encoded.contains('\0') || QFile::decodeName(encoded) != path) __builtin_trap();
  return 0;
}
