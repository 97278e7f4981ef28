#include "cfx/sender.h"

#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery_mode.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/sender.hpp>
#include <proton/sender_options.hpp>
#include <proton/ssl.hpp>
#include <proton/target_options.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "cfx/messages.h"
#include "cfx/settings.h"
#include "station/one_line.h"
#include "station/secret_file.h"

namespace station::cfx {
namespace {

// Messages in flight at once, and how many accepted ones are written off
// the outbox in one commit.
constexpr std::size_t kWindow = 1000;
constexpr std::size_t kCommitEvery = 250;

class Pass : public proton::messaging_handler {
public:
    Pass(const CfxSettings& settings, Store& store, std::string url, const proton::connection_options& options,
         std::chrono::milliseconds budget)
        : settings_(settings), store_(store), url_(std::move(url)), options_(options), budget_(budget) {}

    SendReport report;

    void on_container_start(proton::container& c) override {
        container_ = &c;
        deadline_ = std::chrono::steady_clock::now() + budget_;
        c.connect(url_, options_.handler(*this));
        tick();
    }

    // The budget, looked at every tenth of a second: a timer still due
    // would hold the container up after the pass is over.
    void tick() {
        if (stopped_) return;
        if (std::chrono::steady_clock::now() >= deadline_) {
            // A broker that stopped answering is not waited on to close.
            finish(report.reached ? "the broker did not accept every message in time"
                                  : "the broker did not answer in time");
            stop();
            return;
        }
        container_->schedule(proton::duration(100), [this] { tick(); });
    }

    void stop() {
        stopped_ = true;
        container_->stop();
    }

    void on_connection_open(proton::connection& connection) override {
        report.reached = true;
        opened_ = true;
        connection_ = connection;
        proton::sender_options options;
        options.delivery_mode(proton::delivery_mode::AT_LEAST_ONCE);
        options.target(proton::target_options().address(settings_.address));
        connection.open_sender(settings_.address, options);
    }

    void on_sendable(proton::sender& sender) override { pump(sender); }

    // Sends while the broker gives credit and the window has room.
    void pump(proton::sender sender) {
        while (!done_ && sender.credit() > 0 && in_flight_.size() < kWindow) {
            if (pending_.empty() && !load()) break;
            CfxQueued queued = std::move(pending_.front());
            pending_.pop_front();
            const nlohmann::json built = build(queued, run_for(queued), settings_);
            proton::message m;
            m.id(proton::message_id(queued.unique_id));
            m.subject(queued.message);
            m.content_type("application/json");
            m.durable(true);
            m.body(proton::binary(built.dump()));
            const proton::tracker tracker = sender.send(m);
            in_flight_.emplace(tracker, std::move(queued));
        }
        if (!done_ && pending_.empty() && in_flight_.empty() && !load()) finish("");
    }

    void on_tracker_accept(proton::tracker& tracker) override {
        const auto it = in_flight_.find(tracker);
        if (it == in_flight_.end()) return;
        accepted_.push_back(std::move(it->second));
        in_flight_.erase(it);
        if (accepted_.size() >= kCommitEvery) commit();
        pump(tracker.sender());
    }

    void on_tracker_reject(proton::tracker& tracker) override { refused(tracker, "rejected"); }
    void on_tracker_release(proton::tracker& tracker) override { refused(tracker, "released"); }

    void on_transport_error(proton::transport& transport) override { finish(transport.error().what()); }
    // Closed (by us, or by the broker): the pass is over; the timer of the
    // budget would hold the container up.
    void on_connection_close(proton::connection&) override {
        finish("the broker closed the connection");
        stop();
    }
    void on_transport_close(proton::transport&) override { stop(); }
    void on_connection_error(proton::connection& connection) override { finish(connection.error().what()); }
    void on_session_error(proton::session& session) override { finish(session.error().what()); }
    void on_sender_error(proton::sender& sender) override { finish(sender.error().what()); }
    void on_error(const proton::error_condition& error) override { finish(error.what()); }

    // What the broker accepted leaves the outbox, whatever stopped the pass.
    void commit() {
        report.accepted += static_cast<long long>(accepted_.size());
        store_.cfx_sent(accepted_);
        accepted_.clear();
    }

private:
    void refused(const proton::tracker& tracker, const char* how) {
        const auto it = in_flight_.find(tracker);
        const std::string name = it == in_flight_.end() ? "a message" : it->second.message + " " + it->second.unique_id;
        finish("the broker " + std::string(how) + " " + name + " (sent to " + settings_.address + ")");
    }

    // The next messages from the outbox, after the last one taken.
    bool load() {
        if (!more_) return false;
        auto next = store_.cfx_outbox(kWindow * 2, last_seq_);
        if (next.empty()) {
            more_ = false;
            return false;
        }
        last_seq_ = next.back().seq;
        for (auto& q : next) pending_.push_back(std::move(q));
        return true;
    }

    // The run a message reports, read once for its messages in a row; a run
    // read while it went is read again, or its end's messages (queued once it
    // ended, and sent in the same session) would carry none of its results.
    const RunRecord* run_for(const CfxQueued& queued) {
        if (queued.run_id.empty()) return nullptr;
        if (run_id_ != queued.run_id || !run_ || !run_->outcome) {
            run_id_ = queued.run_id;
            run_ = store_.load_run(queued.run_id);
        }
        return run_ ? &*run_ : nullptr;
    }

    void finish(const std::string& error) {
        if (done_) return;
        done_ = true;
        report.error = one_line(error);
        if (opened_) {
            connection_.close();  // the container stops once it is closed
        } else {
            stop();
        }
    }

    const CfxSettings& settings_;
    Store& store_;
    std::string url_;
    proton::connection_options options_;
    std::chrono::milliseconds budget_;
    proton::container* container_ = nullptr;
    proton::connection connection_;
    std::deque<CfxQueued> pending_;
    // By delivery: the tags the client gives are not unique enough to key on.
    std::map<proton::tracker, CfxQueued> in_flight_;
    std::vector<CfxQueued> accepted_;
    long long last_seq_ = 0;
    bool more_ = true;
    bool done_ = false;
    bool opened_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::string run_id_;
    std::optional<RunRecord> run_;
};

}  // namespace

std::unique_ptr<SendLock> SendLock::take(const std::string& database, std::chrono::milliseconds wait) {
    const std::string path = database + ".cfx-lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw DatabaseError(path + ": cannot open the CFX sender's lock: " + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unique_ptr<SendLock>(new SendLock(fd));
}

SendLock::~SendLock() { close(fd_); }

std::chrono::milliseconds backoff(int failures) {
    if (failures <= 0) return std::chrono::milliseconds(0);
    const int shift = std::min(failures - 1, 6);
    return std::chrono::milliseconds(std::min(1000LL << shift, 60000LL));
}

SendReport send_waiting(const CfxSettings& settings, Store& store, std::chrono::milliseconds budget) {
    SendReport report;
    if (std::string problem = settings_problem(settings); !problem.empty()) {
        report.error = problem;
    } else if (store.cfx_outbox(1).empty()) {
        return report;  // nothing to send: no connection, nothing noted
    } else {
        const Broker broker = *parse_broker(settings.broker);  // checked by settings_problem
        proton::connection_options options;
        options.idle_timeout(proton::duration(30000));
        if (settings.user.empty()) {
            options.sasl_allowed_mechs("ANONYMOUS");
        } else {
            options.user(settings.user);
            options.password(read_secret_line(settings.password_file));
            options.sasl_allowed_mechs("PLAIN");
            options.sasl_allow_insecure_mechs(!broker.tls);  // only on loopback: settings_problem
        }
        if (broker.tls) {
            options.ssl_client_options(settings.ca_file.empty()
                                           ? proton::ssl_client_options()
                                           : proton::ssl_client_options(settings.ca_file, proton::ssl::VERIFY_PEER_NAME));
        }
        Pass pass(settings, store, broker.host + ":" + broker.port, options, budget);
        try {
            proton::container container(pass, "acceptance-station");
            container.run();
        } catch (const std::exception& e) {
            if (pass.report.error.empty()) pass.report.error = one_line(e.what());
        }
        pass.commit();
        report = pass.report;
    }
    report.waiting = store.cfx_link().waiting;
    store.cfx_note_attempt(report.error);
    return report;
}

}  // namespace station::cfx
