#pragma once
// The record a recorder playback receives, filled from a found record.
#include "FileRecord.h"
#include "klnetsdk.h"

#include <atomic>
#include <cstdint>

typedef KLNET_DEVICE_FILE_INFO DeviceFileInfo;

// All bytes zero, then the record's fields; the name is cut to fit its field (UTF-8, whole
// characters, terminated).
DeviceFileInfo MakeDeviceFileInfo(const FileRecord& rec);

// Feeds a stream port, retrying while the port's buffer is full (error 40) until bStop is
// set: dropped bytes would corrupt pictures. Returns PLAY_InputData's last result.
int InputStreamData(int nPort, const uint8_t* pBuffer, uint32_t nSize, const std::atomic<bool>* pStop);
