// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Ed25519 public key that packages from the update server must be signed with. The definition lives in a
// translation unit of its own that is compiled once per key and linked into each program, never into the shell
// library: the installed program gets the release key chosen when the build was configured (or none), the test
// programs get the tests' key, whose private half is in the source tree. So no installed program can trust a key
// anyone can sign with, and nothing at run time can make it trust another.

#include <QByteArray>

class FirmwareKey {
 public:
  // 44 characters of Base64 for the key's 32 bytes; empty in a build without a release key, where the update feed
  // is switched off.
  static QByteArray builtIn();
};
