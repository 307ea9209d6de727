#include "testing/extension_chromium.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace orvex::testing {
namespace {

// The browser binary itself rather than the /usr/bin wrapper, which adds flags of its own and
// would stand between the test and the process that starts the native-messaging host.
constexpr const char* browserPath = "/usr/lib/chromium/chromium";

}  // namespace

ExtensionKey newExtensionKey() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make an RSA key");
  int length = i2d_PUBKEY(key.get(), nullptr);
  if (length <= 0) throw std::runtime_error("cannot encode the public key");
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_PUBKEY(key.get(), &out);

  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                static_cast<int>(der.size()));
  base64.resize(static_cast<std::size_t>(written));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digestLength = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot hash the public key");
  }
  std::string id;
  for (unsigned i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return {std::move(base64), std::move(id)};
}

bool ExtensionChromium::available() { return ::access(browserPath, X_OK) == 0; }

ExtensionChromium::ExtensionChromium(const Options& options) {
  ChildProcess::Options childOptions;
  childOptions.environment = options.environment;
  childOptions.ownProcessGroup = true;
  childOptions.pipeOutput = false;
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{browserPath, "--headless=new", "--no-sandbox", "--disable-gpu",
                               "--disable-quic", "--no-first-run", "--no-default-browser-check",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-sync",
                               // Keeps the browser away from the session's Secret Service keyring.
                               "--password-store=basic", "--log-level=3",
                               // Builds that turn the command-line switch for unpacked extensions
                               // off by default honour it again with this.
                               "--disable-features=DisableLoadExtensionCommandLineSwitch",
                               "--user-data-dir=" + options.profile.string(),
                               "--load-extension=" + options.extension.string(), "about:blank"},
      childOptions);
}

ExtensionChromium::~ExtensionChromium() {
  // The whole group: renderer and utility processes (and a host the browser started) stay
  // behind otherwise.
  ::kill(-process_->pid(), SIGKILL);
  process_->wait(std::chrono::seconds(10));
}

void ExtensionChromium::killBrowser() { ::kill(process_->pid(), SIGKILL); }

}  // namespace orvex::testing
