#include "platform/transfer/ZOLTUpdateIntf.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Version.h"
#include "platform/core_guard.h"
#include "platform/crypt/CryptoConfig.h"
#include "platform/diagnostics/Diagnostics.h"
#include "platform/win32/Files.h"
#include "platform/win32/Runtime.h"

namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kLowSpeedLimitBytes = 1024;
constexpr long kLowSpeedTimeSeconds = 30;
constexpr long kReceiveBufferBytes = 128 * 1024;
constexpr auto kPaceSlice = std::chrono::milliseconds(100);
// libcurl hands the body over in pieces of at most 16 KiB; gathering them
// saves most of the write calls on a large file.
constexpr std::size_t kWriteBufferBytes = 256 * 1024;
constexpr auto kReportInterval = std::chrono::milliseconds(100);
// The low-speed limit alone lets a server keep a fetch alive forever at a
// trickle just above it; the whole fetch is bounded as well, generously
// enough for a slow line: a base for small files plus the cap at 16 KiB/s.
constexpr long kMaxTimeBaseSeconds = 300;
constexpr std::uint64_t kMaxTimeBytesPerSecond = 16 * 1024;

// Sent with every request, so that server logs show what installations run.
std::mutex userAgentMutex;
std::string userAgent = std::string("ZOLTUpdate/") + ZOLT_VERSION;

long SecondsFromEnvironment(const char* name, long fallback) {
  if (const char* text = std::getenv(name)) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds > 0) return seconds;
  }
  return fallback;
}

long MaxTime(std::uint64_t cap) {
  return SecondsFromEnvironment("ZOLT_TRANSFER_MAX_TIME",
                                kMaxTimeBaseSeconds + static_cast<long>(cap / kMaxTimeBytesPerSecond));
}

// An HTTP date, written by hand: strftime would follow the process locale,
// which a GUI toolkit sets from the user's environment.
std::string HttpDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  crt::UtcCalendar(time, parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The proxy setting of the environment that libcurl takes for a request of
// this scheme, as "variable=URL" with any credentials left out; empty when
// none is set. Only for naming the proxy in a cause: libcurl itself decides
// (no_proxy included) whether it goes through it.
std::string ProxyVariable(bool https) {
  const char* names[] = {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : nullptr, "all_proxy",
                         "ALL_PROXY"};
  for (const char* name : names) {
    if (name == nullptr) continue;
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string url = value;
    // "http://user:secret@proxy:3128": the secret stays out of the log.
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t at = url.find('@', hostStart);
    if (at != std::string::npos && url.find('/', hostStart) > at) url.erase(hostStart, at + 1 - hostStart);
    return std::string(name) + "=" + url;
  }
  return {};
}

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"; -1 for a part that is absent.
struct ContentRange {
  curl_off_t first = -1;
  curl_off_t total = -1;
};

ContentRange ParseContentRange(const std::string& value) {
  ContentRange range;
  const auto bytes = value.find("bytes");
  if (bytes == std::string::npos) return range;
  const char* text = value.c_str() + bytes + 5;
  while (*text == ' ') ++text;
  char* end = nullptr;
  if (*text != '*') {
    range.first = std::strtoll(text, &end, 10);
    if (end == text) range.first = -1;
  }
  if (const char* slash = std::strchr(text, '/'); slash != nullptr && slash[1] != '*') {
    range.total = std::strtoll(slash + 1, &end, 10);
    if (end == slash + 1) range.total = -1;
  }
  return range;
}

curl_off_t FileSize(int fd) { return static_cast<curl_off_t>(DescriptorSize(fd)); }

// A header's value without the blanks and line end around it.
std::string HeaderValue(std::string_view line, std::size_t nameLength) {
  std::string_view value = line.substr(nameLength);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())) != 0) value.remove_suffix(1);
  return std::string(value);
}

enum class Outcome {
  kDone,         // the whole file is in the ".part" file
  kNotModified,  // a conditional request found the kept copy current
  kRestart,      // the ".part" file does not fit the server's file: start over on this server
  kNextServer,   // this server did not deliver
  kStop,         // cancelled, window gone or a local failure: no other server can help
};

}  // namespace

struct CZOLTUpdateIntf::Impl {
  std::vector<S_UpdateSerivceAddr> servers;
  bool useProxy;
  long lowSpeedTime = SecondsFromEnvironment("ZOLT_TRANSFER_LOW_SPEED_TIME", kLowSpeedTimeSeconds);
  std::unordered_map<std::string, std::uint64_t> sizeCaps;
  CURL* curl = nullptr;
  std::atomic<bool> cancelled{false};

  // State of the request under way.
  int fd = -1;
  curl_off_t offset = 0;       // bytes of the ".part" file this response continues
  curl_off_t written = 0;      // bytes of this response stored
  std::uint64_t received = 0;  // body bytes of every response, for ReceivedBytes
  bool started = false;        // the response was accepted and the file positioned
  time_t origin = -1;          // the Last-Modified of the file being stored; -1 unknown
  bool rejected = false;       // the response was not one to store
  bool sinkFailed = false;
  int sinkError = 0;  // errno of the failed write
  bool windowGone = false;
  bool overCap = false;
  curl_off_t cap = 0;               // most bytes the whole file may have
  std::string partPath;             // for the causes
  std::string server;               // "ip:port" of the request under way
  std::string connectedTo;          // "ip:port" of the last connection libcurl opened for it
  std::string path;                 // its request path
  std::vector<std::string> causes;  // why each server tried for this file did not deliver it
  bool answered = false;            // every server tried for this file answered with an HTTP status
  bool reported = false;            // LastFetchReported()
  int writeError = 0;               // LastWriteError()
  std::string contentRange;
  bool encoded = false;  // the body came with a Content-Encoding that libcurl decoded
  std::string etag, lastModified, date, retryAfter;
  std::int64_t retryUntil = 0;  // RetryAfter()
  int receiveBuffer = 0;        // SO_RCVBUF of new connections; 0: the system's

  // The rate cap, as a token bucket shared by every fetch of this object:
  // libcurl's own limit starts afresh with each transfer and lets each burst,
  // so a release of many files, or of one file after its manifest, arrived
  // at several times the cap. Waiting here holds the socket unread, and the
  // sender waits for the window to open.
  double maxRate = 0;      // bytes per second; 0: no cap
  double paceCredit = 0;   // bytes that may still arrive without a wait
  std::chrono::steady_clock::time_point paceTime;

  void Pace(std::size_t bytes) {
    if (maxRate <= 0) return;
    auto now = std::chrono::steady_clock::now();
    // A quarter of a second's worth may come at once after a pause.
    paceCredit = std::min(maxRate / 4, paceCredit + std::chrono::duration<double>(now - paceTime).count() * maxRate);
    paceCredit -= static_cast<double>(bytes);
    paceTime = now;
    if (paceCredit >= 0) return;
    const auto until = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(-paceCredit / maxRate));
    // In slices, so that a cancel is not kept waiting by a low cap.
    while (!cancelled.load() && (now = std::chrono::steady_clock::now()) < until)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kPaceSlice));
    paceCredit = 0;
    paceTime = until;
  }

  // While the cap holds the socket unread, the system would let a fast line
  // fill megabytes of receive buffer: kept small, it keeps the line itself
  // near the cap.
  static int OnSocket(void* self, curl_socket_t socket, curlsocktype) {
    const int bytes = static_cast<Impl*>(self)->receiveBuffer;
    if (bytes > 0) ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    return CURL_SOCKOPT_OK;
  }
  // Where libcurl connects: to the server, or to a proxy standing in for it.
  // A proxy's failure must name the proxy, not the server it never reached.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    char host[64] = "", port[16] = "";
    if (::getnameinfo(&address->addr, static_cast<socklen_t>(address->addrlen), host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0)
      static_cast<Impl*>(self)->connectedTo = std::string(host) + ":" + port;
    int type = address->socktype;
#ifdef SOCK_CLOEXEC
    type |= SOCK_CLOEXEC;  // the client this run restarts inherits nothing
#endif
    return ::socket(address->family, type, address->protocol);
  }

  // The proxy this request went through, "ADDRESS (variable=URL)"; empty when
  // it went to the server directly.
  std::string Proxy() const {
    if (!useProxy || connectedTo.empty() || connectedTo == server) return {};
    const std::string variable = ProxyVariable(https);
    return connectedTo + (variable.empty() ? std::string() : " (" + variable + ")");
  }

  bool https = false;  // the request under way is over TLS
  CStreamDigest digest;
  FileDigests lastDigests;
  std::uint64_t lastSize = 0;
  std::vector<char> pending;  // received, not yet written
  HWND notifyWnd = nullptr;
  UINT notifyMsg = 0;
  CZOLTUpdateIntf::ProgressFunction progress;
  std::chrono::steady_clock::time_point lastReport;
  curl_slist* resolve = nullptr;  // the address of the server under way, for its host name

  ~Impl() { curl_slist_free_all(resolve); }

  // The start of every URL of server: scheme, name and port. A server
  // configured by name is asked under that name, so name-based virtual hosts,
  // CDNs and certificates see the name they serve, while libcurl connects to
  // the address that was resolved once for this check. A dotted address, or
  // a text that is not a plain DNS name, is asked for as the address.
  std::string Target(const S_UpdateSerivceAddr& server) {
    https = server.useHttps;
    const std::string port = std::to_string(server.port != 0 ? server.port : (https ? 443 : 80));
    std::string name = server.ip;
    curl_slist_free_all(resolve);
    resolve = nullptr;
    if (!server.host.empty() && server.host != server.ip &&
        server.host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-") ==
            std::string::npos) {
      name = server.host;
      resolve = curl_slist_append(nullptr, (name + ":" + port + ":" + server.ip).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    // A redirect must not take a request out of TLS.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    if (!server.caFile.empty()) {
      // The named bundle alone decides, and only the bytes read when the
      // configuration was: a path opened again here could be a FIFO by now.
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
      curl_blob blob{const_cast<char*>(server.caBundle.data()), server.caBundle.size(), CURL_BLOB_COPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    return (https ? "https://" : "http://") + name + ":" + port;
  }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Decides, once the final response's headers are in, whether its body is
  // stored and where: a 206 continues the ".part" file, a 200 replaces it.
  bool Begin() {
    const long status = Status();
    if (status == 206) {
      if (ParseContentRange(contentRange).first != offset) return false;
    } else if (status == 200) {
      offset = 0;
    } else {
      return false;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!WithinCap(announced < 0 ? 0 : announced)) return false;
    if (fd < 0 && !OpenPart()) {
      SinkFailed();
      return false;
    }
    if (!TruncateDescriptor(fd, offset) || !StartDigest(offset)) {
      SinkFailed();
      return false;
    }
    started = true;
    // The ".part" carries the server's modification time from its first
    // byte on, and again after every write (MarkOrigin), so that a run
    // killed in the middle (Ctrl-C, a power cut) leaves a file the next
    // If-Range can quote; only one killed between a write and its stamp
    // quotes the wrong time, and is then sent whole.
    origin = lastModified.empty() ? -1 : curl_getdate(lastModified.c_str(), nullptr);
    MarkOrigin();
    return true;
  }

  void MarkOrigin() {
    if (origin < 0 || fd < 0) return;
    SetDescriptorModifiedTime(fd, static_cast<std::time_t>(origin));
  }

  // A manifest's ".part" (and its folder) is made when a body begins: the
  // usual answer, "not modified", leaves nothing to remove.
  bool OpenPart() {
    fd = OpenFileForWriting(partPath.c_str());
    if (fd < 0 && errno == ENOENT) {
      CreateDirectoryTree(partPath.substr(0, partPath.find_last_of("/\\") + 1).c_str());
      fd = OpenFileForWriting(partPath.c_str());
    }
    return fd >= 0;
  }

  // The digests cover the whole file: a continued ".part" file is read once
  // for its earlier bytes, the rest is taken as it is written.
  bool StartDigest(curl_off_t earlier) {
    return digest.Reset() && (earlier == 0 || digest.Kinds() == 0 || digest.UpdateFromFile(fd, earlier));
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    // Headers of every response arrive here (redirects too); only the last
    // response's Content-Range counts.
    if (StartsWithNoCase(line, "http/")) {
      impl->contentRange.clear();
      impl->encoded = false;
      impl->etag.clear();
      impl->lastModified.clear();
      impl->date.clear();
      impl->retryAfter.clear();
    } else if (StartsWithNoCase(line, "retry-after:")) {
      impl->retryAfter = HeaderValue(line, 12);
    } else if (StartsWithNoCase(line, "content-range:")) {
      impl->contentRange.assign(line.substr(14));
    } else if (StartsWithNoCase(line, "content-encoding:")) {
      const std::string coding = HeaderValue(line, 17);
      impl->encoded = !coding.empty() && coding != "identity";
    } else if (StartsWithNoCase(line, "etag:")) {
      impl->etag = HeaderValue(line, 5);
    } else if (StartsWithNoCase(line, "last-modified:")) {
      impl->lastModified = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "date:")) {
      impl->date = HeaderValue(line, 5);
    }
    return size * count;
  }

  // The size cap: true while offset + written + more bytes stay within it;
  // otherwise marks the fetch as over the cap, which ends it.
  bool WithinCap(curl_off_t more) {
    if (offset + written + more <= cap) return true;
    overCap = true;
    return false;
  }

  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->started && !impl->Begin()) {
      impl->rejected = !impl->sinkFailed && !impl->overCap;
      return 0;
    }
    if (!impl->WithinCap(static_cast<curl_off_t>(size * count))) return 0;
    if (impl->pending.size() + size * count > kWriteBufferBytes && !impl->Flush()) return 0;
    impl->pending.insert(impl->pending.end(), data, data + size * count);
    impl->written += static_cast<curl_off_t>(size * count);
    impl->Pace(size * count);
    return size * count;
  }

  bool Flush() {
    if (!pending.empty() &&
        (!digest.Update(pending.data(), pending.size()) || !WriteAll(fd, pending.data(), pending.size())))
      SinkFailed();
    if (!pending.empty()) MarkOrigin();
    pending.clear();
    return !sinkFailed;
  }

  void SinkFailed() {
    if (!sinkFailed) sinkError = errno;
    sinkFailed = true;
  }

  // Why this server did not deliver, in the words an operator searches for:
  // the address, the request path, and the system's or the server's reason.
  void NoteFailure(CURLcode result, long status, curl_off_t received, curl_off_t expected, const char* curlError) {
    if (sinkFailed) {
      answered = false;
      causes.push_back("cannot write " + partPath + ": " + diagnostics::ErrorText(sinkError));
      return;
    }
    const std::string proxy = Proxy();
    // Through a proxy, what the server seems to say may be the proxy's.
    const std::string through = proxy.empty() ? std::string() : " (through the proxy " + proxy + ")";
    if (status != 0) {
      if (status != 200 && status != 206) {
        causes.push_back(server + " answered HTTP " + std::to_string(status) + " for " + path + through);
      } else {
        if (expected < 0) {
          curl_off_t length = -1;
          curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
          if (length >= 0) expected = offset + length;
        }
        causes.push_back(server + " sent " + std::to_string(received) +
                         (expected >= 0 ? " of " + std::to_string(expected) : std::string()) + " bytes of " + path +
                         " and stopped" + (result != CURLE_OK ? std::string(": ") + curlError : std::string()) +
                         through);
      }
      return;
    }
    answered = false;
    long osError = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
    if (result == CURLE_COULDNT_RESOLVE_PROXY) {
      const std::string variable = ProxyVariable(https);
      causes.push_back(std::string("cannot resolve the proxy") + (variable.empty() ? "" : " of " + variable) +
                       " to reach " + server + " for " + path + ": " + curlError);
    } else if (result == CURLE_COULDNT_CONNECT && !proxy.empty()) {
      causes.push_back("cannot connect to the proxy " + proxy + " to reach " + server + " for " + path + ": " +
                       (osError != 0 ? diagnostics::ErrorText(static_cast<int>(osError)) : std::string(curlError)));
    } else if (result == CURLE_COULDNT_CONNECT && osError != 0) {
      causes.push_back("cannot connect to " + server + " for " + path + ": " +
                       diagnostics::ErrorText(static_cast<int>(osError)));
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      causes.push_back(server + " timed out for " + path + ": " + curlError + through);
    } else if (result == CURLE_SSL_CONNECT_ERROR && std::strstr(curlError, "wrong version number") != nullptr) {
      // What OpenSSL says when the answer to its greeting is not TLS at all.
      causes.push_back(server + " does not speak HTTPS for " + path +
                       " (it answered in plain HTTP, it seems): with UseHttps=1 the port must serve TLS; "
                       "set UseHttps=0 for a plain HTTP server [" +
                       curlError + "]");
    } else {
      causes.push_back(server + " for " + path + ": " + (*curlError != '\0' ? curlError : curl_easy_strerror(result)) +
                       through);
    }
  }

  static int OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->cancelled.load()) return 1;
    if ((impl->notifyWnd == nullptr && !impl->progress) || !impl->started) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - impl->lastReport < kReportInterval) return 0;
    impl->lastReport = now;
    const curl_off_t received = impl->offset + downloadNow;
    const curl_off_t total = downloadTotal > 0 ? impl->offset + downloadTotal : 0;
    if (impl->progress) impl->progress(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total));
    if (impl->notifyWnd == nullptr) return 0;
    // A dialog's window: in the table on Linux, the system's own on Windows.
    if (!LookupWindow(impl->notifyWnd) && !IsSystemWindow(impl->notifyWnd)) {
      impl->windowGone = true;
      return 1;
    }
    // Equal values would read as "file complete" and (0, -1) as a failure;
    // neither may come from a progress report.
    if (received != total) {
      SendMessageA(impl->notifyWnd, impl->notifyMsg, static_cast<WPARAM>(received), static_cast<LPARAM>(total));
    }
    // The handler may have asked for a stop while this thread waited.
    return impl->cancelled.load() ? 1 : 0;
  }

  // conditional: the validators to send with this request, or null.
  Outcome Fetch(const std::string& url, curl_off_t& size, const CZOLTUpdateIntf::Validators* conditional) {
    offset = fd < 0 ? 0 : FileSize(fd);
    if (offset < 0) return Outcome::kStop;
    // A ".part" already past the cap cannot become the file.
    if (offset > cap) {
      if (!TruncateDescriptor(fd, 0)) return Outcome::kStop;
      offset = 0;
    }
    written = 0;
    pending.reserve(kWriteBufferBytes);
    started = rejected = sinkFailed = windowGone = overCap = false;
    origin = -1;
    connectedTo.clear();
    contentRange.clear();

    // Resume only when the server still has the file the ".part" came from:
    // If-Range carries the Last-Modified time it was stored with, and a
    // server whose file has changed since answers with the whole new file.
    std::string range;
    curl_slist* headers = nullptr;
    if (offset > 0) {
      range = std::to_string(offset) + "-";
      headers = curl_slist_append(headers, ("If-Range: " + HttpDate(DescriptorModifiedTime(fd))).c_str());
    }
    if (conditional != nullptr && !conditional->etag.empty())
      headers = curl_slist_append(headers, ("If-None-Match: " + conditional->etag).c_str());
    if (conditional != nullptr && !conditional->lastModified.empty())
      headers = curl_slist_append(headers, ("If-Modified-Since: " + conditional->lastModified).c_str());
    char curlError[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    const CURLcode result = curl_easy_perform(curl);
    // A connection kept from an earlier request opens no socket: libcurl
    // names where it goes.
    if (char* primary = nullptr; connectedTo.empty() &&
                                 curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primary) == CURLE_OK &&
                                 primary != nullptr && *primary != '\0') {
      long port = 0;
      curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
      connectedTo = std::string(primary) + ":" + std::to_string(port);
    }
    {
      curl_off_t bodyBytes = 0;
      if (curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bodyBytes) == CURLE_OK && bodyBytes > 0)
        received += static_cast<std::uint64_t>(bodyBytes);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    Flush();

    const long status = Status();
    if ((status == 429 || status == 503) && !retryAfter.empty()) NoteRetryAfter();
    // A body larger than the file may be is never the file: no part of it is
    // kept for a resume, and no other server is asked.
    if (overCap) {
      causes.push_back(server + " sent more than the " + std::to_string(cap) + " bytes " + path + " may have");
      answered = false;
      if (fd >= 0 && !TruncateDescriptor(fd, 0)) sinkFailed = true;
      return Outcome::kStop;
    }
    if (windowGone || cancelled.load()) return Finish(Outcome::kStop);
    if (sinkFailed) {
      NoteFailure(result, status, 0, -1, curlError);
      return Finish(Outcome::kStop);
    }
    if (conditional != nullptr && status == 304 && result == CURLE_OK) return Outcome::kNotModified;
    if (status == 416 && offset > 0) {
      // The ".part" file already holds all the server has, or more.
      const ContentRange whole = ParseContentRange(contentRange);
      if (whole.total == offset) {
        size = offset;
        return StartDigest(offset) ? Outcome::kDone : Outcome::kStop;
      }
      return Restart();
    }
    if (result == CURLE_OK && !started && !rejected) {
      // An empty body never reaches OnData.
      if (!Begin()) {
        NoteFailure(result, status, 0, -1, curlError);
        return Finish(sinkFailed ? Outcome::kStop : Outcome::kNextServer);
      }
    }
    if (result != CURLE_OK || !started) {
      if (status == 206 && !started && !sinkFailed) return Restart();  // a range we did not ask for
      NoteFailure(result, status, offset + written, -1, curlError);
      return Finish(Outcome::kNextServer);
    }

    curl_off_t expected = -1;
    if (status == 206) {
      expected = ParseContentRange(contentRange).total;
    } else if (!encoded) {
      // A decoded body has its own length; libcurl itself reports an encoded
      // body that was cut short.
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    }
    size = offset + written;
    if (expected >= 0 && size != expected) {
      NoteFailure(result, status, size, expected, curlError);
      return Finish(Outcome::kNextServer);
    }
    return Outcome::kDone;
  }

  // Validators are only worth keeping when they will change with the file. A
  // file modified in the second it was served may change again within that
  // second, keeping its Last-Modified and (on servers that derive it from the
  // time and size, as nginx does) its ETag: such validators are dropped, as
  // web servers themselves treat them as weak.
  CZOLTUpdateIntf::Validators ValidatorsOfResponse(const std::string& server) const {
    if (!lastModified.empty()) {
      const time_t modified = curl_getdate(lastModified.c_str(), nullptr);
      const time_t served = curl_getdate(date.c_str(), nullptr);
      if (modified < 0 || served < 0 || served - modified < 2) return {server, "", ""};
    }
    return {server, etag, lastModified};
  }

  // A server that is overloaded (503) or limits its clients (429) names when
  // to ask again; the wait is capped, so that a forged or mistaken header
  // cannot stop updates for long.
  void NoteRetryAfter() {
    const std::int64_t now = std::time(nullptr);
    std::int64_t wait = -1;
    if (retryAfter.find_first_not_of("0123456789") == std::string::npos && retryAfter.size() <= 10) {
      wait = std::stoll(retryAfter);
    } else if (const time_t until = curl_getdate(retryAfter.c_str(), nullptr); until >= 0) {
      wait = static_cast<std::int64_t>(until) - now;
    }
    if (wait <= 0) return;
    wait = std::min(wait, https ? CZOLTUpdateIntf::kRetryAfterCapHttps : CZOLTUpdateIntf::kRetryAfterCapHttp);
    retryUntil = std::max(retryUntil, now + wait);
    causes.push_back(server + " asks to be asked again in " + std::to_string(wait) + " s (Retry-After: " + retryAfter +
                     ")");
  }

  Outcome Restart() {
    if (fd >= 0 && !TruncateDescriptor(fd, 0)) return Outcome::kStop;
    return Outcome::kRestart;
  }

  // After a fetch that stored part of a file: keep it for a later resume only
  // when the server named its modification time, which then becomes the
  // ".part" file's own so that the next If-Range can quote it. Without it a
  // resume could splice two versions of the file, so the part is dropped.
  Outcome Finish(Outcome outcome) {
    if (!started) return outcome;
    curl_off_t modified = -1;
    curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &modified);
    if (modified >= 0 && FileSize(fd) > 0) {
      SetDescriptorModifiedTime(fd, static_cast<std::time_t>(modified));
    } else if (!TruncateDescriptor(fd, 0)) {
      return Outcome::kStop;
    }
    return outcome;
  }
};

CZOLTUpdateIntf::CZOLTUpdateIntf(const std::vector<S_UpdateSerivceAddr>& servers, bool useProxy)
    : impl_(std::make_unique<Impl>()) {
  for (const auto& server : servers)
    if (server.useHttps) LoadCryptoConfiguration();
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->servers = servers;
  impl_->useProxy = useProxy;
  CURL* curl = impl_->curl = curl_easy_init();
  if (curl == nullptr) return;
  Impl* impl = impl_.get();
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  {
    std::lock_guard lock(userAgentMutex);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());  // libcurl keeps its own copy
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, impl->lowSpeedTime);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl takes the proxy from the environment unless told otherwise; an
  // empty proxy text switches that off entirely.
  if (!useProxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, impl);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, impl);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, impl);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSocket);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, impl);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, impl);
}

CZOLTUpdateIntf::~CZOLTUpdateIntf() {
  if (impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
}

void CZOLTUpdateIntf::Cancel() { impl_->cancelled.store(true); }

void CZOLTUpdateIntf::LimitSize(const std::string& remoteName, std::uint64_t bytes) {
  impl_->sizeCaps[remoteName] = bytes;
}

std::uint64_t CZOLTUpdateIntf::SizeLimit(const std::string& remoteName) const {
  const auto known = impl_->sizeCaps.find(remoteName);
  return known != impl_->sizeCaps.end() ? known->second : 0;
}

void CZOLTUpdateIntf::SetProgress(ProgressFunction progress) { impl_->progress = std::move(progress); }
void CZOLTUpdateIntf::ForgetSizeLimits() { impl_->sizeCaps.clear(); }
void CZOLTUpdateIntf::ForgetSizeLimit(const std::string& remoteName) { impl_->sizeCaps.erase(remoteName); }
std::uint64_t CZOLTUpdateIntf::ReceivedBytes() const { return impl_->received; }
std::int64_t CZOLTUpdateIntf::RetryAfter() const { return impl_->retryUntil; }

void CZOLTUpdateIntf::SetMaxReceiveRate(std::uint64_t bytesPerSecond) {
  // A quarter of a second's worth, at least 16 KiB.
  impl_->receiveBuffer =
      bytesPerSecond == 0 ? 0 : static_cast<int>(std::clamp<std::uint64_t>(bytesPerSecond / 4, 16 << 10, 8 << 20));
  impl_->maxRate = static_cast<double>(bytesPerSecond);
  impl_->paceCredit = 0;
  impl_->paceTime = std::chrono::steady_clock::now();
  // A line held at a low cap must not read as a stalled one.
  if (impl_->curl != nullptr)
    curl_easy_setopt(impl_->curl, CURLOPT_LOW_SPEED_LIMIT,
                     bytesPerSecond == 0 ? kLowSpeedLimitBytes
                                         : std::min<long>(kLowSpeedLimitBytes, static_cast<long>(bytesPerSecond / 2)));
}

void CZOLTUpdateIntf::SetInstalledVersion(const std::string& version) {
  std::lock_guard lock(userAgentMutex);
  userAgent = std::string("ZOLTUpdate/") + ZOLT_VERSION + " (installed " + (version.empty() ? "none" : version) + ")";
}

bool CZOLTUpdateIntf::LastFetchAnswered() const { return impl_->answered; }
bool CZOLTUpdateIntf::LastFetchReported() const { return impl_->reported; }
int CZOLTUpdateIntf::LastWriteError() const { return impl_->writeError; }

std::string CZOLTUpdateIntf::RequestPath(unsigned updateType, const std::string& remoteName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = "/" + std::to_string(updateType) + "/";
  for (const char c : remoteName) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/') {
      path += '/';
    } else if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      path += c;
    } else {
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 0xF];
    }
  }
  return path;
}

int CZOLTUpdateIntf::GetRemoteFile(unsigned updateType, const char* remoteName, const char* localPath, HWND notifyWnd,
                                   unsigned notifyMsg) {
  return Get(updateType, remoteName, localPath, notifyWnd, notifyMsg, 0, impl_->servers.size(), nullptr);
}

int CZOLTUpdateIntf::GetRemoteManifest(unsigned updateType, const char* remoteName, const char* localPath,
                                       Validators& kept) {
  return Get(updateType, remoteName, localPath, nullptr, 0, 0, impl_->servers.size(), &kept);
}

void CZOLTUpdateIntf::SetDigestKinds(unsigned kinds) { impl_->digest.SetKinds(kinds); }

unsigned CZOLTUpdateIntf::DigestKinds() const { return impl_->digest.Kinds(); }

const FileDigests& CZOLTUpdateIntf::LastDigests() const { return impl_->lastDigests; }

std::uint64_t CZOLTUpdateIntf::LastSize() const { return impl_->lastSize; }

int CZOLTUpdateIntf::GetSignedFile(unsigned updateType, const char* remoteName, const char* localPath,
                                   const SignedFileCheck& check, Validators* kept,
                                   const std::function<bool()>& useKept) {
  const std::string signatureName = std::string(remoteName) + ".sig";
  const std::string signaturePath = std::string(localPath) + ".sig";
  // An Ed25519 signature is 64 bytes; anything longer is not one.
  LimitSize(signatureName, 64);
  for (std::size_t i = 0; i < impl_->servers.size(); ++i) {
    if (impl_->servers[i].ip.empty()) continue;
    // The signature must come from the server that gave the file: a pair from
    // two servers could join one server's old manifest to the other's
    // signature of it.
    const int got = Get(updateType, remoteName, localPath, nullptr, 0, i, i + 1, kept);
    // Not modified: the kept pair stands in for what this server would give,
    // and is checked again like a fresh one.
    const bool notModified = got == 1;
    const bool arrived = notModified ? (useKept && useKept()) : got == 0;
    if (arrived && !notModified) {
      // A missing signature is the check's cause ("it has no signature");
      // why it did not arrive is a detail for the log.
      diagnostics::CCausesAsFacts detail;
      Get(updateType, signatureName.c_str(), signaturePath.c_str(), nullptr, 0, i, i + 1, nullptr);
    }
    if (impl_->cancelled.load()) break;
    if (check(impl_->servers[i], arrived)) return notModified ? 1 : 0;
    DeleteFileA(localPath);
    DeleteFileA(signaturePath.c_str());
  }
  DeleteFileA(localPath);
  DeleteFileA(signaturePath.c_str());
  return -1;
}

int CZOLTUpdateIntf::Get(unsigned updateType, const char* remoteName, const char* localPath, HWND notifyWnd,
                         unsigned notifyMsg, std::size_t firstServer, std::size_t endServer, Validators* conditional) {
  Impl& impl = *impl_;
  const std::string target = NativePath(localPath);
  const std::string part = target + ".part";
  // An older file at the target must not pass for the new one if this fetch
  // fails; the complete file replaces it by rename below.
  DeleteFileA(target.c_str());
  impl.lastDigests = {};
  impl.lastSize = 0;
  impl.causes.clear();
  impl.answered = false;
  impl.reported = false;
  impl.writeError = 0;
  if (impl.curl == nullptr || impl.cancelled.load()) return -1;
  // A manifest is small and may come compressed; a range of its encoded form
  // cannot continue a decoded ".part", so it is always fetched whole.
  if (conditional != nullptr) DeleteFileA(part.c_str());

  // Never through a link: a planted ".part" link would have the download
  // written wherever it points.
  impl.partPath = part;
  impl.fd = conditional != nullptr ? -1 : OpenFileForWriting(part.c_str());
  if (impl.fd < 0 && conditional == nullptr) {
    impl.writeError = errno;
    diagnostics::ReportCause("cannot write " + part + ": " + diagnostics::ErrorText(errno));
    impl.reported = true;
    return -1;
  }
  impl.notifyWnd = notifyWnd;
  impl.notifyMsg = notifyMsg;
  impl.lastReport = {};
  const auto known = impl.sizeCaps.find(remoteName);
  const std::uint64_t cap = known != impl.sizeCaps.end() ? known->second : kDefaultSizeCap;
  impl.cap = static_cast<curl_off_t>(std::min<std::uint64_t>(cap, INT64_MAX));
  curl_easy_setopt(impl.curl, CURLOPT_TIMEOUT, MaxTime(cap));

  const std::string path = RequestPath(updateType, remoteName);
  Outcome outcome = Outcome::kNextServer;
  curl_off_t size = 0;
  impl.path = path;
  impl.answered = true;
  bool tried = false;
  std::string deliveredBy;
  if (conditional != nullptr) curl_easy_setopt(impl.curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  for (std::size_t i = firstServer; i < endServer; ++i) {
    const auto& server = impl.servers[i];
    if (!server.refusal.empty()) {
      tried = true;
      // Both servers share one CAFile: its cause is said once.
      if (impl.causes.empty() || impl.causes.back() != server.refusal) impl.causes.push_back(server.refusal);
      continue;
    }
    if (server.ip.empty()) continue;
    tried = true;
    impl.server = server.ip + ":" + std::to_string(server.port != 0 ? server.port : (server.useHttps ? 443 : 80));
    const std::string base = impl.Target(server);
    const std::string url = base + path;
    // Only the server that delivered the kept copy can vouch for it.
    const Validators* ask = conditional != nullptr && conditional->server == base ? conditional : nullptr;
    outcome = impl.Fetch(url, size, ask);
    if (outcome == Outcome::kRestart) outcome = impl.Fetch(url, size, ask);
    deliveredBy = base;
    if (outcome == Outcome::kDone || outcome == Outcome::kStop || outcome == Outcome::kNotModified) break;
  }
  if (conditional != nullptr) curl_easy_setopt(impl.curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  // Write-back of a complete file starts now, so that making it durable at
  // the end of the installation finds little left to wait for; a file taken
  // without digests is flushed by the caller's check, off this thread.
  if (outcome == Outcome::kDone && impl.digest.Kinds() != 0) StartWriteBack(impl.fd);
  const bool hadPart = impl.fd >= 0;
  const bool empty = hadPart && FileSize(impl.fd) == 0;
  if (hadPart) CloseDescriptor(impl.fd);
  impl.fd = -1;

  if (outcome == Outcome::kStop) impl.answered = false;
  if (!tried) {
    impl.answered = false;
    impl.causes.push_back("no update server to ask for " + path + " (no address configured or resolved)");
  }
  // Causes of servers that failed before another delivered are for the log
  // only: the run itself went well.
  // A server missing a large release would give one line per file: after
  // the first few, they are counted and summarised at the end of the run.
  const bool delivered = outcome == Outcome::kDone || outcome == Outcome::kNotModified;
  for (const std::string& cause : impl.causes) diagnostics::ReportRepeated("fetch failure", cause, !delivered);
  impl.reported = !delivered && !impl.causes.empty();
  if (impl.sinkFailed) impl.writeError = impl.sinkError;
  if (outcome == Outcome::kNotModified) {
    if (hadPart) DeleteFileA(part.c_str());
    return 1;
  }
  if (outcome != Outcome::kDone) {
    if (empty) DeleteFileA(part.c_str());
    return -1;
  }
  if (!MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    impl.writeError = errno;
    diagnostics::ReportCause("cannot rename " + part + " to " + target + ": " + diagnostics::ErrorText(errno));
    impl.reported = true;
    DeleteFileA(part.c_str());
    return -1;
  }
  impl.lastDigests = impl.digest.Finish();
  impl.lastSize = static_cast<std::uint64_t>(size);
  if (conditional != nullptr) *conditional = impl.ValidatorsOfResponse(deliveredBy);
  if (notifyWnd != nullptr) {
    SendMessageA(notifyWnd, notifyMsg, static_cast<WPARAM>(size), static_cast<LPARAM>(size));
  }
  return 0;
}
