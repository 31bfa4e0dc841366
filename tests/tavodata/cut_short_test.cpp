// A data file cut short by another program while tavodata reads it through
// its mapped window (POSIX): the program ends with a message naming the
// file and exit status 2, and leaves no half-written output behind, where
// it used to die of SIGBUS.
#include <gtest/gtest.h>

#include <filesystem>

#include "export_sink.h"
#include "output_file.h"
#include "run_files.h"
#include "tavodata_support.h"
#include "word_stream.h"

namespace {

namespace fs = std::filesystem;

TEST(CutShortDeathTest, AFileCutShortWhileReadEndsTheProgramWithItsName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tdt::ScratchDir dir;
    const std::string file = dir.Write(0, tdt::CountingWords(1 << 20));  // 16 MiB: several windows
    const std::string out = dir / "out.npy";
    EXPECT_EXIT(
        {
            // The run's size is taken, the output begun; then the file
            // shrinks before its words are read.
            const tavodata::Run run = tavodata::Run::Open({dir.Dir()});
            tavodata::OutputFile output(out);
            fs::resize_file(file, 4096);
            tavodata::WordStream words(run, 0, run.Words());
            tavodata::Chunk chunk;
            uint64_t sum = 0;
            while (words.Next(chunk)) sum += chunk.words[chunk.count - 1];
            std::printf("read past the end: %llu\n", static_cast<unsigned long long>(sum));
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "TavoData0000.txt: the file was cut short while it was being read");
    EXPECT_FALSE(fs::exists(out + ".partial")) << "the unfinished output is removed";
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
