// SPDX-License-Identifier: Apache-2.0
// Any answer a reader gives to the application's raw RPC requests (bond list, erasing a bond, writing the external
// flash, entering the bootloader): nothing is read past the answer, and every bond name is made of its bytes.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "devices/KelvoRpcCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray answer(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QMap<int, QString> names;
  int ownIndex = -1;
  QString problem;
  const bool listed = KelvoRpcCodec::readBondList(answer, names, ownIndex, problem);
  if (listed && (ownIndex < 0 || ownIndex > 0xFF)) __builtin_trap();
  size_t nameBytes = 0;
  for (auto name = names.cbegin(); name != names.cend(); ++name) {
    if (name.key() < 0 || name.key() > 0xFF) __builtin_trap();
    nameBytes += 2;
  }
  if (!names.isEmpty() && nameBytes + 2 > size) __builtin_trap();
  problem.clear();
  const bool erased = KelvoRpcCodec::readEraseBond(answer, problem);
  if (erased != (size > 0 && data[0] == 0)) __builtin_trap();
  problem.clear();
  KelvoRpcCodec::readExternalFlashWrite(answer, problem);
  KelvoRpcCodec::bootloaderNotSupported(answer);
  // The request side with offsets and lengths taken from the answer's bytes: a request never reaches past the data.
  if (size >= 4) {
    const int offset = static_cast<int>(data[0]) << 8 | data[1];
    const int length = static_cast<int>(data[2]) << 8 | data[3];
    const QByteArray image = answer.mid(4);
    QByteArray request;
    if (KelvoRpcCodec::externalFlashWriteRequest(image, offset, length, request, problem)) {
      if (offset + length > image.size() || request.size() != 7 + length) __builtin_trap();
      if (request.mid(7) != image.mid(offset, length)) __builtin_trap();
    }
  }
  return 0;
}
