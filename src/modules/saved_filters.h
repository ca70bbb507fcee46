#pragma once
// Filter texts the user keeps for quick re-use, in "saved_filters.json" of the data directory:
// a JSON array of strings in the order they were saved. The menu that lists them is in
// widgets/saved_filters_menu.h; what the state files share is in state_file.h.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>


namespace saved_filters {

// The file's path in the data directory.
QString saved_filters_path();

// The saved texts in file order; empty for a missing, unreadable or invalid file, or a JSON
// value other than an array (elements that are not strings are taken in their text form).
QStringList load_saved_filters();
// Writes the whole list (creating the folder); false when that failed (logged), also for a
// list larger than a state file may be (state_file.h). A file there that cannot be read is
// first kept aside, so a damaged list is never silently replaced.
bool save_saved_filters(const QStringList& filters);

// Each trims its text and ignores an empty one. Adding skips a text already saved in any case;
// removing and updating match exactly. Adding returns false only when the file could not be
// written.
bool add_saved_filter(const QString& text);
void update_saved_filter(const QString& old_text, const QString& new_text);
void remove_saved_filter(const QString& text);

// internal

struct ReadResult {
    QStringList filters;
    bool readable = true;  // false: present but not a JSON array we could read
};
ReadResult _read(const QString& path);
// An element's text form: strings as they are, booleans "True"/"False", null "None", other
// values as compact JSON.
QString _text_form(const nlohmann::ordered_json& value);

}  // namespace saved_filters
