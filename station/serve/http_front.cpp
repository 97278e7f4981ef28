#include "http_front.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace station::serve::http {
namespace {

using Clock = std::chrono::steady_clock;

// GnuTLS's priorities: TLS 1.3 and 1.2 only, forward secret key exchange
// (ECDHE; TLS 1.3's own groups) and AEAD suites only, in the server's
// order; renegotiation only in its safe form, and TLS 1.3 has none.
constexpr const char* kTlsPriorities =
    "NONE:+VERS-TLS1.3:+VERS-TLS1.2:+ECDHE-RSA:+ECDHE-ECDSA:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:+AEAD:"
    "+SIGN-ALL:+GROUP-ALL:+COMP-NULL:%SERVER_PRECEDENCE:%SAFE_RENEGOTIATION";

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// %HH escapes decoded by libmicrohttpd's own decoder (a '%' without two hex
// digits stays as it is); in a query or form, '+' is a blank first.
std::string decoded(std::string text, bool plus_is_space = true) {
    if (plus_is_space) std::replace(text.begin(), text.end(), '+', ' ');
    text.resize(MHD_http_unescape(text.data()));
    return text;
}

const std::string* find_field(const Fields& fields, const std::string& name, bool any_case) {
    for (const auto& [key, value] : fields) {
        if (any_case ? same_name(key, name) : key == name) return &value;
    }
    return nullptr;
}

// A streamed answer: its producer's thread writes, the loop sends. While
// nothing is to be sent the connection is suspended (off the loop), and
// resumed by the next write or the end.
struct Stream : DataSink {
    static constexpr std::size_t kBuffer = 128 * 1024UL;

    mutable std::mutex mutex;
    std::condition_variable room;
    std::string buffer;
    MHD_Connection* connection = nullptr;
    bool parked = false;    // the connection is suspended
    bool closed = false;    // the client has gone, or the server stops
    bool finished = false;  // done(): everything written
    bool failed = false;    // the producer gave up
    bool freed = false;     // the loop is done with it
    std::atomic<bool> exited{false};
    std::thread thread;

    bool write(const char* data, std::size_t size) override {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return closed || buffer.size() < kBuffer; });
        if (closed) return false;
        buffer.append(data, size);
        wake();
        return true;
    }
    bool writable() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return !closed;
    }
    void done() override {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        wake();
    }
    // Under the lock: a suspended connection back on the loop.
    void wake() {
        if (!parked) return;
        parked = false;
        MHD_resume_connection(connection);
    }
};

// The loop's read of a stream.
ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
    Stream& s = **static_cast<std::shared_ptr<Stream>*>(cls);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.buffer.empty()) {
        const std::size_t n = std::min(max, s.buffer.size());
        s.buffer.copy(buf, n);
        s.buffer.erase(0, n);
        s.room.notify_all();
        return static_cast<ssize_t>(n);
    }
    if (s.closed || s.failed) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (s.finished) return MHD_CONTENT_READER_END_OF_STREAM;
    s.parked = true;
    MHD_suspend_connection(s.connection);
    return 0;
}

void free_stream(void* cls) {
    auto* held = static_cast<std::shared_ptr<Stream>*>(cls);
    {
        std::lock_guard<std::mutex> lock((*held)->mutex);
        (*held)->closed = true;
        (*held)->freed = true;
        (*held)->room.notify_all();
    }
    delete held;
}

// A connection as the deadlines see it.
struct Conn {
    int fd = -1;
    std::string address;
    bool unfinished = true;  // its request's head or body is still coming (or the next one, after one)
    Clock::time_point since = Clock::now();
    std::chrono::milliseconds allowed{0};
    bool cut = false;
    bool served = false;  // a request of it was answered (a browser's kept-alive connection)
};

// A request while MHD reads it.
struct Pending {
    std::string target;
    std::string body;
    bool head_done = false;
    bool too_big = false;
    bool handed = false;  // to a worker
};

// Handlers' work, done by threads off the loop.
class Workers {
public:
    void start(unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
    }
    void add(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    // Every job queued is done first: its connection waits, suspended.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

std::string numeric_address(const sockaddr* addr) {
    if (!addr) return "";
    char host[NI_MAXHOST] = "";
    const socklen_t len = addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "";
    return host;
}

}  // namespace

Fields parse_form(const std::string& text) {
    Fields fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            const auto eq = part.find('=');
            fields.emplace_back(decoded(part.substr(0, eq)), eq == std::string::npos ? "" : decoded(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

std::string Request::header(const std::string& name) const {
    const auto* value = find_field(headers, name, true);
    return value ? *value : std::string();
}
std::string Request::param(const std::string& name) const {
    const auto* value = find_field(params, name, false);
    return value ? *value : std::string();
}
bool Request::has_param(const std::string& name) const { return find_field(params, name, false) != nullptr; }

struct Server::Impl {
    explicit Impl(const Limits& l) : limits(l) {}

    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    Limits limits;
    std::vector<Route> routes;
    std::vector<std::pair<std::string, std::regex>> urgent_routes;
    Workers workers;
    Workers urgent_workers;
    Fields default_headers;
    std::function<Routing(const Request&, Response&)> pre_routing;
    std::function<void(const Request&, Response&, std::exception_ptr)> on_exception;
    int listen_fd = -1;
    MHD_Daemon* daemon = nullptr;
    std::string tls_cert, tls_key;  // PEM; empty: plain HTTP

    // What the sweeper and the loop share.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    int listen_error = 0;
    std::set<Conn*> conns;
    std::map<std::string, unsigned> unfinished_of;  // by client address
    std::list<std::shared_ptr<Stream>> streams;

    // The unfinished state of a connection, counted per address; under the lock.
    void set_unfinished(Conn& c, bool unfinished, std::chrono::milliseconds allowed) {
        if (c.unfinished && !unfinished && --unfinished_of[c.address] == 0) unfinished_of.erase(c.address);
        if (!c.unfinished && unfinished) ++unfinished_of[c.address];
        c.unfinished = unfinished;
        c.since = Clock::now();
        c.allowed = allowed;
    }
    static Conn* conn_of(MHD_Connection* connection) {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Conn*>(info->socket_context) : nullptr;
    }
    void phase(MHD_Connection* connection, bool unfinished, std::chrono::milliseconds allowed) {
        std::lock_guard<std::mutex> lock(mutex);
        if (Conn* c = conn_of(connection)) set_unfinished(*c, unfinished, allowed);
    }

    // A connection's descriptor is shut down, not closed: MHD closes it
    // after telling us (under the lock) that the connection has ended, so
    // the descriptor is still this connection's here.
    static void cut_off(Conn& c) {
        if (c.cut) return;
        c.cut = true;
        shutdown(c.fd, SHUT_RDWR);
    }

    // Every tick: requests past their deadline closed, the oldest
    // unfinished ones beyond the total closed (a new request, such as
    // Stop, always finds room), finished producers joined, and the
    // listening socket looked at. Those that never had an answer go
    // first: a slow client's, before a browser's idle kept-alive one.
    static bool oldest_first(const Conn* a, const Conn* b) {
        return a->served != b->served ? !a->served : a->since < b->since;
    }

    void sweep() {
        std::vector<std::shared_ptr<Stream>> ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto now = Clock::now();
            std::vector<Conn*> open_heads;
            for (Conn* c : conns) {
                if (!c->unfinished || c->cut) continue;
                if (now - c->since > c->allowed) {
                    cut_off(*c);
                } else {
                    open_heads.push_back(c);
                }
            }
            if (open_heads.size() > limits.unfinished) {
                std::sort(open_heads.begin(), open_heads.end(), oldest_first);
                open_heads.resize(open_heads.size() - limits.unfinished);
                for (Conn* oldest : open_heads) cut_off(*oldest);
            }
            for (auto it = streams.begin(); it != streams.end();) {
                if ((*it)->exited) {
                    ended.push_back(*it);
                    it = streams.erase(it);
                } else {
                    ++it;
                }
            }
            int listening = 0;
            socklen_t len = sizeof listening;
            if (getsockopt(listen_fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
                listen_error = EINVAL;
                wake.notify_all();
            }
        }
        for (const auto& s : ended) s->thread.join();
    }

    // --- MHD's callbacks
    // A new connection of an address that holds its share of unfinished
    // requests is taken, and that address's oldest closed: on loopback
    // every client (the operator's browser too) shares one address, and a
    // crowd of slow ones there must not keep Stop and the status out.
    void make_room(const std::string& address) {
        const auto it = unfinished_of.find(address);
        if (it == unfinished_of.end() || it->second < limits.per_address) return;
        std::vector<Conn*> held;
        for (Conn* c : conns) {
            if (c->unfinished && !c->cut && c->address == address) held.push_back(c);
        }
        if (held.size() < limits.per_address) return;
        std::sort(held.begin(), held.end(), oldest_first);
        held.resize(held.size() - limits.per_address + 1);  // room for the new one
        for (Conn* oldest : held) cut_off(*oldest);
    }
    static void notify_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                  MHD_ConnectionNotificationCode code) {
        auto& self = *static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self.mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Conn;
            const auto* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const auto* addr = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            c->fd = fd ? fd->connect_fd : -1;
            c->address = numeric_address(addr ? addr->client_addr : nullptr);
            c->allowed = self.limits.head_deadline;
            self.make_room(c->address);
            ++self.unfinished_of[c->address];
            self.conns.insert(c);
            *socket_context = c;
        } else if (auto* c = static_cast<Conn*>(*socket_context)) {
            self.set_unfinished(*c, false, {});
            self.conns.erase(c);
            delete c;
            *socket_context = nullptr;
        }
    }
    static void* request_begins(void*, const char* uri, MHD_Connection*) {
        auto* pending = new Pending;
        pending->target = uri ? uri : "";
        return pending;
    }
    static void request_completed(void* cls, MHD_Connection* connection, void** con_cls,
                                  MHD_RequestTerminationCode) {
        delete static_cast<Pending*>(*con_cls);
        *con_cls = nullptr;
        // The next request on the connection may come: its head's deadline runs.
        auto& self = *static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self.mutex);
        if (Conn* c = conn_of(connection)) {
            c->served = true;
            self.set_unfinished(*c, true, self.limits.head_deadline);
        }
    }
    static MHD_Result access(void* cls, MHD_Connection* connection, const char*, const char* method,
                             const char*, const char* upload_data, size_t* upload_size, void** con_cls) {
        auto& self = *static_cast<Impl*>(cls);
        auto* pending = static_cast<Pending*>(*con_cls);
        if (!pending || pending->handed) return MHD_NO;
        if (!pending->head_done) {
            pending->head_done = true;
            self.phase(connection, true, self.limits.body_deadline);
            return MHD_YES;
        }
        if (*upload_size > 0) {
            if (pending->body.size() + *upload_size > self.limits.body_bytes) {
                pending->too_big = true;
            } else {
                pending->body.append(upload_data, *upload_size);
            }
            *upload_size = 0;
            return MHD_YES;
        }
        self.phase(connection, false, {});
        auto job = std::make_shared<Request>();
        Request& req = *job;
        req.method = method;
        // As sent, without a fragment (which no browser sends, and which is
        // no part of the query).
        req.target = pending->target.substr(0, pending->target.find('#'));
        req.path = decoded(req.target.substr(0, req.target.find('?')), false);
        req.body = std::move(pending->body);
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* fields, MHD_ValueKind, const char* key, const char* value) {
                static_cast<Fields*>(fields)->emplace_back(key, value ? value : "");
                return MHD_YES;
            },
            &req.headers);
        const auto mark = req.target.find('?');
        if (mark != std::string::npos) req.params = parse_form(req.target.substr(mark + 1));
        const auto* addr = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        req.remote_addr = numeric_address(addr ? addr->client_addr : nullptr);
        const bool too_big = pending->too_big;
        // Answered by a worker while the connection waits off the loop: a
        // handler that waits (on the records) holds no loop thread.
        pending->handed = true;
        MHD_suspend_connection(connection);
        (self.urgent(req) ? self.urgent_workers : self.workers).add([&self, connection, job, too_big] {
            Response res;
            if (too_big) {
                res.status = 413;
                res.set_content("the request's body is too large\n", "text/plain");
            } else {
                self.dispatch(*job, res);
            }
            self.answer(connection, res);
            MHD_resume_connection(connection);
        });
        return MHD_YES;
    }

    bool urgent(const Request& req) const {
        for (const auto& [method, pattern] : urgent_routes) {
            if (method == req.method && std::regex_match(req.path, pattern)) return true;
        }
        return false;
    }

    void dispatch(Request& req, Response& res) {
        try {
            if (pre_routing && pre_routing(req, res) == Routing::Handled) return;
            const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
            for (const auto& route : routes) {
                if (route.method == method && std::regex_match(req.path, req.matches, route.pattern)) {
                    route.handler(req, res);
                    return;
                }
            }
            res.status = 404;
        } catch (...) {
            if (!on_exception) throw;
            on_exception(req, res, std::current_exception());
        }
    }

    MHD_Result answer(MHD_Connection* connection, Response& res) {
        std::shared_ptr<Stream> stream;
        if (res.provider && !(stream = start_stream(connection, res))) {
            res.status = 503;
            res.headers = {{"Retry-After", "5"}};
            res.set_content("too many streamed answers at once\n", "text/plain");
        }
        MHD_Response* response =
            stream ? MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024UL, read_stream,
                                                       new std::shared_ptr<Stream>(stream), free_stream)
                   : MHD_create_response_from_buffer(res.body.size(), const_cast<char*>(res.body.data()),
                                                     MHD_RESPMEM_MUST_COPY);
        if (!response) return MHD_NO;
        for (const auto& [name, value] : default_headers) {
            if (!find_field(res.headers, name, true)) MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        for (const auto& [name, value] : res.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        if (!res.content_type.empty()) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, res.content_type.c_str());
        }
        const MHD_Result queued = MHD_queue_response(connection, res.status < 0 ? 200 : res.status, response);
        MHD_destroy_response(response);
        return queued;
    }

    // The producer's thread; none when too many stream already (its
    // releaser is called at once).
    std::shared_ptr<Stream> start_stream(MHD_Connection* connection, Response& res) {
        auto stream = std::make_shared<Stream>();
        stream->connection = connection;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping || streams.size() >= limits.streams) {
                if (res.releaser) res.releaser(false);
                return nullptr;
            }
            streams.push_back(stream);
        }
        stream->thread = std::thread([s = stream.get(), produce = std::move(res.provider),
                                      release = std::move(res.releaser)] { produce_into(*s, produce, release); });
        return stream;
    }
    static void produce_into(Stream& s, const StreamProducer& produce, const StreamReleaser& release) {
        // The offset a provider is given: what it has written so far.
        struct Counting : DataSink {
            Stream& s;
            std::size_t offset = 0;
            explicit Counting(Stream& stream) : s(stream) {}
            bool write(const char* data, std::size_t size) override {
                offset += size;
                return s.write(data, size);
            }
            bool writable() const override { return s.writable(); }
            void done() override { s.done(); }
        } sink(s);
        bool ok = true;
        try {
            while ((ok = produce(sink.offset, sink))) {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.finished || s.closed) break;
            }
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (!s.finished) s.failed = true;
            s.wake();
        }
        if (release) release(ok);
        s.exited = true;
    }

    // Streams end before the loop does: none may stay suspended.
    void end_streams() {
        std::vector<std::shared_ptr<Stream>> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.assign(streams.begin(), streams.end());
        }
        for (auto& s : all) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->closed = true;
            s->room.notify_all();
            s->wake();
        }
        // The loop sends their ends (bounded: a stuck client is dropped with the loop).
        const auto until = Clock::now() + std::chrono::seconds(2);
        for (auto& s : all) {
            while (Clock::now() < until) {
                {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    if (s->freed) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
};

Server::Server(const Limits& limits) : impl_(std::make_unique<Impl>(limits)) {}
Server::~Server() {
    if (impl_->listen_fd >= 0 && !impl_->daemon) close(impl_->listen_fd);
}

void Server::on_get(const std::string& pattern, Handler handler) {
    impl_->routes.push_back(Impl::Route{"GET", std::regex(pattern), std::move(handler)});
}
void Server::on_post(const std::string& pattern, Handler handler) {
    impl_->routes.push_back(Impl::Route{"POST", std::regex(pattern), std::move(handler)});
}
void Server::urgent(const std::string& method, const std::string& pattern) {
    impl_->urgent_routes.emplace_back(method, std::regex(pattern));
}
void Server::set_default_headers(Fields headers) { impl_->default_headers = std::move(headers); }
void Server::before_routing(std::function<Routing(const Request&, Response&)> handler) {
    impl_->pre_routing = std::move(handler);
}
void Server::on_exception(std::function<void(const Request&, Response&, std::exception_ptr)> handler) {
    impl_->on_exception = std::move(handler);
}

int Server::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
    int yes = 1;
    const bool bound = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                       ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
    freeaddrinfo(found);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (!bound || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        return -1;
    }
    impl_->listen_fd = fd;
    return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

void Server::set_tls(std::string cert_pem, std::string key_pem) {
    impl_->tls_cert = std::move(cert_pem);
    impl_->tls_key = std::move(key_pem);
}

bool Server::start() {
    Impl& self = *impl_;
    if (self.daemon) return true;
    // Room for the descriptors of the rest of the process (the records, a run's programs).
    unsigned connections = self.limits.connections;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        connections = static_cast<unsigned>(std::min<rlim_t>(connections, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64));
    }
    const bool tls = !self.tls_cert.empty();
    // The TLS options are given only under TLS; without it the list ends before them.
    self.daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | (tls ? MHD_USE_TLS : 0), 0, nullptr, nullptr,
        &Impl::access, &self,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(self.listen_fd),
        MHD_OPTION_THREAD_POOL_SIZE, self.limits.loop_threads,
        MHD_OPTION_CONNECTION_LIMIT, connections,
        MHD_OPTION_CONNECTION_TIMEOUT, self.limits.idle_s,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, self.limits.head_bytes,
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::request_begins, &self,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::request_completed, &self,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::notify_connection, &self,
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, self.tls_cert.c_str(),
        MHD_OPTION_HTTPS_MEM_KEY, self.tls_key.c_str(),
        MHD_OPTION_HTTPS_PRIORITIES, kTlsPriorities,
        MHD_OPTION_END);
    if (!self.daemon) errno = EINVAL;
    return self.daemon != nullptr;
}

bool Server::serve() {
    Impl& self = *impl_;
    if (!start()) return false;
    self.workers.start(self.limits.workers);
    self.urgent_workers.start(self.limits.urgent_workers);
    {
        std::unique_lock<std::mutex> lock(self.mutex);
        while (!self.stopping && !self.listen_error) {
            lock.unlock();
            self.sweep();
            lock.lock();
            self.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return self.stopping || self.listen_error; });
        }
        self.stopping = true;
    }
    self.workers.finish();
    self.urgent_workers.finish();
    self.end_streams();
    MHD_stop_daemon(self.daemon);  // closes the listening socket
    std::list<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        streams.swap(self.streams);
    }
    for (const auto& s : streams) s->thread.join();
    errno = self.listen_error;
    return self.listen_error == 0;
}

void Server::stop() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wake.notify_all();
}

}  // namespace station::serve::http
