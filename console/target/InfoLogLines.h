// The information log's lines: every line the console logged since it started
// or since the log was last cleared, kept for the run log and the production
// log in little memory. The text of the lines lies back to back in chunks of
// ChunkBytes (a line never straddles two chunks; a longer line has a chunk of
// its own), and each line has the 32-bit offset where it ends in its chunk:
// about 4 bytes a line beyond its text, and no big buffer that is ever
// reallocated. A line reads as a std::string_view, valid until clear().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

class InfoLogLines {
    struct Chunk {
        std::unique_ptr<char[]> text;
        uint32_t capacity = 0;
        uint32_t used = 0;
        size_t firstLine = 0; // the index of its first line
    };

  public:
    static constexpr size_t ChunkBytes = 64 * 1024;

    using value_type = std::string_view;
    using size_type = size_t;

    // Over the lines in order. *it is the current line, held in the iterator
    // (so that `auto&` binds to it); it is valid until the iterator moves.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = const std::string_view&;

        const_iterator() = default;
        reference operator*() const { return line_; }
        pointer operator->() const { return &line_; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& o) const { return index_ == o.index_; }

      private:
        friend class InfoLogLines;
        const_iterator(const InfoLogLines* log, size_t index);
        void Load();

        const InfoLogLines* log_ = nullptr;
        size_t index_ = 0;
        size_t chunk_ = 0;
        std::string_view line_;
    };
    using iterator = const_iterator;

    InfoLogLines() = default;
    InfoLogLines(InfoLogLines&&) = default;
    InfoLogLines& operator=(InfoLogLines&&) = default;

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Line i (i < size()).
    std::string_view operator[](size_t i) const { return Line(ChunkOf(i), i); }
    // The last line (not empty()).
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Appends a copy of the line (which may be empty). A line of 4 GiB or
    // more throws std::length_error and leaves the log as it was.
    void push_back(std::string_view line);
    // Drops every line and gives their memory back.
    void clear();

  private:
    // The chunk that holds line i.
    size_t ChunkOf(size_t i) const;
    std::string_view Line(size_t chunk, size_t i) const {
        const Chunk& c = chunks_[chunk];
        const uint32_t from = i == c.firstLine ? 0 : ends_[i - 1];
        return {c.text.get() + from, ends_[i] - from};
    }

    std::vector<Chunk> chunks_;
    std::deque<uint32_t> ends_; // per line: where it ends in its chunk
};
