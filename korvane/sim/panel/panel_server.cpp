// The panel's HTTP server (cpp-httplib) on 127.0.0.1: the page, the JSON API
// and the live stream. Its threads only take a board's lock for short reads
// through the control API, never while talking to a browser.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "panel.h"
#include "panel_model.h"
#include "panel_page.h"
#include "panel_stream.h"

namespace ksim::panel {

namespace {

constexpr const char *kHost = "127.0.0.1";
constexpr size_t kMaxBody = 4096;
constexpr time_t kWriteTimeoutSec = 1;  // a stalled browser gives up its stream

// Errors are always a JSON object with one error field, sent with the given status.
void Error(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

// The status is left at the response's default of 200.
void Json(httplib::Response &res, const nlohmann::json &body) { res.set_content(body.dump(), "application/json"); }

// The device of the board named in the first capture, or a 404 sent.
std::optional<int32_t> BoardOf(const httplib::Request &req, httplib::Response &res) {
    // The first regex capture is the board segment of the path; a bad number and a missing board
    // both give the same 404, which echoes the segment.
    const std::string text = req.matches[1];
    const auto number = ParseIndex(text);
    const auto device = number ? DeviceOfBoard(*number) : std::nullopt;
    if (!device) Error(res, 404, "no board " + text);
    return device;
}

void Answer(httplib::Response &res, const Outcome &outcome) {
    // A change that succeeds answers {"ok": true}; any other status carries the model's reason.
    if (outcome.status == 200) {
        Json(res, {{"ok", true}});
    } else {
        Error(res, outcome.status, outcome.message);
    }
}

// Owns the HTTP server, the thread that runs it and the stop signal that paced streams wait on. It
// is constructed, given one Listen, and shut with Shut before it is deleted.
class Panel {
public:
    Panel() { Routes(); }

    // Returns the bound port, or -1 with errno left from the failed bind for Start to report.
    int Listen(uint16_t port) {
        // Only SO_REUSEADDR: a port another process listens on stays refused.
        server_.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
        });
        // Bodies longer than kMaxBody are refused before any handler sees them.
        server_.set_payload_max_length(kMaxBody);
        server_.set_write_timeout(kWriteTimeoutSec, 0);
        if (port == 0) {
            // With port 0 the system chooses the port, and the server returns it, so port_ holds
            // the real port.
            port_ = server_.bind_to_any_port(kHost);
            if (port_ <= 0) return -1;
        } else {
            if (!server_.bind_to_port(kHost, port)) return -1;
            port_ = port;
        }
        char host[32];
        std::snprintf(host, sizeof host, "%s:%d", kHost, port_);
        hosts_[0] = host;
        std::snprintf(host, sizeof host, "localhost:%d", port_);
        hosts_[1] = host;
        // Listening runs on its own thread, so Listen returns once the socket is bound.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return port_;
    }

    void Shut() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // stopping_ is set under the mutex and before the notify, so a stream that is about to
            // wait still sees it and ends.
            stopping_ = true;
        }
        wake_.notify_all();
        // Streams are woken before the server stops, so each of them ends its response instead of
        // sleeping out its period while the thread is joined.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }

private:
    void Routes() {
        // Requests name this server by its own address only: a page of
        // another site reached through a renamed host is refused.
        server_.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            const std::string host = req.get_header_value("Host");
            // The comparison is exact: a missing Host reads as empty and is refused like any other
            // name.
            if (host == hosts_[0] || host == hosts_[1]) return httplib::Server::HandlerResponse::Unhandled;
            Error(res, 403, "unexpected Host");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            // A body is filled in only when no handler wrote one, e.g. an unmatched path gets 404
            // "not found"; Error keeps the status already set.
            if (res.body.empty()) Error(res, res.status, res.status == 404 ? "not found" : "bad request");
        });
        server_.Get("/", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(kPageHtml, "text/html; charset=utf-8");
        });
        server_.Get("/api/boards", [](const httplib::Request &, httplib::Response &res) { Json(res, BoardList()); });
        // [^/]+ takes a single path segment, so a board number cannot span slashes.
        server_.Get(R"(/api/boards/([^/]+)/state)", [](const httplib::Request &req, httplib::Response &res) {
            if (const auto device = BoardOf(req, res)) Json(res, BoardState(*device));
        });
        server_.Put(R"(/api/boards/([^/]+)/dio/pins)", [](const httplib::Request &req, httplib::Response &res) {
            if (const auto device = BoardOf(req, res)) Answer(res, SetDioPins(*device, req.body));
        });
        server_.Put(R"(/api/boards/([^/]+)/inputs/([^/]+))", [](const httplib::Request &req, httplib::Response &res) {
            const auto device = BoardOf(req, res);
            if (!device) return;
            const std::string text = req.matches[2];
            const auto channel = ParseIndex(text);
            // ParseIndex refuses only malformed text; a channel past the last is answered with 404
            // by SetInputSource.
            if (!channel) return Error(res, 404, "no input channel " + text);
            Answer(res, SetInputSource(*device, *channel, req.body));
        });
        server_.Get(R"(/api/boards/([^/]+)/stream)", [this](const httplib::Request &req, httplib::Response &res) {
            const auto device = BoardOf(req, res);
            if (!device) return;
            res.set_header("Cache-Control", "no-store");
            // Each connection gets its own stream, kept alive by the provider that copies the
            // pointer.
            auto stream = std::make_shared<BoardStream>(*device);
            // The provider is called again after each chunk; returning false, or a failed write
            // once the browser has gone, ends the response.
            res.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink &sink) {
                if (!WaitPeriod()) return false;
                const std::string event = stream->NextEvent();
                return sink.write(event.data(), event.size());
            });
        });
    }

    // Paces a stream; false once the panel stops.
    bool WaitPeriod() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait returns true when stopping_ is set, so the period ends early and the result is
        // false; a plain time-out gives true.
        return !wake_.wait_for(lock, std::chrono::milliseconds(kStreamPeriodMs), [this] { return stopping_; });
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string hosts_[2];  // the Host values that name this server
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

// Serializes Start, Stop and Port around g_panel.
std::mutex g_mutex;
Panel *g_panel = nullptr;  // left at exit, like the bus: its threads may still run

}  // namespace

int Start(uint16_t port, const char **why) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A running panel is shut and freed first, so the new one can bind its port again.
    if (g_panel != nullptr) {
        g_panel->Shut();
        delete g_panel;
        g_panel = nullptr;
    }
    auto panel = std::make_unique<Panel>();
    const int bound = panel->Listen(port);
    if (bound < 0) {
        // A panel that failed to bind started no thread, and the unique_ptr frees it; g_panel
        // stays null.
        if (why) *why = std::strerror(errno);
        return -1;
    }
    // The panel is published only after it has bound.
    g_panel = panel.release();
    return bound;
}

void Stop() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_panel == nullptr) return;
    g_panel->Shut();
    delete g_panel;
    g_panel = nullptr;
}

bool Available() { return true; }

// Port reads 0 while no panel runs.
int Port() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_panel ? g_panel->port() : 0;
}

}  // namespace ksim::panel
