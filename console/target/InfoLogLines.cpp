/*
 * Keeps log lines back to back in chunks and records where each line ends. A line's chunk is found
 * by binary search on first-line indices for random access. An iterator instead steps its chunk
 * forward as it walks the lines.
 */
#include "target/InfoLogLines.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

void InfoLogLines::push_back(std::string_view line) {
    if (line.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("information log line of 4 GiB or more");
    const auto len = static_cast<uint32_t>(line.size());
    // A new chunk opens only when the line does not fit the rest of the last one. A line longer
    // than ChunkBytes gets a chunk of exactly its length.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < len) {
        Chunk c;
        c.capacity = static_cast<uint32_t>(std::max<size_t>(ChunkBytes, len));
        c.text = std::make_unique_for_overwrite<char[]>(c.capacity);
        c.firstLine = ends_.size();
        chunks_.push_back(std::move(c));
    }
    Chunk& c = chunks_.back();
    // The end first: should it throw, the chunk holds nothing more.
    ends_.push_back(c.used + len);
    if (len) std::memcpy(c.text.get() + c.used, line.data(), len);
    c.used += len;
}

void InfoLogLines::clear() {
    // Swapping with empty containers also gives back the vector's capacity, which clear() would
    // keep.
    std::vector<Chunk>().swap(chunks_);
    std::deque<uint32_t>().swap(ends_);
}

size_t InfoLogLines::ChunkOf(size_t i) const {
    // The last chunk whose first line is i or comes before it.
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), i,
                                        [](size_t n, const Chunk& c) { return n < c.firstLine; });
    return static_cast<size_t>(after - chunks_.begin()) - 1;
}

InfoLogLines::const_iterator::const_iterator(const InfoLogLines* log, size_t index)
    : log_(log), index_(index) {
    Load();
}

InfoLogLines::const_iterator& InfoLogLines::const_iterator::operator++() {
    ++index_;
    Load();
    return *this;
}

void InfoLogLines::const_iterator::Load() {
    if (index_ >= log_->size()) {
        line_ = {};
        return;
    }
    const auto& chunks = log_->chunks_;
    // chunk_ only moves forward, so iterating all lines costs one pass over the chunks rather than
    // a search per line.
    while (chunk_ + 1 < chunks.size() && chunks[chunk_ + 1].firstLine <= index_)
        ++chunk_;
    line_ = log_->Line(chunk_, index_);
}
