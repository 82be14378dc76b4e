/*
 * Runs a small HTTP or HTTPS server on the loopback address, with blocking sockets and one thread
 * per accepted connection. The constructor makes the certificates, binds and starts the accepting
 * thread; each connection thread then reads requests, records their targets and sends whatever
 * answer is scripted for that target at that moment. One mutex guards the scripts, the records and
 * the lists of sockets and threads. Shutdown runs in a fixed order: raise the stop flag, end the
 * accepting thread, shut the sockets down, then join the connection threads.
 */
#include "packages/registry/fake_registry.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace korvel::packages::registry::testing {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context must name both certificates, because values such as "hash" and "keyid" are computed
// from the subject's and the issuer's keys. X509_add_ext stores a copy, so the extension is freed
// here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer the certificate signs itself, and issuer_key must then be its own key.
// Version 2 is the encoded number of X.509 v3, which extensions need. Validity runs from one hour
// ago, which tolerates a slightly slow clock, to one day ahead.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The subject name and public key must be set by now: a self-signed certificate copies its own
  // name as issuer and hashes its own key for the key identifier.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

template <class Write>
std::string pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory the BIO owns, so the text is copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string cert_pem(X509* cert) {
  return pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

}  // namespace

struct FakeRegistry::Impl {
  bool tls = true;
  test::TempDir dir{"korvel-registry"};
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::condition_variable stopped;
  mutable std::condition_variable hang_up;
  std::vector<std::string> hung_up;
  std::map<std::string, RegistryAnswer> answers;
  std::vector<std::string> requests;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> connections;
  std::thread acceptor_thread;

  // Runs in plain HTTP mode too, so both authority files exist either way. The server's private
  // key is passed to the TLS context from memory and is not written to the folder.
  void make_certificates() {
    Key ca_key(EVP_EC_gen("P-256"));
    Key other_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && other_key && server_key, "key");
    Cert ca = make_cert(ca_key.get(), "Korvel Test Authority", 1, nullptr, ca_key.get(), true);
    Cert other = make_cert(other_key.get(), "Korvel Other Authority", 2, nullptr, other_key.get(), true);
    Cert server = make_cert(server_key.get(), "127.0.0.1", 3, ca.get(), ca_key.get(), false);
    std::ofstream(dir / "ca.pem") << cert_pem(ca.get());
    std::ofstream(dir / "other-ca.pem") << cert_pem(other.get());
    const std::string server_pem = cert_pem(server.get());
    const std::string key_pem =
        pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    ssl.use_certificate(asio::buffer(server_pem), asio::ssl::context::pem);
    ssl.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
  }

  template <class Stream>
  void exchange(Stream& stream) {
    // The buffer outlives one request because a read may take in bytes of the next one, which the
    // following round has to find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      boost::system::error_code ec;
      http::read(stream, buffer, request, ec);
      if (ec) return;
      const std::string target(request.target());
      RegistryAnswer answer;
      {
        // The target is recorded before anything is sent, so a client holding its response can
        // rely on finding it in requests(). The answer is copied, so a later answer() call does
        // not change one already being sent.
        std::lock_guard lock(mutex);
        requests.push_back(target);
        auto found = answers.find(target);
        if (found != answers.end()) {
          answer = found->second;
        } else {
          answer.status = 404;
        }
      }
      // Takes precedence over trickle, and both ignore the scripted status and send 200. With a
      // body of 1000 bytes and stall_after 100, the client is promised 1000 bytes and receives
      // 100.
      if (answer.stall_after) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
        head += answer.body.substr(0, *answer.stall_after);
        asio::write(stream, asio::buffer(head), ec);
        std::unique_lock lock(mutex);
        stopped.wait(lock, [&] { return stopping.load(); });
        return;
      }
      if (answer.trickle) {
        constexpr std::size_t piece = 512;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
        asio::write(stream, asio::buffer(head), ec);
        // A body of 1300 bytes goes out as pieces of 512, 512 and 276. The mutex is held for the
        // pause but not for the write, so a slow client does not block other connections.
        for (std::size_t sent = 0; !ec && sent < answer.body.size(); sent += piece) {
          {
            std::unique_lock lock(mutex);
            if (stopped.wait_for(lock, *answer.trickle, [&] { return stopping.load(); })) return;
          }
          asio::write(stream, asio::buffer(answer.body.data() + sent, std::min(piece, answer.body.size() - sent)), ec);
        }
        // A client's departure shows only as a failed write, so it is noticed at a later piece and
        // not at the moment it happens.
        if (ec) {
          std::lock_guard lock(mutex);
          hung_up.push_back(target);
          hang_up.notify_all();
        }
        return;
      }
      // Written by hand because Beast puts the standard phrase in place of an empty reason.
      if (answer.reason && answer.reason->empty()) {
        std::string raw = "HTTP/1.1 " + std::to_string(answer.status) + " \r\nContent-Length: " +
                          std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
        asio::write(stream, asio::buffer(raw), ec);
        return;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
      if (answer.reason) response.reason(*answer.reason);
      if (answer.location) response.set(http::field::location, *answer.location);
      response.body() = answer.body;
      response.prepare_payload();
      response.keep_alive(request.keep_alive());
      http::write(stream, response, ec);
      if (ec || !request.keep_alive()) return;
    }
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(*socket, ssl);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      exchange(stream);
      stream.shutdown(ec);
    } else {
      exchange(*socket);
    }
  }

  // The stop flag is tested again after accept, so the connection made only to wake the loop gets
  // no thread. Any accept error also ends the loop.
  void accept_loop() {
    while (!stopping) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec || stopping) return;
      std::lock_guard lock(mutex);
      // The list shares ownership of the socket with its thread, so the destructor can still shut
      // it down while that thread is blocked on it.
      sockets.push_back(socket);
      connections.emplace_back([this, socket] { serve(socket); });
    }
  }
};

FakeRegistry::FakeRegistry(bool tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->make_certificates();
  // Port 0 lets the system choose a free port, read back after bind. Listening starts before the
  // thread does, so a client may connect as soon as the constructor returns.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->acceptor_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeRegistry::~FakeRegistry() {
  {
    // The flag is set under the mutex so that a thread between testing it and going to sleep
    // cannot miss the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  // Wakes the blocking accept.
  boost::system::error_code ec;
  {
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor.local_endpoint(), ec);
  }
  impl_->acceptor_thread.join();
  {
    // No socket can be added once the accepting thread is joined. Shutting them down unblocks
    // pending reads and writes; the joins follow without the mutex, which the ending threads may
    // still need.
    std::lock_guard lock(impl_->mutex);
    for (auto& socket : impl_->sockets) socket->shutdown(tcp::socket::shutdown_both, ec);
  }
  for (auto& connection : impl_->connections) connection.join();
}

std::string FakeRegistry::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::filesystem::path FakeRegistry::ca_file() const { return impl_->dir / "ca.pem"; }
std::filesystem::path FakeRegistry::other_ca_file() const { return impl_->dir / "other-ca.pem"; }

void FakeRegistry::answer(const std::string& path, RegistryAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answer);
}

std::vector<std::string> FakeRegistry::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> FakeRegistry::hung_up() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hung_up;
}

// The list is searched before any waiting, so a hang-up that happened before the call returns true
// at once.
bool FakeRegistry::wait_for_hang_up(const std::string& target, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->hang_up.wait_for(lock, limit, [&] {
    return std::find(impl_->hung_up.begin(), impl_->hung_up.end(), target) != impl_->hung_up.end();
  });
}

}  // namespace korvel::packages::registry::testing
