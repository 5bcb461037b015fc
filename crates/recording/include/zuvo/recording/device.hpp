// The device identity: an identifier (UUID text in device.json) and a 32-byte device key
// (raw in device.key), both in the application data folder, made on first use and kept in
// memory for the life of the process.
//
// load_or_create runs under one lock per store, so two first calls never write the files at
// the same time; after the first success every call answers the same identity without touching
// the disk. A failure is not kept; the next call tries again. Files are written through
// "device.partial": a stale one is removed first and the new one is created with mode 0600.
// A damaged file is never rewritten.
//
// May be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "zuvo/runtime/result.hpp"
#include "zuvo/seal/keys.hpp"
#include "zuvo/seal/secret_bytes.hpp"

namespace zuvo_desktop_lib::recording {

struct DeviceIdentity {
  zuvo_seal::SecretBytes key;  // 32 bytes
  zuvo_seal::Uuid id{};
};

// The application data folder, or the path resolver's error text.
using DataFolder = std::function<zuvo::Result<std::filesystem::path>()>;

class DeviceStore {
 public:
  DeviceStore() = default;
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  // The cached identity, or reads/creates the files in `data_folder()` (asked only while
  // nothing is cached). The identity lives as long as the store.
  zuvo::Result<const DeviceIdentity*> load_or_create(const DataFolder& data_folder);

 private:
  std::mutex mutex_;
  std::unique_ptr<DeviceIdentity> identity_;
  std::atomic<const DeviceIdentity*> cached_{nullptr};
};

// The identity of `store`, or the process-wide one when `store` is null.
zuvo::Result<const DeviceIdentity*> load_or_create_device(const DataFolder& data_folder, DeviceStore* store = nullptr);
// The command device_id: the identifier's text, or the error text.
zuvo::Result<std::string> device_id(const DataFolder& data_folder, DeviceStore* store = nullptr);

// {"deviceId": "…"} with a two-space indent and no final line break.
std::string write_device_file(const zuvo_seal::Uuid& id);
// Writes `bytes` to `target` through the target's name with the extension "partial": removes a
// stale temporary file, creates it anew (0600), writes, fsyncs, renames over the target. An
// error is the failing step's system text; the target is then unchanged.
zuvo::Result<void> write_via_partial(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace zuvo_desktop_lib::recording
