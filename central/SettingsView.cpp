// SPDX-License-Identifier: Apache-2.0
#include "SettingsView.h"

#include "ApplicationSettings.h"
#include "firmware/FirmwareKey.h"
#include "ui_SettingsView.h"

namespace {

// Enough of the key's Base64 for an administrator to tell it from another.
constexpr int kShownKeyCharacters = 12;

}  // namespace

SettingsView::SettingsView(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::SettingsView>()) {
  ui->setupUi(this);
  ui->firmwareFeedLabel->setText(firmwareFeedText(FirmwareKey::builtIn()));
}

QString SettingsView::firmwareFeedText(const QByteArray& publicKeyBase64) {
  if (publicKeyBase64.trimmed().isEmpty()) {
    return tr("Firmware updates from the update server: switched off (this build has no release key)");
  }
  return tr("Firmware updates from the update server: checked with the release key %1...")
      .arg(QString::fromLatin1(publicKeyBase64.trimmed().left(kShownKeyCharacters)));
}

SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent* event) {
  ui->lockingCheckBox->setChecked(ApplicationSettings::lockingWorkstation());
  ui->serverUrlEdit->setText(ApplicationSettings::serverUrl());
  QWidget::showEvent(event);
}

void SettingsView::on_saveButton_clicked() {
  ApplicationSettings::setLockingWorkstation(ui->lockingCheckBox->isChecked());
  const QString url = ui->serverUrlEdit->text();
  ApplicationSettings::setServerUrl(url);
  emit kemServerAddressChanged(url);
  close();
}

void SettingsView::on_cancelButton_clicked() { close(); }
