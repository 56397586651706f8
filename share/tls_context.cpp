#include "share/tls_context.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

namespace ssl = boost::asio::ssl;

std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* value) const { Free(value); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

std::string Hex(const unsigned char* bytes, unsigned length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    if (i) text += ':';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string Base64(const unsigned char* bytes, int length) {
  std::string text(std::size_t(4 * ((length + 2) / 3)) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, length);
  text.resize(std::size_t(written));
  return text;
}

void Secure(ssl::context& context) {
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
}

}  // namespace

TlsIdentity::TlsIdentity() : context_(std::make_unique<ssl::context>(ssl::context::tls_server)) { Secure(*context_); }

TlsIdentity::~TlsIdentity() = default;

std::shared_ptr<TlsIdentity> TlsIdentity::FromFiles(const std::string& certificateFile, const std::string& keyFile) {
  std::shared_ptr<TlsIdentity> identity(new TlsIdentity);
  SSL_CTX* context = identity->context_->native_handle();
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    throw MediaError("--tls-cert " + certificateFile + ": cannot read a PEM certificate: " + OpenSslReason());
  }
  Key key;
  FILE* file = std::fopen(keyFile.c_str(), "rb");
  if (!file) throw MediaError("--tls-key " + keyFile + ": cannot open: " + std::strerror(errno));
  key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!key) throw MediaError("--tls-key " + keyFile + ": cannot read a PEM private key: " + OpenSslReason());
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    throw MediaError("--tls-key " + keyFile + " is not the key of the certificate in " + certificateFile);
  }
  identity->Describe();
  return identity;
}

std::shared_ptr<TlsIdentity> TlsIdentity::SelfSigned(const std::vector<std::string>& names) {
  const auto fail = [](const char* what) {
    return MediaError(std::string("cannot make a TLS certificate: ") + what + ": " + OpenSslReason());
  };
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw fail("key");
  Certificate certificate(X509_new());
  if (!certificate) throw fail("certificate");
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) throw fail("serial number");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("deskcodec share"), -1,
                             -1, 0);
  X509_set_issuer_name(certificate.get(), subject);
  std::string alternatives;
  for (const std::string& name : names) {
    boost::system::error_code notAddress;
    boost::asio::ip::make_address(name, notAddress);
    if (!alternatives.empty()) alternatives += ',';
    alternatives += (notAddress ? "DNS:" : "IP:") + name;
  }
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  const std::pair<int, std::string> extensions[] = {{NID_subject_alt_name, alternatives},
                                                    {NID_basic_constraints, "critical,CA:FALSE"},
                                                    {NID_ext_key_usage, "serverAuth"}};
  for (const auto& [nid, value] : extensions) {
    if (value.empty()) continue;
    Extension extension(X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str()));
    if (!extension || X509_add_ext(certificate.get(), extension.get(), -1) != 1) throw fail("extension");
  }
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) throw fail("signature");

  std::shared_ptr<TlsIdentity> identity(new TlsIdentity);
  SSL_CTX* context = identity->context_->native_handle();
  if (SSL_CTX_use_certificate(context, certificate.get()) != 1 || SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
    throw fail("context");
  }
  identity->Describe();
  return identity;
}

void TlsIdentity::Describe() {
  X509* certificate = SSL_CTX_get0_certificate(context_->native_handle());
  if (!certificate) throw MediaError("TLS: no certificate");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  fingerprint_ = Hex(digest, length);
  // Browsers pin the hash of the whole SubjectPublicKeyInfo.
  unsigned char* info = nullptr;
  const int infoLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &info);
  if (infoLength > 0) {
    EVP_Digest(info, std::size_t(infoLength), digest, &length, EVP_sha256(), nullptr);
    publicKeyHash_ = Base64(digest, int(length));
  }
  OPENSSL_free(info);
  BIO* pem = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(pem, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem, &data);
  certificatePem_.assign(data, std::size_t(size));
  BIO_free(pem);
}

}  // namespace deskcodec::tool
