// A move-only buffer for key material that overwrites itself with zeros (OPENSSL_cleanse)
// before its memory is released, and on clear(). Copies are made only by an explicit copy().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zuvo_seal {

class SecretBytes {
 public:
  SecretBytes() = default;
  // n zero bytes.
  explicit SecretBytes(std::size_t n);
  // A copy of `bytes` (the caller clears its own copy).
  static SecretBytes from(std::span<const std::uint8_t> bytes);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  SecretBytes copy() const { return from(bytes()); }

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> bytes() noexcept { return {data_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }

  // Zeros and releases the bytes; size() becomes 0.
  void clear() noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Overwrites memory with zeros in a way the compiler cannot drop.
void cleanse(void* data, std::size_t n) noexcept;

}  // namespace zuvo_seal
