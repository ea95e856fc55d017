// SPDX-License-Identifier: Apache-2.0
#include "PicturePanel.h"

#include <QPainter>

#include "Artwork.h"

PicturePanel::PicturePanel(const QString& resource, QWidget* parent)
    : QWidget(parent), pictureResource(resource), picture(Artwork::pixmap(resource)) {}

void PicturePanel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(rect(), picture);
}
