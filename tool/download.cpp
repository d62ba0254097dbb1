#include "download.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "curl.h"
#include "settings.h"
#include "store.h"
#include "text.h"

namespace kennel {

Service packService() {
  return Service{
      .Hosts = {wanderkin::settings::kCdnHost, wanderkin::settings::kMainHost},
      .WebAddress = std::string("https://") + wanderkin::settings::kMainHost + "/",
      .ExtraCaFile = wanderkin::settings::kExtraCaFile,
  };
}

namespace {

// The HTTPS stack, loaded when a download is about to happen: linked into every run, libcurl and
// its thirty-odd dependencies cost each start far more than the commands that never download
// take to do their work. The libraries stay loaded until the process ends.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  // From the TLS library that libcurl itself brings in, for the extra certificates.
  X509_STORE* (*SSL_CTX_get_cert_store)(const SSL_CTX*);
  int (*X509_STORE_load_file)(X509_STORE*, const char*);
};

template <class Function>
bool bind(void* library, const char* name, Function*& to) {
  to = reinterpret_cast<Function*>(dlsym(library, name));
  return to != nullptr;
}

// libcurl, initialised, or nothing when it can't be loaded or set up.
const Curl* loadCurl() {
  static const std::optional<Curl> loaded = []() -> std::optional<Curl> {
    // libcurl would write the TLS session secrets of every download to the file this names, as
    // it opens it while being set up; kennel takes nothing from its environment but HOME.
    unsetenv("SSLKEYLOGFILE");
    void* curl = openCurl();
    if (curl == nullptr) return std::nullopt;
    // libcurl is built against OpenSSL; these are the copies it has loaded.
    void* ssl = loadedSsl();
    void* crypto = loadedCrypto();
    Curl api{};
    const bool bound = ssl != nullptr && crypto != nullptr &&
                       bind(curl, "curl_global_init", api.global_init) &&
                       bind(curl, "curl_easy_init", api.easy_init) &&
                       bind(curl, "curl_easy_cleanup", api.easy_cleanup) &&
                       bind(curl, "curl_easy_setopt", api.easy_setopt) &&
                       bind(curl, "curl_easy_perform", api.easy_perform) &&
                       bind(curl, "curl_easy_getinfo", api.easy_getinfo) &&
                       bind(curl, "curl_easy_strerror", api.easy_strerror) &&
                       bind(curl, "curl_slist_append", api.slist_append) &&
                       bind(curl, "curl_slist_free_all", api.slist_free_all) &&
                       bind(ssl, "SSL_CTX_get_cert_store", api.SSL_CTX_get_cert_store) &&
                       bind(crypto, "X509_STORE_load_file", api.X509_STORE_load_file);
    if (!bound || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return api;
  }();
  return loaded ? &*loaded : nullptr;
}

struct Link {
  std::string Slug;
  std::string Hash;
};

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^wanderkin-desktop://add/([a-z0-9][a-z0-9-]{0,149})/([a-f0-9]{64})/?$
std::optional<Link> matchLink(std::string_view text) {
  constexpr std::string_view kPrefix = "wanderkin-desktop://add/";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view slug = text.substr(0, slash);
  std::string_view hash = text.substr(slash + 1);
  if (slug.empty() || slug.size() > 150 || !isLowerAlnum(slug.front())) return std::nullopt;
  for (char c : slug) {
    if (!isLowerAlnum(c) && c != '-') return std::nullopt;
  }
  if (hash.ends_with('/')) hash.remove_suffix(1);
  if (!wanderkin::isHash(hash)) return std::nullopt;
  return Link{std::string(slug), std::string(hash)};
}

// libcurl's CAINFO would replace the system bundle; the extra certificates are added to the store
// that curl has already filled with the system roots instead.
CURLcode addExtraCertificates(CURL*, void* context, void* file) {
  const Curl& curl = *loadCurl();  // loaded, or no transfer would be running
  X509_STORE* store = curl.SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  const auto* path = static_cast<const std::string*>(file);
  if (store == nullptr || curl.X509_STORE_load_file(store, path->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// One response body, poured into save's sink as libcurl delivers it.
class Response : public Source {
 public:
  Response(const Curl& curl, CURL* handle) : curl_(curl), handle_(handle) {}

  Status pour(Sink& sink) override {
    sink_ = &sink;
    curl_.easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Response::onHeader);
    curl_.easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    curl_.easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Response::onBody);
    curl_.easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    const CURLcode code = curl_.easy_perform(handle_);
    // A sink that stopped taking bytes (the byte limit, a failed write) is save's to judge.
    if (code == CURLE_WRITE_ERROR && stoppedBySink_) return {};
    if (refused_) return fail(Error("download: response refused"));
    if (code != CURLE_OK) {
      return fail(Error(std::string("download: ") + curl_.easy_strerror(code)));
    }
    long status = 0;
    curl_.easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return fail(Error("download: response refused"));
    return {};
  }

 private:
  // At the end of the headers, anything but 200 and a declared length over the limit close the
  // response before any byte of its body is read.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* response = static_cast<Response*>(self);
    const std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return line.size();
    long status = 0;
    response->curl_.easy_getinfo(response->handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return line.size();  // an interim response; more follow
    curl_off_t declared = -1;
    response->curl_.easy_getinfo(response->handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (status != 200 || declared > static_cast<curl_off_t>(kPackLimit)) {
      response->refused_ = true;
      return 0;
    }
    return line.size();
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* response = static_cast<Response*>(self);
    const size_t length = size * count;
    const size_t taken = response->sink_->take(data, length);
    if (taken < length) response->stoppedBySink_ = true;
    return taken;
  }

  const Curl& curl_;
  CURL* handle_;
  Sink* sink_ = nullptr;
  bool refused_ = false;
  bool stoppedBySink_ = false;
};

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;
using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The settings every request of one acquire call shares; false when one cannot be applied, as a
// client without them must not be used.
bool configure(const Curl& curl, CURL* handle, const Service& service, const std::string& userAgent,
               curl_slist* headers) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl.easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TIMEOUT_MS, service.TimeLimitMs);
  // libcurl's connection phase ends when the TLS handshake is done.
  set(CURLOPT_CONNECTTIMEOUT_MS, service.ConnectLimitMs);
  set(CURLOPT_LOW_SPEED_LIMIT, service.LowSpeedBytes);
  set(CURLOPT_LOW_SPEED_TIME, service.LowSpeedSeconds);
  // An empty proxy keeps libcurl from taking one from https_proxy, all_proxy and the like; "*"
  // exempts every host should one be set all the same.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_USERAGENT, userAgent.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  if (!service.ExtraCaFile.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &addExtraCertificates);
    set(CURLOPT_SSL_CTX_DATA, &service.ExtraCaFile);
  }
  return ok;
}

}  // namespace

Result<Pet> acquire(const std::string& directory, const std::string& link, const Service& service) {
  const auto named = matchLink(link);
  if (!named) return fail(packError());
  if (auto stored = cached(directory, named->Hash)) {
    if (stored->Slug != named->Slug) return fail(packError());
    return stored;
  }

  // Without the HTTPS stack no host can be asked.
  const Curl* curl = loadCurl();
  if (curl == nullptr) return fail(downloadUnavailable());
  Handle handle(curl->easy_init(), curl->easy_cleanup);
  // curl would send "Accept: */*" of its own; the request carries only the User-Agent.
  HeaderList headers(curl->slist_append(nullptr, "Accept:"), curl->slist_free_all);
  const std::string userAgent = "WanderkinDesktopHelper/1.0 (+" + service.WebAddress + ")";
  if (!handle || !headers || !configure(*curl, handle.get(), service, userAgent, headers.get())) {
    return fail(downloadUnavailable());
  }

  for (const std::string& host : service.Hosts) {
    const std::string url =
        "https://" + host + "/packs/" + named->Slug + "/" + named->Slug + ".zip";
    if (curl->easy_setopt(handle.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) continue;
    Response response(*curl, handle.get());
    auto pet = save(directory, response, named->Hash, named->Slug);
    if (pet) return pet;
    if (pet.error().is(packError())) return fail(packError());
  }
  return fail(downloadUnavailable());
}

}  // namespace kennel
