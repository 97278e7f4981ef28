// The panel's HTTP front: requests read on a few event-loop threads and
// answered by a pool of workers (urgent routes by workers of their own), with
// every resource a client can hold bounded (the time and bytes of a
// request's head and body, unfinished requests per address and in all,
// connections in all), so that slow or flooding clients can neither
// starve Stop and the status nor grow the server's memory. Handlers see a
// request and fill a response; a streamed answer (event streams, exports)
// is written by a producer thread of its own into a small buffer that the
// loop sends as the client reads.
#ifndef STATION_SERVE_HTTP_FRONT_H
#define STATION_SERVE_HTTP_FRONT_H

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace station::serve::http {

// What one client and all of them may hold; see doc/panel.md.
struct Limits {
    std::chrono::milliseconds head_deadline{10000};  // a request's whole head, from its first byte on
    std::chrono::milliseconds body_deadline{10000};  // its whole body, from the end of its head
    std::size_t head_bytes = 32 * 1024UL;  // a connection's buffer: head lines beyond it are answered 431
    std::size_t body_bytes = 64 * 1024UL;  // beyond it: 413
    unsigned per_address = 128;           // unfinished requests of one client address; a new one closes its oldest
    unsigned unfinished = 512;            // unfinished requests in all; more close the oldest
    unsigned connections = 1000;          // in all (lowered to fit the descriptors the process may open)
    unsigned idle_s = 5;                  // a connection that sends or reads nothing for this long is closed
    unsigned loop_threads = 4;            // read and send; never run a handler
    unsigned workers = 32;                // run the handlers (a page may wait on the records)
    unsigned urgent_workers = 2;          // run the urgent routes alone (Stop, the status)
    unsigned streams = 128;               // streamed answers at once; more are answered 503
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// The query or form fields of "a=1&b=%20x" (application/x-www-form-urlencoded).
Fields parse_form(const std::string& text);

struct Request {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // as sent: path and query
    Fields headers;
    Fields params;       // of the query
    std::string body;
    std::string remote_addr;
    std::smatch matches;  // of the route's pattern in path

    std::string header(const std::string& name) const;  // the first; names in any case
    std::string param(const std::string& name) const;
    bool has_param(const std::string& name) const;
};

// Given to a stream's producer: write() waits while the client has not
// read what came before, and is false once it has gone.
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual bool write(const char* data, std::size_t size) = 0;
    virtual bool writable() const = 0;
    virtual void done() = 0;  // the answer is complete
};
// Called again and again (offset: bytes written so far) until it returns
// false (the answer is cut short) or has called done().
using StreamProducer = std::function<bool(std::size_t offset, DataSink& sink)>;
using StreamReleaser = std::function<void(bool success)>;

struct Response {
    int status = -1;  // -1: 200
    Fields headers;
    std::string body;
    std::string content_type;
    StreamProducer provider;  // set: a streamed answer (chunked)
    StreamReleaser releaser;

    void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
    void set_content(std::string content, const std::string& type) {
        body = std::move(content);
        content_type = type;
    }
    void stream(const std::string& type, StreamProducer produce,
                                      StreamReleaser release = {}) {
        content_type = type;
        provider = std::move(produce);
        releaser = std::move(release);
    }
};

class Server {
public:
    using Handler = std::function<void(const Request&, Response&)>;
    enum class Routing { Handled, Unhandled };

    explicit Server(const Limits& limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Routes: the pattern matches the whole decoded path; HEAD goes to on_get.
    void on_get(const std::string& pattern, Handler handler);
    void on_post(const std::string& pattern, Handler handler);
    // A route whose requests never wait behind others' (workers of their own).
    void urgent(const std::string& method, const std::string& pattern);
    void set_default_headers(Fields headers);
    void before_routing(std::function<Routing(const Request&, Response&)> handler);
    void on_exception(std::function<void(const Request&, Response&, std::exception_ptr)> handler);

    // Binds to host:port (0: any free port, returned); -1 with errno set.
    // The socket is not inherited by the programs a run starts.
    int bind(const std::string& host, int port);
    // HTTPS only, with this certificate (chain) and its key, both PEM.
    void set_tls(std::string cert_pem, std::string key_pem);
    // Starts answering on the bound socket; false when that cannot be done
    // (with TLS: most often a certificate and key that are not a pair).
    bool start();
    // Serves (started, if it was not) until stop(); false when listening
    // failed (errno says why).
    bool serve();
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace station::serve::http

#endif
