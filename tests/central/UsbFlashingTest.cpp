// SPDX-License-Identifier: Apache-2.0
// The application's USB route against a bootloader emulated on a umockdev test bed (run under scripts/with-usb with
// scenarios/usb-bootloader.json): the finder sees the reader by its whole serial, and the flasher writes the
// bootloader once the reader no longer answers over the air.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "ScriptedReaderDevice.h"
#include "firmware/KelvoFlasher.h"
#include "firmware/KelvoUsbReaderFinder.h"
#include "kelvo/simulator/kelvo/SignedFirmwareImage.h"

namespace {

const char kReport[] = "usb-bootloader.report";

// A device whose serial only ends (or only begins) with the one sought is another device: it must never be taken
// for the reader and written.
TEST(UsbFlashing, TheFinderSeesTheReaderByItsWholeSerialOnly) {
  KelvoUsbReaderFinder finder(QStringLiteral("KLV21234567890"));
  QSignalSpy found(&finder, &KelvoUsbReaderFinder::usbReaderFound);
  EXPECT_TRUE(found.wait(5000));
  const QString others[] = {QStringLiteral("21234567890"), QStringLiteral("KLV2123456789"),
                            QStringLiteral("XKLV21234567890"), QStringLiteral("KLV29999999999")};
  std::vector<std::unique_ptr<KelvoUsbReaderFinder>> finders;
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (const QString& serial : others) {
    finders.push_back(std::make_unique<KelvoUsbReaderFinder>(serial));
    spies.push_back(std::make_unique<QSignalSpy>(finders.back().get(), &KelvoUsbReaderFinder::usbReaderFound));
  }
  QTest::qWait(2500);
  for (size_t index = 0; index < spies.size(); ++index) EXPECT_TRUE(spies[index]->isEmpty()) << index;
}

TEST(UsbFlashing, AReaderInItsBootloaderIsWrittenPageByPage) {
  QFile::remove(kReport);
  ScriptedReaderDevice reader(QStringLiteral("KLV21234567890"));  // it answers nothing over the air any more
  const std::vector<uint8_t> image = kelvo::simulator::SignedFirmwareImage::make("2.3.0", 3);
  KelvoFlasher flasher(&reader,
                       QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())));
  QSignalSpy progress(&flasher, &KelvoFlasher::flashUpdateStateTransited);
  QSignalSpy finished(&flasher, &KelvoFlasher::flashFinishStateTransited);
  QSignalSpy errors(&flasher, &KelvoFlasher::errorOccurred);
  flasher.startUsb();
  ASSERT_TRUE(finished.wait(20000)) << errors.size();
  QList<int> percents;
  for (const QList<QVariant>& report : progress) percents << report.first().toInt();
  EXPECT_EQ(percents, QList<int>({0, 0, 33, 66, 100}));
  QFile report(kReport);
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  EXPECT_EQ(report.readAll(), QByteArray(R"({"generation": 2, "pages": 3, "erased": true, "installed": "2.3.0"})"));
}

TEST(UsbFlashing, AReaderOfUnknownGenerationIsNeverWrittenAndSaidSoEachSecond) {
  QFile::remove(kReport);
  // No bootloader on the bus carries this serial, and none could be told which generation's routine it takes.
  ScriptedReaderDevice reader(QStringLiteral("21234567890"));
  const std::vector<uint8_t> image = kelvo::simulator::SignedFirmwareImage::make("2.3.0", 3);
  KelvoFlasher flasher(&reader,
                       QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<int>(image.size())));
  QSignalSpy progress(&flasher, &KelvoFlasher::flashUpdateStateTransited);
  QSignalSpy errors(&flasher, &KelvoFlasher::errorOccurred);
  flasher.startUsb();
  QTest::qWait(3500);
  EXPECT_GE(errors.size(), 2);
  EXPECT_LE(errors.size(), 4);
  for (const QList<QVariant>& error : errors) EXPECT_EQ(error.first().toString(), "Unknown Device type to flash!");
  EXPECT_TRUE(progress.isEmpty());
  EXPECT_FALSE(QFile::exists(kReport));
}

}  // namespace
