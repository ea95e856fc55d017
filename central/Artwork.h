// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's pictures as the window's scale wants them: every picture is rendered from its drawing at build
// time once as it is and once at twice its size ("name@2x.png"); a window scaled by two or more takes the double,
// so it stays sharp. (QIcon finds the double by itself; labels' pixmaps come from here.)

#include <QIcon>
#include <QPixmap>
#include <QString>

class Artwork {
 public:
  // The picture at `resource` (":/res/gui/Logo.png") for a device pixel ratio; empty for an empty name. Each file is
  // decoded once and kept: QPixmap's own loading keeps its result only in the pixmap cache, which lets go of what
  // was not used lately, so a page made after a quiet half minute decoded its symbols again (a quarter of a
  // megabyte for the lock, converted on threads Qt starts for it). GUI thread only.
  static QPixmap pixmap(const QString& resource, qreal devicePixelRatio);
  // The same for the application's ratio.
  static QPixmap pixmap(const QString& resource);
  // The one icon of the picture at `resource`, shared by every page that shows it. Qt caches an icon's renderings
  // under the icon's own key, so a new QIcon per page would put a new copy of the same rendering in the pixmap cache
  // each time a reader's page is made. GUI thread only.
  static QIcon icon(const QString& resource);
  // "name@2x.png" for "name.png".
  static QString doubleOf(const QString& resource);

 private:
  static QPixmap decoded(const QString& file, qreal devicePixelRatio);
};
