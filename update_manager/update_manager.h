#pragma once
// The update client: checks an HTTPS update manifest for a newer version and
// downloads the installer it names, verified against the manifest's SHA-256
// digest. Free functions without state; they show nothing and never start
// what they download. Failures are UpdateError (or a file error) whose what()
// is the user's message.
#include "core/version.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef KESTRIN_MANIFEST_URL
#error "KESTRIN_MANIFEST_URL must be set by the build"
#endif

namespace kestrin::update_manager {

inline constexpr const char *VERSION = KESTRIN_VERSION;
inline constexpr const char *DEFAULT_MANIFEST_URL = KESTRIN_MANIFEST_URL;
inline constexpr std::size_t MAX_MANIFEST = 65536;
inline constexpr std::uint64_t MAX_INSTALLER = 1073741824;

inline constexpr const char *USER_AGENT = "Kestrin-Updater/" KESTRIN_VERSION;
inline constexpr std::size_t INSTALLER_BLOCK = 1048576;
inline constexpr const char *INSTALLER_NAME = "Kestrin_Update_Setup.exe";
inline constexpr const char *INSTALLER_PART_NAME = "Kestrin_Update_Setup.exe.part";
inline constexpr const char *TEMP_FOLDER_PREFIX = "kestrin-update-";

// Debian's copy of the common public list of web certificate authorities.
// The start of the message of a request that did not reach the server.
inline constexpr const char *UNREACHABLE_MESSAGE = "Could not reach the update server.";
inline constexpr const char *DEFAULT_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

struct Options {
    // The only trusted authorities; the system's certificate folder is not consulted.
    std::filesystem::path ca_bundle = DEFAULT_CA_BUNDLE;
    // Each applies to every connect (TLS handshake included) and to every
    // wait for data, not to the whole exchange. A wait for data is measured
    // in whole seconds (rounded up).
    std::chrono::milliseconds manifest_timeout = std::chrono::seconds(20);
    std::chrono::milliseconds installer_timeout = std::chrono::seconds(60);
    // Hops followed after the first request; each hop's URL passes the URL rule first.
    int max_redirects = 10;
};

class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open HTTPS response whose headers have arrived; the body is read on demand.
class Response {
public:
    struct Impl;
    explicit Response(std::unique_ptr<Impl> impl);
    Response(Response &&) noexcept;
    Response &operator=(Response &&) noexcept;
    ~Response();  // closes

    // Fills `buffer` with up to `size` bytes of the body, fewer only at its end;
    // 0 once the body has ended. Fails with the HTTPS client's message.
    std::size_t read(char *buffer, std::size_t size);
    void close() noexcept;

    // The URL that answered, after redirects.
    const std::string &url() const;
    long status() const;

private:
    std::unique_ptr<Impl> impl_;
};

// Returns `url` unchanged when it is https with a host and no user or
// password; otherwise fails with the URL rule's message.
std::string _https(const std::string &url);

// Sends the GET request and returns the open response. Every URL, the first
// and each redirect target, passes the URL rule before anything is sent to it.
Response _request(const std::string &url, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                  const Options &options = {});

// The version as its 2 to 4 numbers, left to right.
std::vector<std::uint64_t> _version_tuple(std::string_view value);

// The manifest object at `manifest_url`, checked, with `available` set.
nlohmann::ordered_json check_for_update(const std::string &manifest_url, const Options &options = {});

// Downloads the installer a check result names into `target_dir` (a new
// "kestrin-update-" folder in the system's temporary location when none is
// given) and returns its path once its digest matches.
std::filesystem::path download_verified_installer(
    const nlohmann::ordered_json &manifest,
    const std::optional<std::filesystem::path> &target_dir = std::nullopt, const Options &options = {});

}  // namespace kestrin::update_manager
