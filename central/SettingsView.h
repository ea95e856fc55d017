// SPDX-License-Identifier: Apache-2.0
#pragma once
// The settings window: the management-server address and whether the workstation locks when the card leaves. It
// also tells whether this build takes firmware from the update server, and under which key.

#include <QWidget>
#include <memory>

namespace Ui {
class SettingsView;
}

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(QWidget* parent = nullptr);
  ~SettingsView() override;

  // The line about the update feed for a build whose firmware key is publicKeyBase64 (empty: no release key).
  static QString firmwareFeedText(const QByteArray& publicKeyBase64);

 signals:
  void kemServerAddressChanged(QString url);

 protected:
  void showEvent(QShowEvent* event) override;

 private slots:
  void on_saveButton_clicked();
  void on_cancelButton_clicked();

 private:
  std::unique_ptr<Ui::SettingsView> ui;
};
