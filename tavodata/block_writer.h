// Double-buffered output: the caller fills one block while a writer thread
// writes the other, so that the file system's own cost of a write (on tmpfs
// or the page cache, as much as the conversion itself) overlaps the work of
// making the next block instead of adding to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "output_file.h"

namespace tavodata {

class BlockWriter {
public:
    BlockWriter(OutputFile &file, size_t blockBytes);
    ~BlockWriter();  // stops the writer; what was not finished is not written
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // The block to fill next, Capacity() bytes long.
    char *Block() { return blocks_[filling_].get(); }
    size_t Capacity() const { return blockBytes_; }
    // The first `bytes` of Block() go to the writer; Block() is then the
    // other block, once the writer is done with it. Rethrows a write error.
    void Hand(size_t bytes);
    // Waits until every block handed over is written. Rethrows a write error.
    void Finish();

private:
    void WriterLoop();
    void WaitIdle(std::unique_lock<std::mutex> &lock);

    OutputFile &file_;
    const size_t blockBytes_;
    std::unique_ptr<char[]> blocks_[2];
    int filling_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    const char *pending_ = nullptr;  // handed over, not yet written
    size_t pendingBytes_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread writer_;
};

}  // namespace tavodata
