// SPDX-License-Identifier: Apache-2.0
// Any descriptor bytes the driver hands the application: the converter reads nothing past them, and what it
// accepts is made of them (every entry costs at least its three length bytes, and the map holds the last value of
// each key the list holds).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "devices/DeviceDescriptorConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QMap<QString, QString> descriptor;
  QList<DeviceDescriptorConverter::Entry> entries;
  if (!DeviceDescriptorConverter::convert(bytes, descriptor, entries)) return 0;
  if (static_cast<size_t>(entries.size()) * 3 > size) __builtin_trap();
  QMap<QString, QString> lastOfEach;
  for (const DeviceDescriptorConverter::Entry& entry : entries) lastOfEach.insert(entry.first, entry.second);
  if (lastOfEach != descriptor) __builtin_trap();
  // A MAC is shown as two hexadecimal digits per byte, whatever the bytes were.
  const QString mac = DeviceDescriptorConverter::valueText(QStringLiteral("MAC"), bytes);
  if (mac.size() != 2 * bytes.size()) __builtin_trap();
  return 0;
}
