// SPDX-License-Identifier: Apache-2.0
#include "views/UpdateFirmwareView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "devices/KelvoDevice.h"
#include "devices/KelvoDeviceManager.h"
#include "trevalon/firmware/Firmware.h"

UpdateFirmwareView::UpdateFirmwareView(KelvoDeviceManager* manager, KelvoDevice* device, bool overTheAir,
                                       QWidget* parent)
    : QDialog(parent), manager(manager) {
  setObjectName(QStringLiteral("updateFirmwareView"));
  setModal(true);
  setWindowTitle(tr("Updating Kelvo"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(device->displayName(), this);
  name->setObjectName(QStringLiteral("deviceName"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  layout->addWidget(name);
  const std::shared_ptr<trevalon::Firmware> firmware = device->availableFirmware();
  if (firmware) {
    auto* offer = new QLabel(
        tr("New firmware: %1\n\nDescription: %2")
            .arg(QString::fromStdString(firmware->version.toString()), QString::fromStdString(firmware->description)),
        this);
    offer->setObjectName(QStringLiteral("firmwareText"));
    offer->setWordWrap(true);
    layout->addWidget(offer);
  }

  pages = new QStackedWidget(this);
  pages->addWidget(createPage({tr("Please connect your Kelvo via USB"),
                               tr("Your Kelvo will be updated\n\nIn case you are logged in with Kelvo your "
                                  "workstation will be locked"),
                               tr("After update you can login again")}));
  connectHint = pages->widget(kConnectPage)->findChildren<QLabel*>().first();
  if (overTheAir) connectHint->clear();
  pages->addWidget(
      createPage({tr("Kelvo connected"), QString(), tr("After update you can login again")}, &progressText));
  pages->addWidget(createPage({tr("Kelvo connected"), tr("Done!\n\nYou can safely remove your Kelvo from USB")}));
  pages->addWidget(createPage({QString()}, &errorText));
  layout->addWidget(pages);
  warningText = new QLabel(tr("Do not unplug your Kelvo or move it away until the update has finished."), this);
  warningText->setObjectName(QStringLiteral("warningText"));
  warningText->setWordWrap(true);
  QFont warningFont = warningText->font();
  warningFont.setBold(true);
  warningText->setFont(warningFont);
  warningText->hide();
  layout->addWidget(warningText);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  cancelButton = new QPushButton(tr("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  connect(cancelButton, &QPushButton::clicked, this, &UpdateFirmwareView::cancelRun);
  buttons->addWidget(cancelButton);
  okButton = new QPushButton(tr("OK"), this);
  okButton->setObjectName(QStringLiteral("okButton"));
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(okButton);
  layout->addLayout(buttons);
  showPage(kConnectPage, false);
  setFixedWidth(420);

  connect(manager, &KelvoDeviceManager::flashConnectStateTransited, this,
          &UpdateFirmwareView::flashConnectStateTransited);
  connect(manager, &KelvoDeviceManager::flashCommitted, this, &UpdateFirmwareView::flashCommitted);
  connect(manager, &KelvoDeviceManager::flashUpdateStateTransited, this,
          &UpdateFirmwareView::flashUpdateStateTransited);
  connect(manager, &KelvoDeviceManager::flashRestartStateTransited, this,
          &UpdateFirmwareView::flashRestartStateTransited);
  connect(manager, &KelvoDeviceManager::flashFinishStateTransited, this,
          &UpdateFirmwareView::flashFinishStateTransited);
  connect(manager, &KelvoDeviceManager::flashErrorStateTransited, this, &UpdateFirmwareView::flashErrorStateTransited);
}

// Each page is a column of texts; the one left empty is the page's changing text, when it has one.
QWidget* UpdateFirmwareView::createPage(const QStringList& texts, QLabel** dynamicText) {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  for (const QString& text : texts) {
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    if (text.isEmpty() && dynamicText != nullptr) *dynamicText = label;
    layout->addWidget(label);
  }
  return page;
}

void UpdateFirmwareView::showPage(Page page, bool ended) {
  pages->setCurrentIndex(page);
  okButton->setVisible(ended);
  cancelButton->setVisible(!ended && !committed);
  warningText->setVisible(!ended && committed);
}

int UpdateFirmwareView::currentPage() const { return pages->currentIndex(); }

void UpdateFirmwareView::flashConnectStateTransited() { showPage(kConnectPage, false); }

void UpdateFirmwareView::flashCommitted() {
  committed = true;
  showPage(static_cast<Page>(pages->currentIndex()), false);
}

void UpdateFirmwareView::flashUpdateStateTransited(int percent) {
  progressText->setText(tr("Update in progress... %1%\n\nYour workstation may be locked").arg(percent));
  showPage(kUpdatePage, false);
}

void UpdateFirmwareView::flashRestartStateTransited() {
  progressText->setText(tr("Written. Your Kelvo restarts and installs its new firmware..."));
  showPage(kUpdatePage, false);
}

void UpdateFirmwareView::flashFinishStateTransited() { showPage(kFinishPage, true); }

void UpdateFirmwareView::flashErrorStateTransited(const QString& message) {
  errorText->setText(message);
  showPage(kErrorPage, true);
}

// The manager decides: a run that has just begun to change the reader is not cancelled, and the dialog stays.
void UpdateFirmwareView::cancelRun() {
  if (committed || manager == nullptr || !manager->cancelFlashing()) return;
  reject();
}

// Escape cancels what can still be cancelled and closes what has ended; it never leaves the user without word of
// a run that is still changing the reader.
void UpdateFirmwareView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) {
    QDialog::keyPressEvent(event);
    return;
  }
  if (okButton->isVisible()) {
    accept();
  } else if (cancelButton->isVisible()) {
    cancelRun();
  }
  event->accept();
}
