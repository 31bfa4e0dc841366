/*
 * Double-buffered output through one writer thread. The caller fills Block() and calls Hand, which
 * waits until the writer is idle, publishes that block as pending_ and switches filling_ to the
 * other block. The writer thread writes pending_ outside the lock, then clears it and signals. A
 * failed write is stored and stops the thread; the next Hand or Finish rethrows it. Call Finish
 * before using the file, because the destructor stops the thread without waiting for pending data.
 */
#include "block_writer.h"

namespace tavodata {

// writer_ is declared last, so the thread starts only after the mutex, buffers and flags are
// built.
BlockWriter::BlockWriter(OutputFile &file, size_t blockBytes)
    : file_(file),
      blockBytes_(blockBytes),
      blocks_{std::make_unique<char[]>(blockBytes), std::make_unique<char[]>(blockBytes)},
      writer_([this] { WriterLoop(); }) {}

BlockWriter::~BlockWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void BlockWriter::WaitIdle(std::unique_lock<std::mutex> &lock) {
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    if (error_) std::rethrow_exception(error_);
}

void BlockWriter::Hand(size_t bytes) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        WaitIdle(lock);
        pending_ = blocks_[filling_].get();
        pendingBytes_ = bytes;
    }
    changed_.notify_all();
    // Safe without the lock: only the calling thread reads or writes filling_.
    filling_ ^= 1;
}

void BlockWriter::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
}

void BlockWriter::WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ != nullptr || stop_; });
        // The stop flag is checked first, so a block still pending at destruction is dropped.
        if (stop_) return;
        const char *data = pending_;
        const size_t bytes = pendingBytes_;
        lock.unlock();
        std::exception_ptr error;
        try {
            file_.Write(data, bytes);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        // After a failed write nothing more is written: the caller learns
        // of it at its next hand-over and the file is never committed.
        if (error) {
            error_ = error;
            stop_ = true;
        }
        pending_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace tavodata
