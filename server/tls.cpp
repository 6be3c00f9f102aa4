/*
 * Creates or reuses a local certificate authority and a server certificate signed by it, kept as
 * PEM files in one directory. ensureCertificates loads what is on disk and rebuilds the authority
 * when its key or certificate is missing, mismatched or expired. It reissues the server
 * certificate when the authority was replaced, its own checks fail, or the requested names differ
 * from those recorded in server-names.txt. Each file is written to a ".tmp" sibling and renamed
 * into place only after a complete write. Keys are P-256 EC keys, and each certificate is built by
 * makeCert, extended by addExtension, then signed.
 */
#include "tls.h"

#include "common.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kserver {
namespace {

// These deleters free keys and certificates on every exit, including when fail throws.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("TLS setup: " + what); }

PkeyPtr newKey()
{
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot generate a key");
    return key;
}

// Opens path + ".tmp"; commit must follow to move it into place. fchmod is needed because the mode
// given to open is reduced by the umask and not applied to a file that already exists, so key
// files end up 0600.
FILE* openForWrite(const std::string& path, mode_t mode)
{
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        fail("cannot write " + tmp);
    ::fchmod(fd, mode);
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        fail("cannot write " + tmp);
    }
    return f;
}

// Always closes f. The rename happens only if the write and the close succeeded; otherwise, or if
// the rename fails, the temporary file is removed and an exception is thrown.
void commit(FILE* f, const std::string& path, bool ok)
{
    const bool closed = std::fclose(f) == 0;
    const std::string tmp = path + ".tmp";
    if (!ok || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        fail("cannot write " + path);
    }
}

void writeKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = openForWrite(path, 0600);
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    commit(f, path, ok);
}

// Certificates are written in the order given, so the server file holds the leaf first and then
// the authority. Writing stops after the first failure.
void writeCerts(const std::string& path, std::initializer_list<X509*> certs)
{
    FILE* f = openForWrite(path, 0644);
    bool ok = true;
    for (X509* c : certs)
        ok = ok && PEM_write_X509(f, c) == 1;
    commit(f, path, ok);
}

// Returns null both for a missing file and for one that does not parse; callers treat both as
// absent.
PkeyPtr readKey(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return nullptr;
    PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

X509Ptr readCert(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return nullptr;
    X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

// The issuer is passed so "keyid:always" can copy its subject key identifier, which is why the
// authority gets that extension before it signs anything. The extension is copied into the
// certificate, so it is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        fail("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate. Callers add extensions and then call sign, because the
// signature must cover them.
X509Ptr makeCert(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
                 EVP_PKEY* issuerKey, long days)
{
    X509Ptr cert(X509_new());
    if (!cert)
        fail("X509_new");
    // Versions are zero-based, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    BIGNUM* serial = BN_new();
    // 63 random bits keep the serial positive and within 8 bytes.
    BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Validity starts one hour before now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24L * 3600L);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Kestrova reference service"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer, making it self-issued.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        fail("cannot sign certificate");
}

std::string namesLine(const std::vector<std::string>& ips, const std::vector<std::string>& dns)
{
    std::string san;
    for (const auto& ip : ips)
        san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    for (const auto& d : dns)
        san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    return san;
}

// A missing file yields an empty string.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TlsFiles ensureCertificates(const std::string& dir, const std::vector<std::string>& ipAddresses,
                            const std::vector<std::string>& dnsNames)
{
    TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
    const std::string caKeyPath = dir + "/ca-key.pem";
    const std::string namesPath = dir + "/server-names.txt";

    PkeyPtr caKey = readKey(caKeyPath);
    X509Ptr caCert = readCert(files.caCert);
    bool newCa = false;
    // The authority is rebuilt if either file is missing or unreadable, the key does not match the
    // certificate, or the certificate has expired.
    if (!caKey || !caCert || X509_check_private_key(caCert.get(), caKey.get()) != 1
        || X509_cmp_current_time(X509_get0_notAfter(caCert.get())) <= 0) {
        caKey = newKey();
        caCert = makeCert(caKey.get(), "Kestrova local CA " + randomHex(4), nullptr, nullptr, 3650);
        addExtension(caCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(caCert.get(), caCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(caCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
        sign(caCert.get(), caKey.get());
        writeKey(caKeyPath, caKey.get());
        writeCerts(files.caCert, {caCert.get()});
        newCa = true;
        logLine("🔐 New local certificate authority created: " + files.caCert);
    }

    const std::string san = namesLine(ipAddresses, dnsNames);
    X509Ptr serverCert = readCert(files.serverCert);
    PkeyPtr serverKey = readKey(files.serverKey);
    std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
    // The existing server certificate is reused only if it matches its key, stays valid for more
    // than 24 hours, verifies against the current authority key, and the recorded names equal san
    // plus a newline. A new authority always forces reissue.
    const bool current = !newCa && serverCert && serverKey
        && X509_check_private_key(serverCert.get(), serverKey.get()) == 1
        && X509_cmp_time(X509_get0_notAfter(serverCert.get()), &tomorrow) > 0
        && X509_verify(serverCert.get(), caKey.get()) == 1 && readText(namesPath) == san + "\n";
    if (!current) {
        serverKey = newKey();
        serverCert = makeCert(serverKey.get(), "Kestrova reference service", caCert.get(), caKey.get(), 397);
        addExtension(serverCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(serverCert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
        addExtension(serverCert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
        addExtension(serverCert.get(), caCert.get(), NID_subject_alt_name, san);
        addExtension(serverCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
        addExtension(serverCert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
        sign(serverCert.get(), caKey.get());
        writeKey(files.serverKey, serverKey.get());
        writeCerts(files.serverCert, {serverCert.get(), caCert.get()});
        // The names record is written after the key and certificate, so it changes only once they
        // have been written.
        FILE* f = openForWrite(namesPath, 0644);
        const bool ok = std::fputs((san + "\n").c_str(), f) >= 0;
        commit(f, namesPath, ok);
        logLine("🔐 Server certificate issued for " + san);
    }
    return files;
}

// Throws if no authority exists in dir. Each call makes a new key and a two-day certificate,
// overwriting the other-host files.
TlsFiles issueOtherHostCertificate(const std::string& dir, const std::string& dnsName)
{
    TlsFiles files{dir + "/ca.pem", dir + "/other-host.pem", dir + "/other-host-key.pem"};
    PkeyPtr caKey = readKey(dir + "/ca-key.pem");
    X509Ptr caCert = readCert(files.caCert);
    if (!caKey || !caCert)
        fail("no certificate authority in " + dir);
    PkeyPtr key = newKey();
    X509Ptr cert = makeCert(key.get(), dnsName, caCert.get(), caKey.get(), 2);
    addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), caCert.get(), NID_subject_alt_name, namesLine({}, {dnsName}));
    addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    sign(cert.get(), caKey.get());
    writeKey(files.serverKey, key.get());
    writeCerts(files.serverCert, {cert.get(), caCert.get()});
    return files;
}

} // namespace kserver
