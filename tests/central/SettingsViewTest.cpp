// SPDX-License-Identifier: Apache-2.0
#include "SettingsView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ApplicationSettings.h"
#include "firmware/FirmwareKey.h"

namespace {

class SettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationSettings::setServerUrl("https://kem.example");
    ApplicationSettings::setLockingWorkstation(false);
  }
  QLineEdit* url() { return view.findChild<QLineEdit*>("serverUrlEdit"); }
  QCheckBox* locking() { return view.findChild<QCheckBox*>("lockingCheckBox"); }
  QPushButton* button(const char* name) { return view.findChild<QPushButton*>(name); }

  SettingsView view;
};

TEST_F(SettingsViewTest, ShowsTheStoredValuesEveryTimeItOpens) {
  EXPECT_EQ(view.windowTitle(), "Settings");
  EXPECT_EQ(view.findChild<QLabel*>("serverUrlLabel")->text(), "KEM Server URL: ");
  EXPECT_EQ(locking()->text(), "Locking workstation upon card removal");
  view.show();
  EXPECT_EQ(url()->text(), "https://kem.example");
  EXPECT_FALSE(locking()->isChecked());
  view.hide();
  ApplicationSettings::setServerUrl("https://other.example");
  view.show();
  EXPECT_EQ(url()->text(), "https://other.example");
}

// The window says whether this build takes firmware from the update server and under which key; the test programs
// are built with the tests' key, the installed program with the release key or none.
TEST_F(SettingsViewTest, TellsWhetherTheUpdateFeedIsCheckedAndWithWhichKey) {
  const struct {
    QByteArray key;
    QString text;
  } cases[] = {
      {QByteArray(), "Firmware updates from the update server: switched off (this build has no release key)"},
      {"  \n", "Firmware updates from the update server: switched off (this build has no release key)"},
      {"8lpNttS0kKSDKZMVKlob6O7UhO3kYbEk1gl2DONMO9k=\n",
       "Firmware updates from the update server: checked with the release key 8lpNttS0kKSD..."},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SettingsView::firmwareFeedText(test.key), test.text) << test.key.constData();
  }
  EXPECT_EQ(view.findChild<QLabel*>("firmwareFeedLabel")->text(),
            SettingsView::firmwareFeedText(FirmwareKey::builtIn()));
}

TEST_F(SettingsViewTest, SaveStoresAnnouncesTheAddressAndCloses) {
  QSignalSpy changed(&view, &SettingsView::kemServerAddressChanged);
  view.show();
  url()->setText("https://new.example");
  locking()->setChecked(true);
  QTest::mouseClick(button("saveButton"), Qt::LeftButton);
  EXPECT_EQ(ApplicationSettings::serverUrl(), "https://new.example");
  EXPECT_TRUE(ApplicationSettings::lockingWorkstation());
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toString(), "https://new.example");
  EXPECT_FALSE(view.isVisible());
}

TEST_F(SettingsViewTest, CancelClosesWithoutStoring) {
  QSignalSpy changed(&view, &SettingsView::kemServerAddressChanged);
  view.show();
  url()->setText("https://ignored.example");
  locking()->setChecked(true);
  QTest::mouseClick(button("cancelButton"), Qt::LeftButton);
  EXPECT_EQ(ApplicationSettings::serverUrl(), "https://kem.example");
  EXPECT_FALSE(ApplicationSettings::lockingWorkstation());
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(view.isVisible());
}

}  // namespace
