#include "download.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string_view>

#include "settings.h"
#include "store.h"

namespace kennel {

Service packService() {
  return Service{
      .Hosts = {settings::kCdnHost, settings::kMainHost},
      .WebAddress = std::string("https://") + settings::kMainHost + "/",
      .ExtraCaFile = settings::kExtraCaFile,
  };
}

namespace {

struct Link {
  std::string Slug;
  std::string Hash;
};

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isLowerHex(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9'); }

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
  if (hash.size() != 64) return std::nullopt;
  for (char c : hash) {
    if (!isLowerHex(c)) return std::nullopt;
  }
  return Link{std::string(slug), std::string(hash)};
}

// libcurl's CAINFO would replace the system bundle; the extra certificates are added to the store
// that curl has already filled with the system roots instead.
CURLcode addExtraCertificates(CURL*, void* context, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  const auto* path = static_cast<const std::string*>(file);
  if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// One response body, poured into save's sink as libcurl delivers it.
class Response : public Source {
 public:
  explicit Response(CURL* handle) : handle_(handle) {}

  Status pour(Sink& sink) override {
    sink_ = &sink;
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Response::onHeader);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Response::onBody);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    const CURLcode code = curl_easy_perform(handle_);
    // A sink that stopped taking bytes (the byte limit, a failed write) is save's to judge.
    if (code == CURLE_WRITE_ERROR && stoppedBySink_) return {};
    if (refused_) return fail(Error("download: response refused"));
    if (code != CURLE_OK) return fail(Error(std::string("download: ") + curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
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
    curl_easy_getinfo(response->handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return line.size();  // an interim response; more follow
    curl_off_t declared = -1;
    curl_easy_getinfo(response->handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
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

  CURL* handle_;
  Sink* sink_ = nullptr;
  bool refused_ = false;
  bool stoppedBySink_ = false;
};

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;
using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The settings every request of one acquire call shares; false when one cannot be applied, as a
// client without them must not be used.
bool configure(CURL* handle, const Service& service, const std::string& userAgent,
               curl_slist* headers) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TIMEOUT_MS, service.TimeLimitMs);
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

Result<Pet> acquire(const std::string& directory, const std::string& link, const Service& service,
                    bool encodeImages) {
  const auto named = matchLink(link);
  if (!named) return fail(packError());
  if (auto stored = cached(directory, named->Hash, encodeImages)) {
    if (stored->Slug != named->Slug) return fail(packError());
    return stored;
  }

  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return fail(downloadUnavailable());
  Handle handle(curl_easy_init(), curl_easy_cleanup);
  // curl would send "Accept: */*" of its own; the request carries only the User-Agent.
  HeaderList headers(curl_slist_append(nullptr, "Accept:"), curl_slist_free_all);
  const std::string userAgent = "WanderkinDesktopHelper/1.0 (+" + service.WebAddress + ")";
  if (!handle || !headers || !configure(handle.get(), service, userAgent, headers.get())) {
    return fail(downloadUnavailable());
  }

  for (const std::string& host : service.Hosts) {
    const std::string url =
        "https://" + host + "/packs/" + named->Slug + "/" + named->Slug + ".zip";
    if (curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) continue;
    Response response(handle.get());
    auto pet = save(directory, response, named->Hash, named->Slug, encodeImages);
    if (pet) return pet;
    if (pet.error().is(packError())) return fail(packError());
  }
  return fail(downloadUnavailable());
}

}  // namespace kennel
