// SPDX-License-Identifier: Apache-2.0
// Any state record the driver hands the application: only a record of exactly 44 bytes is taken, every field
// stays within what its bytes can say, and the working-time ranges read from it are written back as the same bytes.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "devices/DeviceStateRecord.h"
#include "devices/KelvoDevice.h"

// The setting table names each setting's change signal of the device; this target makes no device, so the signals
// only need to exist.
void KelvoDevice::signalStrengthChanged(int) {}
void KelvoDevice::advertisingModeChanged(int) {}
void KelvoDevice::displayAlwaysEnabledChanged(int) {}
void KelvoDevice::backlightEnabledChanged(int) {}
void KelvoDevice::contrastLevelChanged(int) {}
void KelvoDevice::buzzerEnabledChanged(int) {}
void KelvoDevice::encryptionEnabledChanged(int) {}
void KelvoDevice::coverageRssiMinValueChanged(int) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  DeviceStateRecord record;
  const bool parsed = record.parse(bytes);
  if (parsed != (size == DeviceStateRecord::kSize)) __builtin_trap();
  if (!parsed) {
    // A refused record leaves the defaults.
    if (record.connected || record.cardStatus != 0 || record.settings != DeviceSettings()) __builtin_trap();
    return 0;
  }
  for (int value : {record.cardStatus, record.batteryLevel, record.encryptionStatus, record.usbCableStatus}) {
    if (value < 0 || value > 0xFF) __builtin_trap();
  }
  if (record.cardAtrNumber < 0 || record.cardAtrNumber > 0xFFFF) __builtin_trap();
  for (int id = 1; id <= DeviceSettings::kCount; ++id) {
    const int32_t value = record.settings.valueOf(id);
    if (value < -128 || value > 0xFF) __builtin_trap();
  }
  if (record.settings.coverageRssiMinValue > 127) __builtin_trap();
  if (record.ranges.toRecord() != bytes.mid(16)) __builtin_trap();
  if (record.ranges.toText().isEmpty()) __builtin_trap();
  return 0;
}
