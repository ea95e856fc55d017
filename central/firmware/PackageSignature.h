// SPDX-License-Identifier: Apache-2.0
#pragma once
// Checks a firmware package against the Ed25519 signature the feed gives for it, under the key the caller trusts
// (the updater passes the one this program was built with, FirmwareKey).

#include <QByteArray>
#include <QString>

class PackageSignature {
 public:
  // True only when signatureBase64 is a valid Ed25519 signature of the whole package under publicKeyBase64. An
  // empty key (a build without a release key) verifies nothing.
  static bool verify(const QByteArray& package, const QString& signatureBase64, const QByteArray& publicKeyBase64);
};
