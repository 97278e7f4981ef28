#include "serve_loop.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "http_front.h"
#include "serve/certificate.h"
#include "station/complain.h"
#include "station/faults.h"
#include "station/regular_file.h"
#include "station/secret_file.h"

namespace station::serve {
namespace {

// Threads need little stack; a small one keeps a hundred of them well
// inside a 32-bit board's address space.
constexpr std::size_t kWorkerStack = 1u << 20;

// SIGINT, SIGTERM and SIGHUP are taken by one thread, which ends the server.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

// Before any thread starts: the stop signals are left to the waiter of
// run_site, and the threads from here on get small stacks and share two
// heaps. Each event stream has a thread; with an arena of its own per
// thread (glibc's default: up to 8 per core) what the streams freed stays
// held by the server, 100 streams doubling its memory. MALLOC_ARENA_MAX,
// when set, still decides.
void prepare_threads() {
#ifdef M_ARENA_MAX
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
#endif
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

// What TLS serves with: PEM texts, both empty for plain HTTP.
struct TlsFiles {
    std::string cert, key;
    std::string names;  // how they were named, in messages
    std::string warning;  // the certificate's end is near or past; said once serving
};

// A certificate (chain) fits easily; a key is smaller still.
constexpr std::size_t kMaxCertificate = 64 * 1024UL;
constexpr std::size_t kMaxKey = 16 * 1024UL;

// Reads what TLS needs, and holds a non-loopback address to it. Throws
// SettingsFault.
void prepare_tls(const ListenSettings& settings, ListenAddress& listen, TlsFiles& tls) {
    const bool cert = !settings.tls_cert.empty(), key = !settings.tls_key.empty();
    if (cert != key) {
        throw SettingsFault((cert ? settings.tls_cert_name : settings.tls_key_name) + ": given without " +
                            (cert ? settings.tls_key_name : settings.tls_cert_name));
    }
    if (!cert) {
        if (listen.loopback) return;
        if (!settings.allow_plain_http) {
            throw SettingsFault("the panel listens on " + listen.host +
                                ", which is not a loopback address: TLS is required there (--tls-cert and "
                                "--tls-key, or --allow-plain-http)");
        }
        warn("warning: plain HTTP on " + listen.host +
             ", which is not a loopback address (--allow-plain-http): the access token and sessions cross the "
             "network in clear");
        return;
    }
    const std::string* named = &settings.tls_cert_name;
    try {
        // A certificate is public: any regular file will do.
        tls.cert = read_regular_file(settings.tls_cert, kMaxCertificate);
        if (tls.cert.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            throw std::runtime_error(settings.tls_cert + ": no PEM certificate in it");
        }
        named = &settings.tls_key_name;
        tls.key = read_secret_file(settings.tls_key, kMaxKey);
        if (tls.key.find("PRIVATE KEY-----") == std::string::npos) {
            throw std::runtime_error(settings.tls_key + ": no PEM private key in it");
        }
    } catch (const std::runtime_error& e) {
        throw SettingsFault(*named + ": " + e.what());
    }
    const auto not_after = certificate_not_after(tls.cert);
    if (!not_after) throw SettingsFault(settings.tls_cert_name + ": " + settings.tls_cert + ": the certificate cannot be read");
    // Served all the same: the line must not stop, but it must be told.
    const std::string warning = expiry_warning(*not_after, std::time(nullptr));
    if (!warning.empty()) tls.warning = settings.tls_cert + ": " + warning;
    tls.names = settings.tls_cert_name + " and " + settings.tls_key_name;
    listen.tls = true;
    listen.tls_not_after = *not_after;
}

// Serves the site until a stop signal; records: how the records are shown
// in the first line, which names the address. Throws ListenFault and
// SettingsFault.
void run_site(std::unique_ptr<SiteBase> site, const ListenAddress& listen, const std::string& listen_text,
              const TlsFiles& tls, const std::string& records) {
    http::Server server;
    site->install(server);
    if (listen.tls) server.set_tls(tls.cert, tls.key);

    const int port = server.bind(listen.host, listen.port);
    if (port < 0) throw ListenFault("cannot listen on " + listen_text + ": " + std::strerror(errno));
    if (!server.start()) {
        throw SettingsFault(tls.names + ": the certificate and the key cannot be used (not a pair?)");
    }
    const std::string shown_host = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
    announce(std::string("panel on ") + (listen.tls ? "https" : "http") + "://" + shown_host + ":" +
             std::to_string(port) + "/ (records " + records + ")" + site->note());
    if (!tls.warning.empty()) warn("warning: " + tls.warning);

    const sigset_t signals = stop_signals();
    std::atomic<bool> signalled{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        signalled = true;
        site->shut_down(sig);
        server.stop();
    });
    // False only when accepting failed; a stop ends it with true.
    const bool served = server.serve();
    const int accept_error = errno;
    if (!signalled) kill(getpid(), SIGTERM);  // serving failed: wake the waiter
    waiter.join();
    site.reset();  // on a station: stops a run still going; it is recorded as ABORTED
    if (!served) throw ListenFault("stopped listening on " + listen_text + ": " + std::strerror(accept_error));
    announce("panel stopped");
}

}  // namespace

void serve_site(const ListenSettings& settings, const SiteSetup& setup) {
    ListenAddress listen;
    try {
        listen = parse_listen(settings.address);
    } catch (const std::invalid_argument& e) {
        throw UsageFault(std::string("--listen: ") + e.what());
    }
    setup.check(listen);
    TlsFiles tls;
    prepare_tls(settings, listen, tls);
    prepare_threads();
    std::unique_ptr<SiteBase> site;
    setup.build(listen, site);
    run_site(std::move(site), listen, settings.address, tls, setup.records);
}

}  // namespace station::serve
