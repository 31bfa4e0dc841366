// A panel started on a free port for one test, and a client of it.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "korvane_sim.h"
#include "probe_fixture.h"

class PanelTest : public ProbeTest {
protected:
    void SetUp() override {
        ProbeTest::SetUp();
        port_ = KSim_PanelStart(0);
        ASSERT_GT(port_, 0);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(30, 0);
    }
    void TearDown() override {
        client_.reset();
        KSim_PanelStop();
        ProbeTest::TearDown();
    }

    // GET of a JSON document; fails the test on anything but 200.
    nlohmann::json GetJson(const std::string &path) {
        auto res = client_->Get(path);
        EXPECT_TRUE(res) << path;
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << path << ": " << res->body;
        return nlohmann::json::parse(res->body, nullptr, false);
    }
    // PUT of a body; the status, or -1 without an answer.
    int Put(const std::string &path, const std::string &body, std::string *answer = nullptr) {
        auto res = client_->Put(path, body, "application/json");
        if (!res) return -1;
        if (answer) *answer = res->body;
        return res->status;
    }

    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};
