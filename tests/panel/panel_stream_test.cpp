// The live stream: every output record entry, in order, with its time, and
// the board's state with each event.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "panel_client.h"
#include "tavocore.h"

namespace {

using nlohmann::json;

// Reads the stream of board 1 on a thread of its own, parsing each event.
class StreamReader {
public:
    explicit StreamReader(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this] {
            client_.Get("/api/boards/1/stream", [this](const char *data, size_t n) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(data, n);
                for (size_t end; (end = text_.find("\n\n")) != std::string::npos;) {
                    const std::string event = text_.substr(0, end);
                    text_.erase(0, end + 2);
                    if (event.rfind("data: ", 0) == 0) events_.push_back(json::parse(event.substr(6)));
                }
                changed_.notify_all();
                return !quit_;
            });
        });
    }
    ~StreamReader() {
        quit_ = true;
        thread_.join();
    }

    // Waits until `done` holds for the events so far; false on time-out.
    template <typename Done>
    bool WaitFor(Done done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }

private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::vector<json> events_;
    std::atomic<bool> quit_{false};
};

TEST_F(PanelTest, StreamCarriesEveryOutputChangeInOrder) {
    OpenBoard();
    int32_t status = 0;
    Tavo_Write_Local32(1, &status, OUT_DATA, 0x207FF);
    ASSERT_TRUE(KSim_WaitOutputIdle(0, 30000));
    StreamReader reader(port_);
    ASSERT_TRUE(reader.WaitFor([](const std::vector<json> &e) { return !e.empty(); }));

    // 2000 changes of channel 2, clocked out at 1 MHz: faster than events go.
    constexpr uint32_t kChanges = 2000;
    auto code = [](uint32_t i) { return (i % 2 ? 0x100u : 0x200u) | (i & 0xFF); };
    for (uint32_t i = 0; i < kChanges; ++i) Tavo_Write_Local32(1, &status, OUT_DATA, 0x20000u | code(i));

    std::vector<json> samples;
    ASSERT_TRUE(reader.WaitFor([&](const std::vector<json> &events) {
        samples.clear();
        for (const json &e : events)
            for (const json &s : e["samples"]) samples.push_back(s);
        return samples.size() >= kChanges + 1;
    })) << samples.size();

    std::vector<json> events;
    reader.WaitFor([&](const std::vector<json> &e) {
        events = e;
        return true;
    });
    for (const json &e : events) {
        EXPECT_EQ(e["lost"], 0);
        EXPECT_EQ(e["state"]["outputs"].size(), 4u);
    }
    // The first is the outputs at connection; then each change, in order.
    ASSERT_EQ(samples.size(), kChanges + 1);
    EXPECT_EQ(samples[0][3], 0x7FF);
    for (uint32_t i = 0; i < kChanges; ++i) {
        const json &s = samples[i + 1];
        EXPECT_EQ(s[3], code(i)) << i;
        EXPECT_EQ(s[1], 0x800);
        // At most one word a microsecond: each change at least a tick after the last.
        EXPECT_GE(s[0].get<int64_t>() - samples[i][0].get<int64_t>(), 999) << i;
    }
}

TEST_F(PanelTest, StopEndsStreamsOfBrowsersThatStayConnected) {
    OpenBoard();
    auto reader = std::make_unique<StreamReader>(port_);
    ASSERT_TRUE(reader->WaitFor([](const std::vector<json> &e) { return e.size() >= 2; }));
    KSim_PanelStop();  // returns only once every stream has ended
    EXPECT_EQ(KSim_PanelPort(), 0);
    reader.reset();
}

}  // namespace
