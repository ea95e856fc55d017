// SPDX-License-Identifier: Apache-2.0
// The application's catalogue folders: the user's cache folder and the shipped one, never the working directory,
// with each untrusted folder or file said on the caller's log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "firmware/FirmwareFolders.h"
#include "trevalon/firmware/FirmwareFlasher.h"

namespace {

void writeDescriptor(const QString& folder, const QString& id) {
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile descriptor(folder + QLatin1Char('/') + id + QStringLiteral(".xml"));
  ASSERT_TRUE(descriptor.open(QIODevice::WriteOnly));
  descriptor.write(
      "<firmware version=\"2\"><name>Kelvo firmware</name><version>2.1.0</version>"
      "<date>01.02.2026 10:30</date></firmware>");
  QFile image(folder + QLatin1Char('/') + id + QStringLiteral(".bin"));
  ASSERT_TRUE(image.open(QIODevice::WriteOnly));
  image.write("image");
}

TEST(FirmwareFolders, TheCacheFolderIsReadAndTheWorkingDirectoryNever) {
  QTemporaryDir elsewhere;
  const QString cache = FirmwareFolders::downloadFolder();
  writeDescriptor(cache, QStringLiteral("cached"));
  writeDescriptor(elsewhere.filePath(QStringLiteral("Firmware")), QStringLiteral("beside"));
  writeDescriptor(elsewhere.filePath(QStringLiteral("linked")), QStringLiteral("linked"));
  ASSERT_TRUE(
      QFile::link(elsewhere.filePath(QStringLiteral("linked/linked.xml")), cache + QStringLiteral("/linked.xml")));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

  trevalon::FirmwareFlasher catalogue;
  QStringList lines;
  FirmwareFolders::load(catalogue, [&lines](const QString& line) { lines << line; });
  QDir::setCurrent(before);
  QDir(cache).removeRecursively();

  EXPECT_FALSE(FirmwareFolders::catalogueRoots().contains(elsewhere.filePath(QStringLiteral("Firmware"))));
  ASSERT_EQ(catalogue.firmwares().size(), 1U);
  EXPECT_EQ(catalogue.firmwares().front()->id, "cached");
  EXPECT_EQ(lines, QStringList{QStringLiteral("skipped %1/linked.xml: a symbolic link").arg(cache)});
}

}  // namespace
