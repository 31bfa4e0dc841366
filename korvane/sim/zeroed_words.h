// The board's input buffer storage: words that read as zero without having
// been written. calloc hands out a large block as untouched zero pages, so a
// deep buffer takes memory only as far as the board has filled it, and a
// board is made without writing its whole depth first.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace ksim {

class ZeroedWords {
public:
    void Reset(size_t count) {
        words_.reset(static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t))));
        if (!words_) throw std::bad_alloc();
        size_ = count;
    }
    size_t size() const { return size_; }
    uint32_t *data() { return words_.get(); }
    uint32_t &operator[](size_t i) { return words_[i]; }

private:
    struct Free {
        void operator()(uint32_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Free> words_;
    size_t size_ = 0;
};

}  // namespace ksim
