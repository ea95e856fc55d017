// SPDX-License-Identifier: Apache-2.0
#pragma once
// A panel whose background is one of the program's pictures, stretched over the whole panel, with its children
// drawn on top. Painted here rather than by a style sheet's border-image: a style sheet loads its image for every
// widget it is applied to, and decodes it anew whenever Qt's pixmap cache has let go of it (which it does with
// what was not used lately), so a panel made with every reader's page decoded its background all day long.

#include <QPixmap>
#include <QString>
#include <QWidget>

class PicturePanel : public QWidget {
  Q_OBJECT

 public:
  explicit PicturePanel(const QString& resource, QWidget* parent = nullptr);
  QString resource() const { return pictureResource; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString pictureResource;
  QPixmap picture;
};
