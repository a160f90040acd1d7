// A stand-in for a phone's wireless-debugging pairing service, for tests that run the real adb
// client against it. It speaks the pairing protocol as adb's own pairing code does:
//
//   1. TLS 1.3, both sides with a self-signed certificate; the server asks for the client's and
//      neither side checks the other's.
//   2. The password is the pairing code's bytes followed by 64 bytes of keying material exported
//      from the TLS session (label "adb-label" with its terminating NUL, no context).
//   3. SPAKE2 (BoringSSL's) with the names "adb pair client" and "adb pair server", NUL included;
//      the client is Alice, we are Bob. Each side sends its message in a packet of type 0.
//   4. The SPAKE2 key gives, through HKDF-SHA256 (no salt, info "adb pairing_auth aes-128-gcm
//      key"), an AES-128-GCM key. Each side sends its peer information (8192 bytes: a type byte,
//      then the data) sealed under it in a packet of type 1; the nonce is a per-direction
//      counter, little-endian in the first 8 of its 12 bytes. The client sends its adb public key
//      (type 0), we send the GUID the phone advertises its connect service under (type 1).
//
// A packet is a 6-byte header (version 1, type, big-endian 32-bit payload length) and its
// payload. A wrong code shows as peer information that does not decrypt.
//
//   adb-pairing-peer --code CODE --guid GUID [--listen IP] [--port N] [--key-out FILE]
//                    [--close-after accept|tls|spake2] [--timeout SECONDS]
//
// Listens on IP:N (127.0.0.1 and a free port unless told), prints "listening PORT" on standard
// output once it does, serves one client, and prints how that ended: "paired" (the client's key
// goes to --key-out), "wrong-code", "closed" (it stopped as --close-after said) or
// "failed: REASON". Exit status 0 for paired, 1 for wrong-code, 3 for closed, 2 otherwise.
// Every wait is bounded by --timeout (30 s unless told).
//
// Built against Debian's BoringSSL (android-libboringssl-dev), the library adb 34 links; the
// system OpenSSL plays no part.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/aead.h>
#include <openssl/bytestring.h>
#include <openssl/curve25519.h>
#include <openssl/ec_key.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/is_boringssl.h>
#include <openssl/nid.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kTypeSpake2 = 0;
constexpr std::uint8_t kTypePeerInfo = 1;
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kPeerInfoSize = 8192;
constexpr std::size_t kMaxPayload = 2 * kPeerInfoSize;
constexpr std::uint8_t kPeerRsaPublicKey = 0;
constexpr std::uint8_t kPeerDeviceGuid = 1;
constexpr char kClientName[] = "adb pair client";
constexpr char kServerName[] = "adb pair server";
constexpr char kExportLabel[] = "adb-label";
constexpr char kHkdfInfo[] = "adb pairing_auth aes-128-gcm key";
constexpr std::size_t kExportedSize = 64;
constexpr std::size_t kAesKeySize = 16;

struct Options {
    std::string code;
    std::string guid;
    std::string listen = "127.0.0.1";
    int port = 0;
    std::string key_out;
    std::string close_after;  // "", "accept", "tls", "spake2"
    int timeout_seconds = 30;
};

enum class Outcome { Paired, WrongCode, Closed, Failed };

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "adb-pairing-peer: %s\n"
                 "usage: adb-pairing-peer --code CODE --guid GUID [--listen IP] [--port N]\n"
                 "       [--key-out FILE] [--close-after accept|tls|spake2] [--timeout SECONDS]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) usage("a flag without its value");
        const char* value = argv[++i];
        if (flag == "--code") {
            o.code = value;
        } else if (flag == "--guid") {
            o.guid = value;
        } else if (flag == "--listen") {
            o.listen = value;
        } else if (flag == "--port") {
            o.port = std::atoi(value);
        } else if (flag == "--key-out") {
            o.key_out = value;
        } else if (flag == "--close-after") {
            o.close_after = value;
            if (o.close_after != "accept" && o.close_after != "tls" && o.close_after != "spake2") {
                usage("--close-after takes accept, tls or spake2");
            }
        } else if (flag == "--timeout") {
            o.timeout_seconds = std::atoi(value);
        } else {
            usage("unknown flag");
        }
    }
    if (o.code.empty()) usage("--code is required");
    if (o.guid.empty() || o.guid.size() >= kPeerInfoSize - 1) usage("--guid is required");
    if (o.port < 0 || o.port > 65535 || o.timeout_seconds <= 0) usage("bad --port or --timeout");
    return o;
}

// Owns a descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A self-signed certificate for a fresh P-256 key: adb checks nothing of it.
bool add_certificate(SSL_CTX* ctx) {
    bssl::UniquePtr<EC_KEY> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    if (!ec || !EC_KEY_generate_key(ec.get())) return false;
    bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
    if (!key || !EVP_PKEY_assign_EC_KEY(key.get(), ec.release())) return false;
    bssl::UniquePtr<X509> cert(X509_new());
    if (!cert) return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("adb-pairing-peer"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
    return SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
           SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
}

bool write_all(SSL* ssl, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const int n = SSL_write(ssl, data, static_cast<int>(size));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(SSL* ssl, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const int n = SSL_read(ssl, data, static_cast<int>(size));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_packet(SSL* ssl, std::uint8_t type, const Bytes& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    const std::array<std::uint8_t, kHeaderSize> header = {kVersion,
                                                          type,
                                                          static_cast<std::uint8_t>(size >> 24),
                                                          static_cast<std::uint8_t>(size >> 16),
                                                          static_cast<std::uint8_t>(size >> 8),
                                                          static_cast<std::uint8_t>(size)};
    return write_all(ssl, header.data(), header.size()) &&
           write_all(ssl, payload.data(), payload.size());
}

// The payload of the next packet, when it has the version, the type and a sane size.
std::optional<Bytes> receive_packet(SSL* ssl, std::uint8_t type, std::string& why) {
    std::array<std::uint8_t, kHeaderSize> header{};
    if (!read_all(ssl, header.data(), header.size())) {
        why = "the client closed the connection";
        return std::nullopt;
    }
    const std::uint32_t size = (std::uint32_t{header[2]} << 24) | (std::uint32_t{header[3]} << 16) |
                               (std::uint32_t{header[4]} << 8) | header[5];
    if (header[0] != kVersion || header[1] != type || size == 0 || size > kMaxPayload) {
        why = "unexpected packet header";
        return std::nullopt;
    }
    Bytes payload(size);
    if (!read_all(ssl, payload.data(), payload.size())) {
        why = "the client closed the connection mid-packet";
        return std::nullopt;
    }
    return payload;
}

// The nonce of message number `counter` in one direction.
std::array<std::uint8_t, 12> nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> n{};
    for (int i = 0; i < 8; ++i)
        n[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    return n;
}

Outcome serve(const Options& o, int client, std::string& why, Bytes& client_key) {
    if (o.close_after == "accept") return Outcome::Closed;

    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) || !add_certificate(ctx.get())) {
        why = "cannot set up TLS";
        return Outcome::Failed;
    }
    // Ask for the client's certificate and take whatever it is.
    SSL_CTX_set_custom_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                              [](SSL*, std::uint8_t*) { return ssl_verify_ok; });
    bssl::UniquePtr<SSL> ssl(SSL_new(ctx.get()));
    if (!ssl || !SSL_set_fd(ssl.get(), client) || SSL_accept(ssl.get()) != 1) {
        why = "TLS handshake failed";
        return Outcome::Failed;
    }
    if (o.close_after == "tls") return Outcome::Closed;

    std::array<std::uint8_t, kExportedSize> exported{};
    if (!SSL_export_keying_material(ssl.get(), exported.data(), exported.size(), kExportLabel,
                                    sizeof kExportLabel, nullptr, 0, 0)) {
        why = "cannot export keying material";
        return Outcome::Failed;
    }
    Bytes password(o.code.begin(), o.code.end());
    password.insert(password.end(), exported.begin(), exported.end());

    bssl::UniquePtr<SPAKE2_CTX> spake(SPAKE2_CTX_new(
        spake2_role_bob, reinterpret_cast<const std::uint8_t*>(kServerName), sizeof kServerName,
        reinterpret_cast<const std::uint8_t*>(kClientName), sizeof kClientName));
    Bytes message(SPAKE2_MAX_MSG_SIZE);
    std::size_t message_size = 0;
    if (!spake || !SPAKE2_generate_msg(spake.get(), message.data(), &message_size, message.size(),
                                       password.data(), password.size())) {
        why = "cannot make the SPAKE2 message";
        return Outcome::Failed;
    }
    message.resize(message_size);
    // Both sides write their message, then read the other's.
    if (!send_packet(ssl.get(), kTypeSpake2, message)) {
        why = "cannot send the SPAKE2 message";
        return Outcome::Failed;
    }
    auto theirs = receive_packet(ssl.get(), kTypeSpake2, why);
    if (!theirs) return Outcome::Failed;
    if (o.close_after == "spake2") return Outcome::Closed;
    std::array<std::uint8_t, SPAKE2_MAX_KEY_SIZE> shared{};
    std::size_t shared_size = 0;
    if (!SPAKE2_process_msg(spake.get(), shared.data(), &shared_size, shared.size(), theirs->data(),
                            theirs->size())) {
        why = "the client's SPAKE2 message is unusable";
        return Outcome::Failed;
    }
    std::array<std::uint8_t, kAesKeySize> aes_key{};
    if (!HKDF(aes_key.data(), aes_key.size(), EVP_sha256(), shared.data(), shared_size, nullptr, 0,
              reinterpret_cast<const std::uint8_t*>(kHkdfInfo), sizeof kHkdfInfo - 1)) {
        why = "HKDF failed";
        return Outcome::Failed;
    }
    bssl::ScopedEVP_AEAD_CTX aead;
    if (!EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_128_gcm(), aes_key.data(), aes_key.size(),
                           EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr)) {
        why = "cannot set up AES-GCM";
        return Outcome::Failed;
    }

    Bytes ours(kPeerInfoSize, 0);
    ours[0] = kPeerDeviceGuid;
    std::memcpy(ours.data() + 1, o.guid.data(), o.guid.size());
    Bytes sealed(kPeerInfoSize + EVP_AEAD_max_overhead(EVP_aead_aes_128_gcm()));
    std::size_t sealed_size = 0;
    const auto out_nonce = nonce(0);
    if (!EVP_AEAD_CTX_seal(aead.get(), sealed.data(), &sealed_size, sealed.size(), out_nonce.data(),
                           out_nonce.size(), ours.data(), ours.size(), nullptr, 0)) {
        why = "cannot seal our peer information";
        return Outcome::Failed;
    }
    sealed.resize(sealed_size);
    if (!send_packet(ssl.get(), kTypePeerInfo, sealed)) {
        why = "cannot send our peer information";
        return Outcome::Failed;
    }
    auto their_sealed = receive_packet(ssl.get(), kTypePeerInfo, why);
    if (!their_sealed) return Outcome::Failed;
    Bytes info(their_sealed->size());
    std::size_t info_size = 0;
    const auto in_nonce = nonce(0);
    if (!EVP_AEAD_CTX_open(aead.get(), info.data(), &info_size, info.size(), in_nonce.data(),
                           in_nonce.size(), their_sealed->data(), their_sealed->size(), nullptr,
                           0)) {
        why = "the client's peer information does not decrypt";
        return Outcome::WrongCode;
    }
    if (info_size != kPeerInfoSize || info[0] != kPeerRsaPublicKey) {
        why = "the client's peer information is not a public key";
        return Outcome::Failed;
    }
    const auto* data = reinterpret_cast<const char*>(info.data() + 1);
    client_key.assign(info.data() + 1, info.data() + 1 + ::strnlen(data, kPeerInfoSize - 1));
    // Let the client read our answer before the connection goes.
    SSL_shutdown(ssl.get());
    return Outcome::Paired;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(o.port));
    const int one = 1;
    if (listener.get() < 0 ||
        ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::inet_pton(AF_INET, o.listen.c_str(), &address.sin_addr) != 1 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0) {
        std::printf("failed: cannot listen on %s:%d: %s\n", o.listen.c_str(), o.port,
                    std::strerror(errno));
        return 2;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    pollfd waiting{listener.get(), POLLIN, 0};
    if (::poll(&waiting, 1, o.timeout_seconds * 1000) != 1) {
        std::printf("failed: nobody connected within %d s\n", o.timeout_seconds);
        return 2;
    }
    Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) {
        std::printf("failed: accept: %s\n", std::strerror(errno));
        return 2;
    }
    timeval bound{o.timeout_seconds, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);

    std::string why;
    Bytes key;
    const Outcome outcome = serve(o, client.get(), why, key);
    switch (outcome) {
        case Outcome::Paired:
            if (!o.key_out.empty()) {
                std::ofstream out(o.key_out, std::ios::binary);
                out.write(reinterpret_cast<const char*>(key.data()),
                          static_cast<std::streamsize>(key.size()));
            }
            std::printf("paired\n");
            return 0;
        case Outcome::WrongCode:
            std::printf("wrong-code\n");
            return 1;
        case Outcome::Closed:
            std::printf("closed\n");
            return 3;
        case Outcome::Failed:
            break;
    }
    std::printf("failed: %s\n", why.c_str());
    return 2;
}
