// Helpers of the tavodata tests: the program run in-process on argument
// lists, and runs of data files made to order (the counting source's words,
// then cut, cleared or shortened where a test wants a fault).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "tavocore_regs.h"

namespace tdt {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

// tavodata with these arguments (the program name is added).
inline Result Tavodata(std::vector<std::string> args) {
    args.insert(args.begin(), "tavodata");
    std::vector<const char *> argv;
    for (const auto &arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    Result result;
    result.status = tavodata::TavodataMain(static_cast<int>(argv.size()), argv.data(), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

inline std::string Shown(const Result &r) { return "status " + std::to_string(r.status) + "\n" + r.out + r.err; }

// The counting source's word for `channel` of a scan with count `count`.
inline uint32_t CountingWord(uint64_t count, int channel) {
    const auto code = static_cast<uint32_t>((count >> (12 * channel)) & IN_SAMPLE_MASK);
    return channel == 0 ? (code | FIRST_CHAN) : code;
}

inline std::vector<uint32_t> CountingWords(uint64_t scans, uint64_t firstCount = 0) {
    std::vector<uint32_t> words;
    for (uint64_t s = 0; s < scans; ++s) {
        for (int c = 0; c < 4; ++c) words.push_back(CountingWord(firstCount + s, c));
    }
    return words;
}

inline std::string DataFileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "TavoData%04d.txt", number);
    return name;
}

inline std::string Bytes(const std::vector<uint32_t> &words) {
    std::string bytes;
    for (uint32_t w : words) {
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    }
    return bytes;
}

inline std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory for one test, removed with its files afterwards.
class ScratchDir {
public:
    ScratchDir() {
        static int serial = 0;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() / ("tavodata-test-" + std::to_string(stamp) + "-" + std::to_string(++serial));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    std::string Dir() const { return path_.string(); }

    // Writes raw bytes as data file `number`.
    std::string Write(int number, const std::string &bytes) const {
        const std::string path = *this / DataFileName(number);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string Write(int number, const std::vector<uint32_t> &words) const { return Write(number, Bytes(words)); }
    // Writes any file of the run's directory, such as its record TavoRun.json.
    std::string WriteText(const std::string &name, const std::string &text) const {
        const std::string path = *this / name;
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        return path;
    }

private:
    fs::path path_;
};

}  // namespace tdt
