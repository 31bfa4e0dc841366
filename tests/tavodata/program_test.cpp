// tavodata on the files that the real entry C writes, run on the virtual
// console with the simulated board's counting source.
#include <gtest/gtest.h>

#include "acquisition_fixture.h"
#include "tavodata_support.h"

namespace {

using tdt::Tavodata;

class TavodataOnEntryC : public ContinuousInputTest {
protected:
    // A saving run of `seconds` at 1024 scans a second, the data files in the
    // current directory.
    void SavingRun(const char *seconds) {
        KSim_SetCountingSource(0, 1);
        Enter("1024", seconds, 'Y');
        Done();
    }
    // The bytes of data files 0, 1, ... one after another.
    static std::string AllFiles() {
        std::string bytes;
        for (int i = 0; tdt::fs::exists(acq::DataFile(i)); ++i) bytes += tdt::ReadFile(acq::DataFile(i));
        return bytes;
    }
    // The data part of an .npy file.
    static std::string NpyData(const std::string &path) {
        const std::string bytes = tdt::ReadFile(path);
        const size_t header = static_cast<unsigned char>(bytes.at(8)) | static_cast<size_t>(static_cast<unsigned char>(bytes.at(9))) << 8;
        return bytes.substr(10 + header);
    }
};

TEST_F(TavodataOnEntryC, ASavedRunChecksWholeAndExportsItsWords) {
    SavingRun("2");
    const uint64_t words = acq::FileWords(0);
    ASSERT_GT(words, 0u);

    const auto check = Tavodata({"check", "--counting", ".", "--rate", "1024"});
    EXPECT_EQ(check.status, 0) << tdt::Shown(check);
    EXPECT_NE(check.out.find("counting: 0 gap(s), 0 scans missing; 0 repeat(s), 0 scans repeated"), std::string::npos);

    const auto exported = Tavodata({"export", "--raw", "--npy", "run.npy", "."});
    ASSERT_EQ(exported.status, 0) << tdt::Shown(exported);
    EXPECT_EQ(NpyData("run.npy"), tdt::ReadFile(acq::DataFile(0)));

    // The counting source's channel 0 climbs by one a scan from 0.
    ASSERT_EQ(Tavodata({"export", ".", "--csv", "run.csv", "--channels", "0", "--rate", "1024", "--to", "0.0025"}).status, 0);
    EXPECT_EQ(tdt::ReadFile("run.csv"), "time,ch0\n0,0\n0.0009766,1\n0.0019531,2\n");
}

// A small word limit per file makes the writer roll over after every
// buffer: the files read as one stream, empty trailing files included.
TEST_F(TavodataOnEntryC, ARollOverRunReadsAsOneStream) {
    DiskWriterSetFileLimits(1, 8);
    SavingRun("3");
    ASSERT_GT(acq::FileWords(1), 0u) << "the run did not roll over";

    const auto check = Tavodata({"check", ".", "--counting"});
    EXPECT_EQ(check.status, 0) << tdt::Shown(check);
    EXPECT_NE(check.out.find("files: 8,"), std::string::npos) << check.out;

    ASSERT_EQ(Tavodata({"export", ".", "--raw", "--npy", "run.npy"}).status, 0);
    EXPECT_EQ(NpyData("run.npy"), AllFiles());

    const auto info = Tavodata({"info", ".", "--rate", "1024"});
    ASSERT_EQ(info.status, 0) << tdt::Shown(info);
    EXPECT_NE(info.out.find("  TavoData0001.txt              16384 bytes\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  TavoData0007.txt                  0 bytes\n"), std::string::npos) << info.out;
}

}  // namespace
