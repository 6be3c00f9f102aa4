#pragma once
// The local certificate authority and the server certificate, created at first
// start and kept in the data folder.
#include <string>
#include <vector>

namespace kserver {

struct TlsFiles {
    std::string caCert;     // PEM, to be trusted by clients
    std::string serverCert; // PEM chain: server certificate then the CA
    std::string serverKey;  // PEM private key (mode 0600)
};

// Creates the CA when missing and (re)issues the server certificate when it is
// missing, expiring within a day or does not cover exactly `ipAddresses` and
// `dnsNames`. Throws std::runtime_error on failure.
TlsFiles ensureCertificates(const std::string& dir, const std::vector<std::string>& ipAddresses,
                            const std::vector<std::string>& dnsNames);

// A second identity, signed by the same CA (ensureCertificates must have run), issued
// for `dnsName` only: a client reaching it by another name must refuse it. Reissued at
// every call. Throws std::runtime_error on failure.
TlsFiles issueOtherHostCertificate(const std::string& dir, const std::string& dnsName);

} // namespace kserver
