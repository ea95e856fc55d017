// SPDX-License-Identifier: Apache-2.0
#pragma once
// The dialog that follows a flashing run through its states: connect the reader by USB, writing with its progress,
// the restart that installs the image, done, or the reason it cannot go on. Until the run first changes the reader
// "Cancel" (and Escape) end it with nothing written; from then on the dialog says not to unplug or move the reader
// away and cannot be dismissed until the run has ended, when "OK" closes it.

#include <QDialog>
#include <QString>

class KelvoDevice;
class KelvoDeviceManager;
class QLabel;
class QPushButton;
class QStackedWidget;

class UpdateFirmwareView : public QDialog {
  Q_OBJECT

 public:
  enum Page { kConnectPage, kUpdatePage, kFinishPage, kErrorPage };

  // overTheAir: the reader takes its firmware over the air, so no cable is asked for.
  UpdateFirmwareView(KelvoDeviceManager* manager, KelvoDevice* device, bool overTheAir, QWidget* parent = nullptr);

  int currentPage() const;

 public slots:
  void flashConnectStateTransited();
  void flashCommitted();
  void flashUpdateStateTransited(int percent);
  void flashRestartStateTransited();
  void flashFinishStateTransited();
  void flashErrorStateTransited(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* createPage(const QStringList& texts, QLabel** dynamicText = nullptr);
  void showPage(Page page, bool ended);
  void cancelRun();

  KelvoDeviceManager* manager = nullptr;
  bool committed = false;
  QStackedWidget* pages = nullptr;
  QLabel* progressText = nullptr;
  QLabel* errorText = nullptr;
  QLabel* connectHint = nullptr;
  QLabel* warningText = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
};
