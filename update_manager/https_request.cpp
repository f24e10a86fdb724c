// The HTTPS side of the update client, on libcurl's multi interface so a
// response can be handed back open and its body read on demand.
//
// Redirects are followed here, not by libcurl: each hop's target passes the
// URL rule before a connection is made to it, so a redirect to plain http or
// to a URL with credentials sends nothing. The URL that was checked is the
// very handle libcurl uses (CURLOPT_CURLU), so the check and the request
// cannot parse a URL differently.
#include "update_manager/update_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <curl/curl.h>
#include <string>

namespace kestrin::update_manager {
namespace {

const char *const URL_RULE_MESSAGE = "Update URLs must use HTTPS without embedded credentials.";

// Body bytes are taken in until the reader has what it asked for, or this
// much when it asked for less; past that the transfer pauses until the reader
// catches up, so memory stays bounded whatever the body's size.
constexpr std::size_t BUFFER_AHEAD = 256 * 1024;

void ensure_curl_initialised() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct UrlHandle {
    CURLU *h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle &) = delete;
    UrlHandle &operator=(const UrlHandle &) = delete;

    // The part, or nothing when the URL has none (or it is empty).
    std::optional<std::string> part(CURLUPart which) const {
        char *value = nullptr;
        if (curl_url_get(h, which, &value, 0) != CURLUE_OK || value == nullptr)
            return std::nullopt;
        std::string text = value;
        curl_free(value);
        if (text.empty())
            return std::nullopt;
        return text;
    }
};

// libcurl reads "https:/x" and "https:///x" as having the host "x"; the rule
// wants the host written out after "//".
bool has_authority(const std::string &url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0)
        return false;
    const std::size_t host = colon + 3;
    return host < url.size() && std::string_view("/\\?#").find(url[host]) == std::string_view::npos;
}

// Parses `url` and applies the URL rule; throws the rule's message.
std::unique_ptr<UrlHandle> checked_url(const std::string &url) {
    ensure_curl_initialised();
    if (!has_authority(url))
        throw UpdateError(URL_RULE_MESSAGE);
    auto parsed = std::make_unique<UrlHandle>();
    if (parsed->h == nullptr)
        throw UpdateError("Out of memory.");
    // Any scheme parses, so "ftp://" is refused by the rule below rather than by the parser.
    if (curl_url_set(parsed->h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw UpdateError(URL_RULE_MESSAGE);
    std::string scheme = parsed->part(CURLUPART_SCHEME).value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "https" || !parsed->part(CURLUPART_HOST) || parsed->part(CURLUPART_USER) ||
        parsed->part(CURLUPART_PASSWORD) || parsed->part(CURLUPART_OPTIONS))
        throw UpdateError(URL_RULE_MESSAGE);
    return parsed;
}

}  // namespace

struct Response::Impl {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    std::unique_ptr<UrlHandle> url_handle;
    std::string url;
    char error[CURL_ERROR_SIZE] = {};

    std::string pending;  // body bytes received but not yet read
    std::size_t pending_offset = 0;
    std::size_t want = 0;  // what the current read asks for
    bool paused = false;
    bool headers_done = false;
    bool finished = false;
    CURLcode result = CURLE_OK;

    ~Impl() { close(); }

    void close() noexcept {
        if (easy != nullptr) {
            if (multi != nullptr)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        finished = true;
    }

    std::size_t buffered() const { return pending.size() - pending_offset; }

    static std::size_t on_body(char *data, std::size_t size, std::size_t count, void *self) {
        auto *impl = static_cast<Impl *>(self);
        if (impl->buffered() >= std::max(impl->want, BUFFER_AHEAD)) {
            impl->paused = true;
            return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this chunk and hands it over again
        }
        if (impl->pending_offset > 0 && impl->pending_offset == impl->pending.size()) {
            impl->pending.clear();
            impl->pending_offset = 0;
        }
        impl->pending.append(data, size * count);
        return size * count;
    }

    // A blank line ends a header block; a 1xx block is followed by another.
    static std::size_t on_header(char *data, std::size_t size, std::size_t count, void *self) {
        auto *impl = static_cast<Impl *>(self);
        std::size_t n = size * count;
        if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
            long status = 0;
            curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200)
                impl->headers_done = true;
        }
        return n;
    }

    [[noreturn]] void fail() {
        std::string message = error[0] != '\0' ? error : curl_easy_strerror(result);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        close();
        // The user can act on a network that does not reach the server (the
        // name not found, no route, refused, a time-out) unlike on a server
        // that answered wrongly: it is said first, libcurl's reason after.
        switch (result) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
            case CURLE_OPERATION_TIMEDOUT:
                message = std::string(UNREACHABLE_MESSAGE) + " " + message;
                break;
            default:
                break;
        }
        throw UpdateError(message);
    }

    // Lets libcurl make progress, waiting up to a second for the socket. The
    // connect and low-speed time-outs set on the handle end a stalled exchange.
    void pump() {
        int running = 0;
        CURLMcode rc = curl_multi_perform(multi, &running);
        if (rc != CURLM_OK)
            throw UpdateError(curl_multi_strerror(rc));
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                finished = true;
                result = msg->data.result;
            }
        }
        if (finished) {
            if (result != CURLE_OK)
                fail();
            return;
        }
        if (buffered() >= want && headers_done)
            return;
        rc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (rc != CURLM_OK)
            throw UpdateError(curl_multi_strerror(rc));
    }

    void start(std::chrono::milliseconds timeout, const Options &options) {
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr)
            throw UpdateError("Out of memory.");
        const long millis = static_cast<long>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));
        const long seconds = (millis + 999) / 1000;
        curl_easy_setopt(easy, CURLOPT_CURLU, url_handle->h);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string bundle = options.ca_bundle.string();
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis);
        // Less than one byte a second for `timeout` seconds: the read has stalled.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw UpdateError("Out of memory.");
        while (!headers_done && !finished)
            pump();
    }

    long status() const {
        long code = 0;
        if (easy != nullptr)
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    std::string redirect_target() const {
        char *target = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
        return target != nullptr ? target : "";
    }
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response &&) noexcept = default;
Response &Response::operator=(Response &&) noexcept = default;
Response::~Response() = default;

std::size_t Response::read(char *buffer, std::size_t size) {
    Impl &r = *impl_;
    r.want = size;
    while (r.buffered() < size && !r.finished) {
        if (r.paused) {
            r.paused = false;
            curl_easy_pause(r.easy, CURLPAUSE_CONT);  // may deliver the held chunk right away
        }
        r.pump();
    }
    std::size_t n = std::min(size, r.buffered());
    std::memcpy(buffer, r.pending.data() + r.pending_offset, n);
    r.pending_offset += n;
    if (r.pending_offset == r.pending.size()) {
        r.pending.clear();
        r.pending_offset = 0;
    }
    return n;
}

void Response::close() noexcept {
    impl_->close();
}
const std::string &Response::url() const {
    return impl_->url;
}

long Response::status() const {
    return impl_->status();
}

std::string _https(const std::string &url) {
    checked_url(url);
    return url;
}

Response _request(const std::string &url, std::chrono::milliseconds timeout, const Options &options) {
    std::string next = url;
    for (int hop = 0;; ++hop) {
        auto impl = std::make_unique<Response::Impl>();
        impl->url_handle = checked_url(next);
        impl->url = next;
        impl->start(timeout, options);
        const long status = impl->status();
        if (status >= 200 && status < 300)
            return Response(std::move(impl));
        const std::string target = status >= 300 && status < 400 ? impl->redirect_target() : "";
        impl->close();
        if (target.empty())
            throw UpdateError("The requested URL returned error: " + std::to_string(status));
        if (hop >= options.max_redirects)
            throw UpdateError("Maximum (" + std::to_string(options.max_redirects) + ") redirects followed");
        next = target;
    }
}

}  // namespace kestrin::update_manager
