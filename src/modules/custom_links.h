#pragma once
// The custom links of the "Resources" menu, kept in "custom_links.json" of the data directory:
// a JSON array of {"title", "url"} objects in the order they were added. The menu itself is in
// widgets/resources_menu.h.
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace custom_links {

struct CustomLink {
    QString title;
    QString url;
    bool operator==(const CustomLink&) const = default;
};

// The file's path in the data directory.
QString custom_links_path();

// The links in file order; empty for a missing file, and for one that cannot be read or does
// not hold a list of title/url objects (that is logged).
QList<CustomLink> read_custom_links();
// Writes the whole list (creating the folder); false when that failed (logged), also for a
// list larger than a state file may be (state_file.h). A file there that cannot be read is
// first kept aside, so a damaged list is never silently replaced.
bool write_custom_links(const QList<CustomLink>& links);

// Only web pages are opened from the menu: an absolute http or https address with a host.
bool is_web_link(const QString& url);

// internal

struct ReadResult {
    QList<CustomLink> links;
    bool readable = true;  // false: present but not a list of title/url objects we could read
};
ReadResult _read(const QString& path);

}  // namespace custom_links
