// SPDX-License-Identifier: Apache-2.0
#include "Artwork.h"

#include <gtest/gtest.h>

#include <QPixmapCache>

namespace {

// Every picture comes twice: as drawn for a window at scale 1, and at twice the size for a doubled window, where
// it keeps its logical size and its sharpness.
TEST(ArtworkTest, ADoubledWindowGetsTheDoublePicture) {
  const QString logo = QStringLiteral(":/res/gui/Logo.png");
  const QPixmap plain = Artwork::pixmap(logo, 1.0);
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(plain.devicePixelRatio(), 1.0);
  for (const qreal ratio : {2.0, 3.0}) {
    const QPixmap sharp = Artwork::pixmap(logo, ratio);
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(sharp.size(), plain.size() * 2);
  }
  EXPECT_EQ(Artwork::doubleOf(logo), ":/res/gui/Logo@2x.png");
  EXPECT_TRUE(Artwork::pixmap(QString(), 2.0).isNull());
  // A picture without a double (none is missing today) falls back to the plain one.
  EXPECT_EQ(Artwork::pixmap(QStringLiteral(":/res/i18n/none.png"), 2.0).isNull(), true);
}

// Pages are made every time a reader comes back, often after the pixmap cache has let go of their symbols (it drops
// what was not used lately, every half minute). A symbol must then be the decoding made before, not a new one.
TEST(ArtworkTest, APictureIsDecodedOnceAndKeptBeyondThePixmapCache) {
  const QString lock = QStringLiteral(":/res/gui/lock-256.png");
  for (const qreal ratio : {1.0, 2.0}) {
    const qint64 first = Artwork::pixmap(lock, ratio).cacheKey();
    QPixmapCache::clear();
    EXPECT_EQ(Artwork::pixmap(lock, ratio).cacheKey(), first) << ratio;
  }
  EXPECT_NE(Artwork::pixmap(lock, 1.0).cacheKey(), Artwork::pixmap(lock, 2.0).cacheKey());
}

}  // namespace
