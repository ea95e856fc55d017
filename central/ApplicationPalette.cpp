// SPDX-License-Identifier: Apache-2.0
#include "ApplicationPalette.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

const QColor ApplicationPalette::kButtonColor(240, 240, 240);

bool ApplicationPalette::isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void ApplicationPalette::apply(QApplication& application) {
  if (isDark(QApplication::palette())) {
    qInfo("The desktop's palette is dark; Kelvo Central keeps its light colours so that its texts stay legible");
  }
  const QPalette standard = QApplication::style()->standardPalette();
  application.setPalette(standard);
  // One palette for every push button, set after the application's (which clears palettes per class). Not a style
  // sheet per button: that gives each button a palette of its own, and the style caches its drawing of a button under
  // the palette's key, so every reader page made anew would add its buttons' drawings to Qt's pixmap cache.
  QPalette buttons = standard;
  buttons.setColor(QPalette::Button, kButtonColor);
  QApplication::setPalette(buttons, "QPushButton");
}
