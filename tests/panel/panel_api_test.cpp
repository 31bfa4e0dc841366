// The panel's JSON API: the board list, a board's state, the pins and the
// input sources; every bad request is refused with a 4xx and changes nothing.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "panel_client.h"
#include "tavocore.h"

namespace {

using nlohmann::json;

// The foreign device is skipped, so the Ovrin device added here becomes board 2, reported with its
// slot 7.
TEST_F(PanelTest, ListsTheOvrinBoardsNumberedAsTheProgramCountsThem) {
    KSim_AddDevice(0x1234, 0x5678, 1, 5);  // a foreign device: no board
    KSim_AddDevice(KSIM_PLX_VENDOR, 0x1234, 2, 7);
    const json boards = GetJson("/api/boards");
    ASSERT_EQ(boards.size(), 2u) << boards.dump();
    EXPECT_EQ(boards[0]["board"], 1);
    EXPECT_EQ(boards[1]["board"], 2);
    EXPECT_EQ(boards[1]["slot"], 7);
    // Board 2 is the third device of the bus.
    KSim_SetDioPins(2, 0xBEEF);
    EXPECT_EQ(GetJson("/api/boards/2/state")["dio"]["pins"], 0xBEEF);
}

TEST_F(PanelTest, StateShowsOutputsInVoltsRegistersAndCounters) {
    OpenBoard();
    int32_t status = 0;
    // Rate B runs from the start: the words reach the outputs one by one.
    // Channel 0 to 0x020, channel 1 to half positive full scale, channel 3 to 0xFE0.
    const uint32_t words[] = {0x00020, 0x10C00, 0x30FE0};
    for (uint32_t w : words) Tavo_Write_Local32(1, &status, OUT_DATA, w);
    // The state is read only once the simulated outputs have taken all three words.
    ASSERT_TRUE(KSim_WaitOutputIdle(0, 30000));

    const json state = GetJson("/api/boards/1/state");
    const json &out = state["outputs"];
    ASSERT_EQ(out.size(), 4u);
    // Channel 2, never written, reads code 0x800 at 0 V; 0x020 and 0xFE0 lie 2016 codes below and
    // above it, so their volts are mirror images.
    const double volts[] = {-9.836, 4.996, 0.0, 9.836};
    const int codes[] = {0x020, 0xC00, 0x800, 0xFE0};
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(out[ch]["channel"], ch);
        EXPECT_EQ(out[ch]["code"], codes[ch]);
        EXPECT_NEAR(out[ch]["volts"].get<double>(), volts[ch], 1e-3) << ch;
    }
    // Twelve registers, BCR first and AUTOCAL last, each with the simulator's live value.
    ASSERT_EQ(state["registers"].size(), 12u);
    EXPECT_EQ(state["registers"][0]["name"], "BCR");
    EXPECT_EQ(state["registers"][0]["value"], KSim_PeekRegister(0, BCR));
    EXPECT_EQ(state["registers"][11]["name"], "AUTOCAL");
    EXPECT_EQ(state["inputDepth"], KSim_InputCapacity(0));
    EXPECT_GT(state["inputDepth"].get<uint32_t>(), 0u);
    EXPECT_EQ(state["rateB"]["running"], true);
    EXPECT_DOUBLE_EQ(state["rateB"]["hz"].get<double>(), 1e6);
    EXPECT_EQ(state["rateClock"], TAVO_RATE_CLOCK_HZ);
    // The rates come from the board's own clock: a crystal 1000 ppm slow.
    KSim_SetRateClock(0, 23976000);
    const json slow = GetJson("/api/boards/1/state");
    EXPECT_EQ(slow["rateClock"], 23976000u);
    EXPECT_DOUBLE_EQ(slow["rateB"]["hz"].get<double>(), 999000);
    EXPECT_DOUBLE_EQ(slow["rateA"]["hz"].get<double>(), 23976000.0 / slow["rateA"]["divisor"].get<double>());
    for (const char *key : {"inputLevel", "interrupts", "overflowWords", "dio"}) EXPECT_TRUE(state.contains(key)) << key;
}

TEST_F(PanelTest, DioStateTellsWhichByteTheBoardDrives) {
    OpenBoard();
    KSim_SetDioPins(0, 0x1234);
    int32_t status = 0;
    Tavo_Write_Local32(1, &status, DIO, 0x400A5);  // low byte driven, 0xA5
    const json dio = GetJson("/api/boards/1/state")["dio"];
    // The port word takes the driven low byte 0xA5 from the DIO register and the undriven high
    // byte 0x12 from the pins, which still read 0x1234.
    EXPECT_EQ(dio["port"], 0x12A5);
    EXPECT_EQ(dio["lowDriven"], true);
    EXPECT_EQ(dio["highDriven"], false);
    EXPECT_EQ(dio["pins"], 0x1234);
}

TEST_F(PanelTest, PinsChangeUnderTheirMask) {
    KSim_SetDioPins(0, 0x1234);
    // 43690 is 0xAAAA on all 16 pins with no mask; then 3840 (0x0F00) under mask 65280 (0xFF00)
    // sets the high byte to 0x0F and keeps the low 0xAA.
    EXPECT_EQ(Put("/api/boards/1/dio/pins", R"({"pins": 43690})"), 200);
    EXPECT_EQ(KSim_DioPins(0), 0xAAAA);
    EXPECT_EQ(Put("/api/boards/1/dio/pins", R"({"pins": 3840, "mask": 65280})"), 200);
    EXPECT_EQ(KSim_DioPins(0), 0x0FAA);
}

TEST_F(PanelTest, BadPinRequestsAreRefusedAndChangeNothing) {
    KSim_SetDioPins(0, 0x1234);
    // Pins must be a JSON integer from 0 to 65535, a mask must fit 16 bits, pins outside the mask
    // (256 under 255) and unknown keys are refused with 400; a board number that is 0, past the
    // last board, zero-padded, not a number or too large gets 404.
    const struct {
        const char *path;
        const char *body;
        int status;
    } cases[] = {
        {"/api/boards/1/dio/pins", "", 400},
        {"/api/boards/1/dio/pins", "not json", 400},
        {"/api/boards/1/dio/pins", "[1]", 400},
        {"/api/boards/1/dio/pins", "{}", 400},
        {"/api/boards/1/dio/pins", R"({"pins": 65536})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": -1})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": 1.5})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": "12"})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": true})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": 256, "mask": 255})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": 1, "mask": 70000})", 400},
        {"/api/boards/1/dio/pins", R"({"pins": 1, "extra": 2})", 400},
        {"/api/boards/0/dio/pins", R"({"pins": 1})", 404},
        {"/api/boards/2/dio/pins", R"({"pins": 1})", 404},
        {"/api/boards/01/dio/pins", R"({"pins": 1})", 404},
        {"/api/boards/x/dio/pins", R"({"pins": 1})", 404},
        {"/api/boards/99999999999/dio/pins", R"({"pins": 1})", 404},
    };
    for (const auto &c : cases) {
        std::string answer;
        EXPECT_EQ(Put(c.path, c.body, &answer), c.status) << c.path << " " << c.body;
        // Every refusal carries a JSON body with an error key; a body that does not parse fails
        // this check too.
        EXPECT_TRUE(json::parse(answer, nullptr, false).contains("error")) << c.path << " " << c.body << ": " << answer;
    }
    EXPECT_EQ(KSim_DioPins(0), 0x1234);
}

struct SourceNow {
    int32_t kind = -1;
    double level = 0, amplitude = 0, frequency = 0;
};
// Reads one channel's source from device 0, which the panel serves as board 1.
SourceNow SourceOf(uint32_t channel) {
    SourceNow s;
    KSim_InputSource(0, channel, &s.kind, &s.level, &s.amplitude, &s.frequency);
    return s;
}

TEST_F(PanelTest, InputSourcesChangeLive) {
    EXPECT_EQ(Put("/api/boards/1/inputs/5", R"({"kind": "sine", "level": 2048, "amplitude": 500, "frequency": 12.5})"),
              200);
    const SourceNow sine = SourceOf(5);
    EXPECT_EQ(sine.kind, KSIM_SOURCE_SINE);
    EXPECT_EQ(sine.level, 2048);
    EXPECT_EQ(sine.amplitude, 500);
    EXPECT_EQ(sine.frequency, 12.5);

    EXPECT_EQ(Put("/api/boards/1/inputs/31", R"({"kind": "dc", "level": 4095})"), 200);
    EXPECT_EQ(SourceOf(31).kind, KSIM_SOURCE_DC);
    // 4095 is accepted here while 4096 is refused below, so levels run from 0 to 4095.
    EXPECT_EQ(GetJson("/api/boards/1/state")["inputs"][31]["level"], 4095);

    // Channels 0 to 3 count together; a source of its own on one of them
    // ends the count.
    EXPECT_EQ(Put("/api/boards/1/inputs/2", R"({"kind": "counting"})"), 200);
    // A counting request on channel 2 switches the whole group on, and the state then reports
    // channel 0 as counting.
    EXPECT_EQ(KSim_CountingSource(0), 1);
    EXPECT_EQ(GetJson("/api/boards/1/state")["inputs"][0]["kind"], "counting");
    EXPECT_EQ(Put("/api/boards/1/inputs/1", R"({"kind": "square", "level": 1000, "amplitude": 10, "frequency": 3})"),
              200);
    EXPECT_EQ(KSim_CountingSource(0), 0);
    EXPECT_EQ(SourceOf(1).kind, KSIM_SOURCE_SQUARE);
}

TEST_F(PanelTest, BadInputRequestsAreRefusedAndChangeNothing) {
    // Channels run 0 to 31 and an absent board gets 404; an unknown kind, a missing or extra
    // field, a level outside 0 to 4095, amplitude 3000 on level 9, a negative or 1e9 frequency,
    // counting outside channels 0 to 3, or counting with a level all get 400.
    const struct {
        const char *path;
        const char *body;
        int status;
    } cases[] = {
        {"/api/boards/1/inputs/32", R"({"kind": "dc", "level": 1})", 404},
        {"/api/boards/1/inputs/-1", R"({"kind": "dc", "level": 1})", 404},
        {"/api/boards/1/inputs/1x", R"({"kind": "dc", "level": 1})", 404},
        {"/api/boards/3/inputs/1", R"({"kind": "dc", "level": 1})", 404},
        {"/api/boards/1/inputs/1", R"({"kind": "triangle", "level": 1})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": 0, "level": 1})", 400},
        {"/api/boards/1/inputs/1", R"({"level": 1})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "dc"})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "dc", "level": 4096})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "dc", "level": -1})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "dc", "level": "7"})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "sine", "level": 9, "amplitude": 3000, "frequency": 1})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "sine", "level": 9, "amplitude": 3, "frequency": -1})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "sine", "level": 9, "amplitude": 3, "frequency": 1e9})", 400},
        {"/api/boards/1/inputs/1", R"({"kind": "dc", "level": 1, "colour": 1})", 400},
        {"/api/boards/1/inputs/4", R"({"kind": "counting"})", 400},
        {"/api/boards/1/inputs/0", R"({"kind": "counting", "level": 1})", 400},
        {"/api/boards/1/inputs/1", "{", 400},
    };
    // Counting is switched on first, so the test also shows that no refused request, not even one
    // on channels 0 to 3, ends the count.
    KSim_SetCountingSource(0, 1);
    std::vector<SourceNow> before;
    // A snapshot of all 32 sources, compared field by field afterwards.
    for (uint32_t ch = 0; ch < 32; ++ch) before.push_back(SourceOf(ch));
    for (const auto &c : cases) {
        std::string answer;
        EXPECT_EQ(Put(c.path, c.body, &answer), c.status) << c.path << " " << c.body;
        EXPECT_TRUE(json::parse(answer, nullptr, false).contains("error")) << c.path << " " << c.body << ": " << answer;
    }
    for (uint32_t ch = 0; ch < 32; ++ch) {
        const SourceNow now = SourceOf(ch);
        EXPECT_EQ(now.kind, before[ch].kind) << ch;
        EXPECT_EQ(now.level, before[ch].level) << ch;
        EXPECT_EQ(now.amplitude, before[ch].amplitude) << ch;
        EXPECT_EQ(now.frequency, before[ch].frequency) << ch;
    }
    EXPECT_EQ(KSim_CountingSource(0), 1);
}

TEST_F(PanelTest, ServesThePageAndNothingElse) {
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
    // No path reaches the file system.
    for (const char *path : {"/index.html", "/../../etc/passwd", "/etc/passwd", "/api", "/api/boards/1"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST_F(PanelTest, RequestsNamingAnotherHostAreRefused) {
    // The Host header keeps the panel's own port but names another host, and the request is
    // refused with 403.
    auto res = client_->Get("/api/boards", {{"Host", "attacker.example:" + std::to_string(port_)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
}

// A port another listener holds leaves the panel absent.
TEST(PanelPort, TakenPortLeavesNoPanel) {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the system for any free loopback port; getsockname then tells which one
    // was taken.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(sock, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    // Start fails with -1 on the held port, and the panel reports port 0, no listener of its own.
    EXPECT_EQ(KSim_PanelStart(ntohs(addr.sin_port)), -1);
    EXPECT_EQ(KSim_PanelPort(), 0);
    close(sock);
}

}  // namespace
