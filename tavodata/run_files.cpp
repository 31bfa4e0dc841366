/*
 * Turns the command-line arguments into a Run: either one directory searched for TavoData####.txt
 * files, or the files as given, with data-file names sorted by number and checked for duplicates
 * and gaps. Each file is then checked to be a regular file and sized, and is given the stream
 * index of its first word, so FileOf can binary-search a word back to its file and Describe can
 * name the file, the byte in it, the scan and, with a rate, the time. Bad input is thrown as
 * InputError naming the file.
 */
#include "run_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tavodata {

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "TavoData";
constexpr char kSuffix[] = ".txt";
constexpr size_t kDigits = 4;

// Gives the name a number would have, e.g. 12 gives "TavoData0012.txt"; used only to name a file
// reported as missing.
std::string DataFileName(int number) { return fmt::format("{}{:04d}{}", kPrefix, number, kSuffix); }

DataFile Stat(const fs::path &path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    // A failed status query is reported the same as a file that does not exist.
    if (error || !fs::exists(status)) throw InputError(fmt::format("{}: no such file", path.string()));
    if (!fs::is_regular_file(status)) throw InputError(fmt::format("{}: not a regular file", path.string()));
    DataFile file;
    file.path = path.string();
    file.name = path.filename().string();
    file.bytes = fs::file_size(path, error);
    if (error) throw InputError(fmt::format("{}: {}", file.path, error.message()));
    return file;
}

// Data files must follow one another from the first one given: file n + 1
// continues file n, so a missing number is a hole in the stream.
void RequireConsecutive(const std::vector<std::pair<int, fs::path>> &numbered, const fs::path &where) {
    // The list must already be sorted by number; e.g. numbers 0, 1, 3 report TavoData0002.txt in
    // `where` as missing.
    for (size_t i = 1; i < numbered.size(); ++i) {
        if (numbered[i].first == numbered[i - 1].first) {
            throw InputError(fmt::format("{}: given twice", numbered[i].second.string()));
        }
        if (numbered[i].first != numbered[i - 1].first + 1) {
            throw InputError(fmt::format("{}: missing; the run jumps from {} to {}",
                                         (where / DataFileName(numbered[i - 1].first + 1)).string(),
                                         numbered[i - 1].second.filename().string(),
                                         numbered[i].second.filename().string()));
        }
    }
}

std::vector<fs::path> FromDirectory(const fs::path &dir) {
    std::vector<std::pair<int, fs::path>> numbered;
    std::error_code error;
    // With an error_code the iterator does not throw; the loop is simply empty and the error is
    // checked after it. Names that are not data-file names are ignored.
    for (const auto &entry : fs::directory_iterator(dir, error)) {
        const int number = DataFileNumber(entry.path().filename().string());
        if (number >= 0) numbered.emplace_back(number, entry.path());
    }
    if (error) throw InputError(fmt::format("{}: {}", dir.string(), error.message()));
    if (numbered.empty()) throw InputError(fmt::format("{}: no data files ({}0000{}, ...)", dir.string(), kPrefix, kSuffix));
    std::sort(numbered.begin(), numbered.end());
    // A directory is a whole run, which begins with file 0.
    if (numbered.front().first != 0) {
        throw InputError(fmt::format("{}: missing; the run's first file is {}", (dir / DataFileName(0)).string(),
                                     numbered.front().second.filename().string()));
    }
    RequireConsecutive(numbered, dir);
    std::vector<fs::path> paths;
    for (auto &n : numbered) paths.push_back(std::move(n.second));
    return paths;
}

std::vector<fs::path> FromFiles(const std::vector<std::string> &args) {
    std::vector<std::pair<int, fs::path>> numbered;
    std::vector<fs::path> paths;
    for (const auto &arg : args) {
        const fs::path path(arg);
        // Every argument is checked before any is sorted, so a missing or non-regular file is
        // reported first.
        Stat(path);  // a missing file is named before anything else is said
        const int number = DataFileNumber(path.filename().string());
        if (number >= 0) numbered.emplace_back(number, path);
        paths.push_back(path);
    }
    // If even one name is not a data-file name, all files are kept in the order given and no gap
    // is looked for.
    if (numbered.size() != paths.size()) return paths;  // not a set of data files: as given
    std::sort(numbered.begin(), numbered.end());
    // A hole is reported in the directory of the lowest-numbered file.
    RequireConsecutive(numbered, numbered.front().second.parent_path());
    paths.clear();
    for (auto &n : numbered) paths.push_back(std::move(n.second));
    return paths;
}

}  // namespace

int DataFileNumber(const std::string &name) {
    // sizeof counts the terminating NUL, hence the minus one; only names of exactly 8 + 4 + 4
    // characters can match.
    const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() != prefix + kDigits + suffix) return -1;
    if (name.compare(0, prefix, kPrefix) != 0 || name.compare(prefix + kDigits, suffix, kSuffix) != 0) return -1;
    int number = 0;
    for (size_t i = prefix; i < prefix + kDigits; ++i) {
        // The cast keeps a negative char away from isdigit, where it would be undefined.
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

Run Run::Open(const std::vector<std::string> &args) {
    if (args.empty()) throw InputError("no run given: name its data files or their directory");
    std::vector<fs::path> paths;
    std::error_code error;
    // If the directory test fails its error is ignored and the argument goes to FromFiles, whose
    // Stat reports it.
    if (args.size() == 1 && fs::is_directory(args.front(), error)) {
        paths = FromDirectory(args.front());
    } else {
        paths = FromFiles(args);
    }
    Run run;
    for (const auto &path : paths) {
        DataFile file = Stat(path);
        // Offsets accumulate: files of 100 and 60 whole words get firstWord 0 and 100, and the run
        // holds 160 words; trailing bytes short of a word are not counted.
        file.firstWord = run.words_;
        run.words_ += file.Words();
        run.files_.push_back(std::move(file));
    }
    return run;
}

void Run::RequireWholeWords() const {
    for (const auto &file : files_) {
        if (file.bytes % kWordBytes != 0) {
            // The byte given is where the partial word starts: the size rounded down to a whole
            // number of words.
            throw InputError(fmt::format("{}, byte {}: the file ends inside a word ({} bytes is not a multiple of {})",
                                         file.name, file.bytes - file.bytes % kWordBytes, file.bytes, kWordBytes));
        }
    }
}

size_t Run::FileOf(uint64_t word) const {
    // The last file that begins at or before the word; empty files are skipped over.
    auto it = std::upper_bound(files_.begin(), files_.end(), word,
                               [](uint64_t w, const DataFile &f) { return w < f.firstWord; });
    // upper_bound finds the first file starting after the word; the one before it is the last file
    // starting at or before it.
    size_t index = it == files_.begin() ? 0 : static_cast<size_t>(it - files_.begin() - 1);
    while (index > 0 && files_[index].Words() == 0 && files_[index].firstWord == word) --index;
    return index;
}

std::string Run::Describe(uint64_t word, const Scale &scale) const {
    if (files_.empty()) return "(no file)";
    const DataFile &file = files_[FileOf(word)];
    const uint64_t scan = word / kChannels;
    std::string text = fmt::format("{}, byte {} (scan {}", file.name, (word - file.firstWord) * kWordBytes, scan);
    if (scale.HasTime()) text += fmt::format(", {:.6f} s", scale.Seconds(scan));
    return text + ")";
}

}  // namespace tavodata
