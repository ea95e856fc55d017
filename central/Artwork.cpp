// SPDX-License-Identifier: Apache-2.0
#include "Artwork.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>

QString Artwork::doubleOf(const QString& resource) {
  const int dot = resource.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return resource + QStringLiteral("@2x");
  return resource.left(dot) + QStringLiteral("@2x") + resource.mid(dot);
}

QPixmap Artwork::pixmap(const QString& resource, qreal devicePixelRatio) {
  if (resource.isEmpty()) return QPixmap();
  if (devicePixelRatio > 1.0) {
    const QString twice = doubleOf(resource);
    if (QFile::exists(twice)) return decoded(twice, 2.0);
  }
  return decoded(resource, 1.0);
}

QPixmap Artwork::decoded(const QString& file, qreal devicePixelRatio) {
  // Bounded by the pictures built into the program (about 4 MB decoded if every one were shown). Never destroyed,
  // for the reason given in icon().
  static auto* const pixmaps = new QHash<QString, QPixmap>();
  auto found = pixmaps->constFind(file);
  if (found == pixmaps->constEnd()) {
    QPixmap loaded(file);
    loaded.setDevicePixelRatio(devicePixelRatio);
    found = pixmaps->insert(file, loaded);
  }
  return *found;
}

QPixmap Artwork::pixmap(const QString& resource) { return pixmap(resource, qApp->devicePixelRatio()); }

QIcon Artwork::icon(const QString& resource) {
  // Bounded by the pictures built into the program. Never destroyed: pixmaps must not outlive the application
  // object, and static destruction would free them after it.
  static auto* const icons = new QHash<QString, QIcon>();
  auto found = icons->constFind(resource);
  if (found == icons->constEnd()) found = icons->insert(resource, QIcon(resource));
  return *found;
}
