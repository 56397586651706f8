// The TLS side of `share`: a server context from a certificate and key in
// PEM files, or from a key and certificate made at start that exist only in
// memory. Either way the certificate's SHA-256 fingerprint, and that of its
// public key (what a browser can be told to trust), are at hand to print.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace deskcodec::tool {

class TlsIdentity {
 public:
  // Throws MediaError with the file and OpenSSL's reason.
  static std::shared_ptr<TlsIdentity> FromFiles(const std::string& certificateFile, const std::string& keyFile);
  // A P-256 key and a certificate for `names` (host names or addresses),
  // valid from an hour ago for 30 days. The key is never written anywhere.
  static std::shared_ptr<TlsIdentity> SelfSigned(const std::vector<std::string>& names);

  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  boost::asio::ssl::context& Context() { return *context_; }
  // SHA-256 of the certificate, as AB:CD:... (what browsers show).
  const std::string& Fingerprint() const { return fingerprint_; }
  // Base64 of the SHA-256 of the certificate's public key (SubjectPublicKeyInfo).
  const std::string& PublicKeyHash() const { return publicKeyHash_; }
  // The certificate in PEM (no key), for a client to trust.
  const std::string& CertificatePem() const { return certificatePem_; }

 private:
  TlsIdentity();
  void Describe();  // fills the fingerprints from the context's certificate

  std::unique_ptr<boost::asio::ssl::context> context_;
  std::string fingerprint_;
  std::string publicKeyHash_;
  std::string certificatePem_;
};

}  // namespace deskcodec::tool
