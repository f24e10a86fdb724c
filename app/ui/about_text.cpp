/*
 * Composes the plain text of the About message: a heading with the program's name, version and
 * licence, then one bulleted line for each row of a local table of libraries. The versions of Qt,
 * OpenSSL and libcurl are asked of the libraries at run time, so they name what is loaded. Those
 * of ICU, nlohmann/json and Asio come from their headers and name what the program was compiled
 * against.
 */
#include "app/ui/about_text.h"

#include "core/version.h"

#include <asio/version.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <unicode/uversion.h>

#include <QtGlobal>

namespace kestrin {

QString about_text() {
    const QString json_version = QStringLiteral("%1.%2.%3")
                                     .arg(NLOHMANN_JSON_VERSION_MAJOR)
                                     .arg(NLOHMANN_JSON_VERSION_MINOR)
                                     .arg(NLOHMANN_JSON_VERSION_PATCH);
    // ASIO_VERSION packs three numbers into one: the last two digits, the three before them, and
    // the rest. 103002 gives 1.30.2.
    const QString asio_version = QStringLiteral("%1.%2.%3")
                                     .arg(ASIO_VERSION / 100000)
                                     .arg(ASIO_VERSION / 100 % 1000)
                                     .arg(ASIO_VERSION % 100);
    QString text = QStringLiteral(
                       "%1 %2\nFTP and FTPS for the people who look after a web site.\n"
                       "Licensed under the MIT (Expat) licence.\n\n"
                       "Built with these libraries, under their own licences:\n")
                       .arg(QString::fromLatin1(APP_NAME), QString::fromLatin1(APP_VERSION));
    const struct {
        QString name, version, licence;
    } libraries[] = {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()),
         QStringLiteral("GNU LGPL version 3 (the Qt libraries are linked dynamically and may be replaced)")},
        {QStringLiteral("OpenSSL"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)),
         QStringLiteral("Apache License 2.0")},
        {QStringLiteral("libcurl"), QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version),
         QStringLiteral("curl licence (MIT/X derivative)")},
        {QStringLiteral("ICU"), QString::fromLatin1(U_ICU_VERSION), QStringLiteral("Unicode License V3")},
        {QStringLiteral("nlohmann/json"), json_version, QStringLiteral("MIT licence")},
        {QStringLiteral("Asio"), asio_version, QStringLiteral("Boost Software License 1.0")},
    };
    for (const auto &library : libraries)
        text += QStringLiteral("\u2022 %1 %2: %3\n").arg(library.name, library.version, library.licence);
    // Every row ends with a line break; trimming takes off the last one.
    return text.trimmed();
}

}  // namespace kestrin
