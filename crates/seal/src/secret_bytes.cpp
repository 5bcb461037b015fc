/*
 * Holds secret bytes in a heap buffer that is zeroed before it is freed: the destructor and move
 * assignment both go through clear(), which needs the size as well as the pointer.
 */
#include "zuvo/seal/secret_bytes.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace zuvo_seal {

void cleanse(void* data, std::size_t n) noexcept {
  if (data != nullptr && n != 0) OPENSSL_cleanse(data, n);
}

SecretBytes::SecretBytes(std::size_t n) : data_(n ? new std::uint8_t[n]() : nullptr), size_(n) {}

SecretBytes SecretBytes::from(std::span<const std::uint8_t> bytes) {
  SecretBytes s(bytes.size());
  if (!bytes.empty()) std::memcpy(s.data_.get(), bytes.data(), bytes.size());
  return s;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  // Moving the pointer nulls it but leaves the size, so it is reset by hand to keep the two in
  // step.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() noexcept {
  cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace zuvo_seal
