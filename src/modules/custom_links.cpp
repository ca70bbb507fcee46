/*
 * Keeps a user's list of titled links in a JSON file in the application's data folder. Reading and
 * writing both go through _read: the reader takes its links, while the writer uses it to learn
 * whether the file about to be replaced can still be parsed. Failures are logged here and reach
 * callers as an empty list or false, not as exceptions derived from std::exception. is_web_link
 * stands apart and judges a single address.
 */
#include "modules/custom_links.h"

#include "config.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/state_file.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace custom_links {

namespace {

using json = nlohmann::ordered_json;

QString from_std(const std::string& s)
{
    // The size is passed along, so a zero character inside the text does not cut it short.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString custom_links_path()
{
    return QDir(config::app_data_dir()).filePath(QStringLiteral("custom_links.json"));
}

ReadResult _read(const QString& path)
{
    ReadResult out;
    if (!QFileInfo::exists(path)) return out;
    try {
        // Anything but a list of title/url texts would show as garbage entries or break the menu:
        // the file is treated as unreadable as a whole.
        for (const json& element : state_file::read_json_array(path)) {
            // The contains tests must come first, because indexing a const JSON object with a
            // missing key is undefined.
            if (!element.is_object() || !element.contains("title") || !element.contains("url") ||
                !element["title"].is_string() || !element["url"].is_string())
                throw std::runtime_error("an entry is not an object with a text title and url");
            out.links.append({from_std(element["title"].get<std::string>()), from_std(element["url"].get<std::string>())});
        }
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Failed to load custom links from %s", path), e);
        // Entries read before the faulty one are dropped as well: if the third of three is
        // malformed, the result is empty.
        out.links.clear();
        out.readable = false;
    }
    return out;
}

QList<CustomLink> read_custom_links()
{
    return _read(custom_links_path()).links;
}

bool write_custom_links(const QList<CustomLink>& links)
{
    const QString path = custom_links_path();
    try {
        json doc = json::array();
        for (const CustomLink& link : links) {
            json entry = json::object();
            entry["title"] = link.title.toStdString();
            entry["url"] = link.url.toStdString();
            doc.push_back(std::move(entry));
        }
        // The text is complete before the disk is touched, so a failure while building it leaves
        // the existing file as it was.
        const QByteArray bytes = state_file::dump_json(doc, true);
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create the folder " + dir.toStdString());
        // An unreadable file may still hold links worth recovering, so it is set aside before the
        // replacement. If that fails, the save is given up before anything is written over it.
        if (!_read(path).readable && !state_file::keep_unreadable_aside(path))
            throw std::runtime_error("the unreadable file there could not be kept aside");
        QString problem;
        if (!file_writer::write_file_atomically(path, bytes, &problem)) throw std::runtime_error(problem.toStdString());
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Failed to save custom links to %s", path), e);
        return false;
    }
}

bool is_web_link(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    // A host is required as well as the scheme, so "https:" alone is refused, as is a bare host
    // name, which has no scheme.
    return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !parsed.host().isEmpty();
}

}  // namespace custom_links
