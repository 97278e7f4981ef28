#include "site_server.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "http_front.h"
#include "serve/certificate.h"
#include "station/input_check.h"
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
// run_site, and the threads from here on get small stacks.
void prepare_threads() {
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

// Reads what TLS needs, and holds a non-loopback address to it. 0, or the
// exit status after one line that says why.
int prepare_tls(const ListenSettings& settings, ListenAddress& listen, TlsFiles& tls) {
    const bool cert = !settings.tls_cert.empty(), key = !settings.tls_key.empty();
    if (cert != key) {
        std::fprintf(stderr, "acceptance-station: %s: given without %s\n",
                     printable(cert ? settings.tls_cert_name : settings.tls_key_name).c_str(),
                     printable(cert ? settings.tls_key_name : settings.tls_cert_name).c_str());
        return kExitConfig;
    }
    if (!cert) {
        if (listen.loopback) return 0;
        if (!settings.allow_plain_http) {
            std::fprintf(stderr,
                         "acceptance-station: the panel listens on %s, which is not a loopback address: TLS is "
                         "required there (--tls-cert and --tls-key, or --allow-plain-http)\n",
                         printable(listen.host).c_str());
            return kExitConfig;
        }
        std::fprintf(stderr,
                     "acceptance-station: warning: plain HTTP on %s, which is not a loopback address "
                     "(--allow-plain-http): the access token and sessions cross the network in clear\n",
                     printable(listen.host).c_str());
        return 0;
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
        std::fprintf(stderr, "acceptance-station: %s: %s\n", printable(*named).c_str(), printable(e.what()).c_str());
        return kExitConfig;
    }
    const auto not_after = certificate_not_after(tls.cert);
    if (!not_after) {
        std::fprintf(stderr, "acceptance-station: %s: %s: the certificate cannot be read\n",
                     printable(settings.tls_cert_name).c_str(), printable(settings.tls_cert).c_str());
        return kExitConfig;
    }
    // Served all the same: the line must not stop, but it must be told.
    const std::string warning = expiry_warning(*not_after, std::time(nullptr));
    if (!warning.empty()) tls.warning = printable(settings.tls_cert) + ": " + warning;
    tls.names = settings.tls_cert_name + " and " + settings.tls_key_name;
    listen.tls = true;
    listen.tls_not_after = *not_after;
    return 0;
}

// Serves the site until a stop signal; records: how the records are shown
// in the first line, which names the address.
int run_site(std::unique_ptr<RecordsSite> site, const ListenAddress& listen, const std::string& listen_text,
             const TlsFiles& tls, const std::string& records) {
    http::Server server;
    site->install(server);
    if (listen.tls) server.set_tls(tls.cert, tls.key);

    const int port = server.bind(listen.host, listen.port);
    if (port < 0) {
        std::fprintf(stderr, "acceptance-station: cannot listen on %s: %s\n", printable(listen_text).c_str(),
                     std::strerror(errno));
        return kExitCantListen;
    }
    if (!server.start()) {
        std::fprintf(stderr, "acceptance-station: %s: the certificate and the key cannot be used (not a pair?)\n",
                     printable(tls.names).c_str());
        return kExitConfig;
    }
    const std::string shown_host = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
    std::printf("acceptance-station: panel on %s://%s:%d/ (records %s)%s\n", listen.tls ? "https" : "http",
                shown_host.c_str(), port, printable(records).c_str(), site->note().c_str());
    std::fflush(stdout);
    if (!tls.warning.empty()) std::fprintf(stderr, "acceptance-station: warning: %s\n", tls.warning.c_str());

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
    const bool served = server.listen_after_bind();
    const int accept_error = errno;
    if (!signalled) kill(getpid(), SIGTERM);  // serving failed: wake the waiter
    waiter.join();
    site.reset();  // on a station: stops a run still going; it is recorded as ABORTED
    if (!served) {
        std::fprintf(stderr, "acceptance-station: stopped listening on %s: %s\n", printable(listen_text).c_str(),
                     std::strerror(accept_error));
        return kExitCantListen;
    }
    std::printf("acceptance-station: panel stopped\n");
    return 0;
}

}  // namespace

int serve_site(const ListenSettings& settings, const SiteSetup& setup) {
    ListenAddress listen;
    try {
        listen = parse_listen(settings.address);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "acceptance-station: --listen: %s\n", printable(e.what()).c_str());
        return kExitUsage;
    }
    if (const int status = setup.check(listen)) return status;
    TlsFiles tls;
    if (const int status = prepare_tls(settings, listen, tls)) return status;
    prepare_threads();
    std::unique_ptr<RecordsSite> site;
    if (const int status = setup.build(listen, site)) return status;
    return run_site(std::move(site), listen, settings.address, tls, setup.records);
}

}  // namespace station::serve
