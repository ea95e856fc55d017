// SPDX-License-Identifier: Apache-2.0
#include "firmware/FirmwareKey.h"

QByteArray FirmwareKey::builtIn() { return QByteArrayLiteral(KELVO_FIRMWARE_PUBLIC_KEY); }
