/*
 * Keeps a list of filter texts as a JSON array in one file of the application data folder. No copy
 * stays in memory: adding, updating and removing each load the whole list, change it and write it
 * all back. Reading and saving share _read, whose readable flag separates a missing file, which is
 * simply an empty list, from one that could not be parsed. Errors while reading or saving are
 * logged and turned into an empty list or false.
 */
#include "modules/saved_filters.h"

#include "config.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/state_file.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <stdexcept>

namespace saved_filters {

namespace {

using json = nlohmann::ordered_json;

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The folder of `path`, made with missing parents; throws when that fails.
void make_parent(const QString& path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create the folder " + dir.toStdString());
}

}  // namespace

QString saved_filters_path()
{
    return QDir(config::app_data_dir()).filePath(QStringLiteral("saved_filters.json"));
}

QString _text_form(const json& value)
{
    if (value.is_string()) return from_std(value.get<std::string>());
    // Booleans and null get capitalised words, so true becomes "True" and not JSON's "true".
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.is_null()) return QStringLiteral("None");
    // Numbers, arrays and objects become compact one-line JSON, so [1, 2] gives "[1,2]"; the
    // replace handler keeps invalid UTF-8 from throwing.
    return from_std(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

ReadResult _read(const QString& path)
{
    ReadResult out;
    // A link that leads nowhere reads as no file; anything else there is read or refused.
    if (!QFileInfo::exists(path)) return out;
    try {
        for (const json& element : state_file::read_json_array(path)) out.filters << _text_form(element);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Failed to load saved filters from %s", path), e);
        // Elements converted before the failure are dropped, so a caller gets the whole list or
        // none of it.
        out.filters.clear();
        out.readable = false;
    }
    return out;
}

QStringList load_saved_filters()
{
    return _read(saved_filters_path()).filters;
}

bool save_saved_filters(const QStringList& filters)
{
    const QString path = saved_filters_path();
    try {
        json doc = json::array();
        for (const QString& text : filters) doc.push_back(text.toStdString());
        // Serialised before the disk is touched, so a failure here leaves the folder and the old
        // file as they were.
        const QByteArray bytes = state_file::dump_json(doc, false);
        make_parent(path);
        // An unreadable file loads as an empty list, so writing over it would lose its content;
        // the save fails unless that file is first kept aside.
        if (!_read(path).readable && !state_file::keep_unreadable_aside(path))
            throw std::runtime_error("the unreadable file there could not be kept aside");
        QString problem;
        if (!file_writer::write_file_atomically(path, bytes, &problem)) throw std::runtime_error(problem.toStdString());
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Failed to save saved filters to %s", path), e);
        return false;
    }
}

// True means that nothing failed, not that an entry was added: blank text and a text already saved
// in another case, such as "AI" beside "ai", also return true without writing.
bool add_saved_filter(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return true;
    QStringList filters = load_saved_filters();
    for (const QString& saved : filters)
        if (saved.compare(t, Qt::CaseInsensitive) == 0) return true;
    filters << t;
    if (!save_saved_filters(filters)) return false;
    logging::info(logging::fmt("Added saved filter: %s", t));
    return true;
}

void update_saved_filter(const QString& old_text, const QString& new_text)
{
    const QString from = old_text.trimmed();
    const QString to = new_text.trimmed();
    if (from.isEmpty() || to.isEmpty()) return;
    QStringList filters = load_saved_filters();
    // Unlike the duplicate check when adding, this match is case-sensitive; the first match is
    // replaced in place, so the order stays.
    const qsizetype at = filters.indexOf(from);
    if (at < 0) return;
    filters[at] = to;
    if (save_saved_filters(filters)) logging::info(logging::fmt("Updated saved filter: '%s' -> '%s'", from, to));
}

void remove_saved_filter(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return;
    QStringList filters = load_saved_filters();
    const qsizetype at = filters.indexOf(t);
    // Without a match nothing is written.
    if (at < 0) return;
    filters.removeAt(at);
    if (save_saved_filters(filters)) logging::info(logging::fmt("Removed saved filter: %s", t));
}

}  // namespace saved_filters
