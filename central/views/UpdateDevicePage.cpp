// SPDX-License-Identifier: Apache-2.0
#include "views/UpdateDevicePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "devices/KelvoDevice.h"
#include "trevalon/firmware/Firmware.h"

UpdateDevicePage::UpdateDevicePage(KelvoDevice* device, QWidget* parent) : QWidget(parent), device(device) {
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(offerText(device), this);
  text->setObjectName(QStringLiteral("offerLabel"));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* origin = new QLabel(originText(device), this);
  origin->setObjectName(QStringLiteral("originLabel"));
  origin->setWordWrap(true);
  layout->addWidget(origin);

  auto* buttons = new QHBoxLayout();
  auto* install = new QPushButton(tr("Install"), this);
  install->setObjectName(QStringLiteral("installButton"));
  auto* later = new QPushButton(tr("Later"), this);
  later->setObjectName(QStringLiteral("laterButton"));
  buttons->addStretch();
  buttons->addWidget(install);
  buttons->addWidget(later);
  layout->addLayout(buttons);

  // The offer's answer is one key away: "Install" has the focus when the pop-up opens.
  setFocusProxy(install);
  connect(install, &QPushButton::clicked, this, [this] { emit installClicked(this->device); });
  connect(later, &QPushButton::clicked, this, [this] { emit laterClicked(this->device); });
}

QString UpdateDevicePage::offerText(KelvoDevice* device) {
  const std::shared_ptr<trevalon::Firmware> firmware = device->availableFirmware();
  if (!firmware) return QString();
  return tr("There is a newer firmware %1\navailable for device %2\n\nDescription: %3")
      .arg(QString::fromStdString(firmware->version.toString()), device->displayName(),
           QString::fromStdString(firmware->description));
}

QString UpdateDevicePage::originText(KelvoDevice* device) {
  if (!device->availableFirmware()) return QString();
  return tr("Installed now: %1\nFrom: %2")
      .arg(device->descriptor().value(QStringLiteral("Firmware")), device->availableFirmwareSource());
}
