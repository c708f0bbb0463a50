/*
 * A copy-on-write flash image: a writer gets its own buffer whenever a holder still shares the
 * current one.
 */
#include "target/SharedImage.h"

#include <utility>

SharedImage::SharedImage(size_t size, uint8_t fill)
    : buf_(std::make_shared<std::vector<uint8_t>>(size, fill)) {}

std::span<uint8_t> SharedImage::Edit() {
    if (buf_.use_count() > 1) buf_ = std::make_shared<std::vector<uint8_t>>(*buf_);
    return {buf_->data(), buf_->size()};
}

void SharedImage::Replace(std::vector<uint8_t>&& bytes) {
    // The bytes are padded with 0xFF or cut so the image keeps its size.
    bytes.resize(buf_->size(), 0xFF);
    if (buf_.use_count() > 1)
        buf_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    else
        *buf_ = std::move(bytes);
}
