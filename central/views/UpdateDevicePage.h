// SPDX-License-Identifier: Apache-2.0
#pragma once
// The pop-up that offers a newer firmware to a reader: which version, for which reader, what it brings, what the
// reader runs now and where the image was found. Nothing is written to a reader unless the user answers "Install";
// "Later" puts this version off until the program starts again.

#include <QWidget>

class KelvoDevice;

class UpdateDevicePage : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateDevicePage(KelvoDevice* device, QWidget* parent = nullptr);

  // The offer as the page shows it; empty when the reader has no newer firmware.
  static QString offerText(KelvoDevice* device);
  // What the reader runs now and where the offered image comes from.
  static QString originText(KelvoDevice* device);

 signals:
  void installClicked(KelvoDevice* device);
  void laterClicked(KelvoDevice* device);

 private:
  KelvoDevice* device;
};
