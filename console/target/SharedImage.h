// The flash image as the console keeps it: one buffer that the running
// channels share by reference with the window. Reading is free; writing goes
// through Edit() or Replace(), which first give the image a buffer of its own
// when a channel still holds the current one, so what a channel took at its
// start never changes under it. A copy of a SharedImage shares the buffer too
// (a snapshot that later writes do not reach).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// What a channel holds of the image: the bytes as they stood when it took them.
using ImageRef = std::shared_ptr<const std::vector<uint8_t>>;

class SharedImage {
  public:
    SharedImage(size_t size, uint8_t fill);

    size_t size() const { return buf_->size(); }
    const uint8_t* data() const { return buf_->data(); }
    uint8_t operator[](size_t i) const { return (*buf_)[i]; }
    std::vector<uint8_t>::const_iterator begin() const { return buf_->begin(); }
    std::vector<uint8_t>::const_iterator end() const { return buf_->end(); }
    operator std::span<const uint8_t>() const { return {buf_->data(), buf_->size()}; }
    operator const std::vector<uint8_t>&() const { return *buf_; }
    bool operator==(const std::vector<uint8_t>& other) const { return *buf_ == other; }

    // The bytes for writing: the image's own buffer, copied first when a
    // holder shares it. Valid until the image is next shared or replaced.
    std::span<uint8_t> Edit();
    // The whole image becomes bytes (same size); nothing is copied.
    void Replace(std::vector<uint8_t>&& bytes);
    // The bytes as they stand now, for a holder.
    ImageRef Share() const { return buf_; }
    // True while some holder shares the current buffer.
    bool Shared() const { return buf_.use_count() > 1; }

  private:
    std::shared_ptr<std::vector<uint8_t>> buf_;
};
